#pragma once

#include "textprocessing/LocalHotwordPair.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velliper {

// Every pair that went through the auto-hotword inbox, newest first, at most 240, with the time
// it was last learned: a JSON array stored as data under "ios.bridge.autoHotword.triggers" in the
// app-group settings. One trigger per (pattern, replacement).
//
// Static operations on the settings object, any thread. Nothing throws: unreadable stored data
// counts as an empty list and is replaced by the next append.
class AutoHotwordTriggerStore
{
public:
    static constexpr qsizetype kMaxTriggers = 240;

    struct Trigger
    {
        QString pattern;
        QString replacement;
        double updatedAt = 0; // seconds since 1970

        bool operator==(const Trigger&) const = default;
        QJsonObject toJson() const;
        // All three keys are required; throws JsonDecodingError.
        static Trigger fromJson(const QJsonObject& object);
    };

    static QList<Trigger> triggers();
    // Merges the admissible pairs, trimmed, as learned at `now`; a pair whose trimmed sides are
    // empty or equal is skipped. The list is rewritten whenever an admissible pair was given.
    static void append(const QList<LocalHotwordPair>& pairs,
                       const QDateTime& now = QDateTime::currentDateTimeUtc());

    AutoHotwordTriggerStore() = delete;
};

} // namespace velliper
