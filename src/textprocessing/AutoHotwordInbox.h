#pragma once

#include "textprocessing/LocalHotwordPair.h"

#include <QList>

namespace velliper {

// The inbox of hotword pairs the user accepted and that still have to become dictionary entries:
// a JSON array of pairs, ordered by pattern, stored as data under
// "ios.bridge.autoHotword.candidates" in the app-group settings (shared with the companion input
// method). Only admissible pairs (LocalHotwordPair::isAdmissible) go in or come out; unreadable
// stored data counts as an empty inbox.
//
// Static operations on the settings object, any thread; each read synchronises the settings first
// and each write reaches the file before the operation returns. Nothing throws.
class AutoHotwordInbox
{
public:
    // Posted on the notification center after every append that wrote something.
    static constexpr char16_t kDidAppendNotification[] = u"AutoHotwordInbox.didAppend";

    static QList<LocalHotwordPair> peek();
    // Adds the admissible pairs (no duplicates, ordered by pattern) in one locked
    // read-modify-write of the settings file, then posts the notification; without an admissible
    // pair nothing is written or posted.
    static void append(const QList<LocalHotwordPair>& pairs);
    // append() on the background pool, for the main thread (a toast's commit): returns at once;
    // the notification still follows the write. Appends run one at a time.
    static void appendLater(const QList<LocalHotwordPair>& pairs);
    // Everything peek() gives; the inbox is empty afterwards.
    static QList<LocalHotwordPair> consume();
    // Removes exactly these pairs under the settings file lock, so that pairs another writer
    // appended since they were peeked stay. An inbox left empty is stored as an empty array.
    static void remove(const QList<LocalHotwordPair>& pairs);
    // Removes the value of an earlier release ("ios.bridge.autoHotword.mappings").
    static void clearLegacyMappingCache();

    AutoHotwordInbox() = delete;
};

} // namespace velliper
