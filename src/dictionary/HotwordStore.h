#pragma once

#include "foundation/Timestamp.h"

#include <QString>
#include <QUuid>

namespace velliper {

class ModelContext;

// One term as the dictionary page edits it.
struct Hotword
{
    QUuid id;
    QString text; // stored unchanged; the caller trims it
    QString trigger {}; // not stored: the entry's trigger always becomes empty
    bool isDisabled = false;
    bool isAutoHotword = false;
    qint64 priority = 0;
    qint64 usageCount = 0;
    Timestamp modifiedAt;

    bool operator==(const Hotword&) const = default;
};

// The dictionary page's write path for single terms.
class HotwordStore
{
public:
    virtual ~HotwordStore() = default;
    virtual void upsert(const Hotword& hotword) = 0;
    virtual void remove(const QUuid& id) = 0;
};

// Writes custom-phrase entries into the given context and never saves: the context's owner does.
// Used on the context's thread; reports nothing.
class PersistentHotwordStore final : public HotwordStore
{
public:
    explicit PersistentHotwordStore(ModelContext& modelContext);

    // Updates the entry with the hotword's id (a changed term drops its aliases) or creates one
    // with the source "app"; either way its modifiedAt becomes the hotword's.
    void upsert(const Hotword& hotword) override;
    // Deletes the entry with this id, if any, also one this version cannot decode. Does nothing
    // when the store cannot be read.
    void remove(const QUuid& id) override;

private:
    ModelContext& m_context;
};

} // namespace velliper
