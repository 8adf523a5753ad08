/*
 * Turns accepted hotword pairs into custom phrases of the dictionary store, driven by three
 * events: a zero-delay timer queued at construction, the inbox's append notification and the
 * application becoming active. Each of them ends in applyInbox(), which folds requests arriving
 * during a run into one more pass. A pass converts old replacement entries, peeks at the inbox,
 * matches the pairs against the stored phrases, saves, and only then removes the pairs and records
 * them as triggers. Until that save succeeds, the inbox remains the record of what is still to do.
 */
#include "textprocessing/AutoHotwordSyncContainer.h"

#include "core/NetworkFallbackClient.h"
#include "dictionary/DictionaryEntry.h"
#include "foundation/NotificationCenter.h"
#include "platform/ModelContext.h"
#include "textprocessing/AutoHotwordInbox.h"
#include "textprocessing/AutoHotwordTriggerStore.h"

#include <QGuiApplication>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using EntryType = DictionaryEntry::EntryType;
using Entries = std::vector<std::shared_ptr<DictionaryEntry>>;

void refreshRouteOnActivation()
{
    NetworkFallbackClient::shared()->refreshRouteIfStale(u"lifecycle_stale"_s);
}

// Custom phrases in store order: the only entries a learned term can match. Fetched by condition
// rather than filtered here, so a large dictionary is not materialised on every activation.
Entries customPhrases(ModelContext& context)
{
    return context.fetch(FetchDescriptor<DictionaryEntry>().where(StoredProperty(u"entryType"_s)
                                                                  == EntryType::CustomPhrase));
}

std::shared_ptr<DictionaryEntry> findCustomPhrase(const Entries& entries, const QString& term)
{
    // The comparison is exact and case-sensitive, so callers pass a term they have already
    // trimmed. Among several equal phrases the first in fetch order wins.
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry->entryType == EntryType::CustomPhrase && entry->phraseText == term;
    });
    return found == entries.end() ? nullptr : *found;
}

// A learned term: a custom phrase triggered by what recognition produced.
std::shared_ptr<DictionaryEntry> learnedPhrase(const QString& trigger, const QString& term)
{
    return std::make_shared<DictionaryEntry>(
        QUuid::createUuid(), QString(), QString(), EntryType::CustomPhrase, trigger.trimmed(), term,
        false, u"local-rule"_s, false, AutoHotwordSyncContainer::kLearnedPriorityFloor, true, 0,
        QString(), 0, QString());
}

// Saves, or drops the unsaved changes; whether it saved.
bool saveOrRollBack(ModelContext& context)
{
    try {
        context.save();
        return true;
    } catch (const Error&) {
        // Without the rollback, the changes of a failed pass would stay pending in the context and
        // mix with those of the next one.
        context.rollback();
        return false;
    }
}

} // namespace

AutoHotwordSyncContainer::AutoHotwordSyncContainer(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.refreshRoute)
        m_dependencies.refreshRoute = refreshRouteOnActivation;
    if (m_dependencies.store) {
        try {
            m_context = std::make_unique<ModelContext>(m_dependencies.store);
        } catch (const Error&) {
            // Handled like a missing store: the context stays null and the passes return before
            // they touch the dictionary.
            m_context.reset();
        }
    }
    // The launch: pairs accepted in an earlier run, or appended while the program was not running.
    QTimer::singleShot(0, this, &AutoHotwordSyncContainer::applyInbox);
    // The cast gives null when the application object is a plain QCoreApplication; then only the
    // timer and the notification lead to a pass.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &AutoHotwordSyncContainer::onApplicationStateChanged);
    }
    NotificationCenter::shared().observe(
        QString::fromUtf16(AutoHotwordInbox::kDidAppendNotification), this,
        [this](const Notification&) { applyInbox(); });
}

AutoHotwordSyncContainer::~AutoHotwordSyncContainer() = default;

void AutoHotwordSyncContainer::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        return;
    m_dependencies.refreshRoute();
    applyInbox();
}

void AutoHotwordSyncContainer::applyInbox()
{
    if (m_applying) {
        m_applyAgain = true;
        return;
    }
    m_applying = true;
    do {
        // Cleared before the pass, not after it: a request made while the pass runs must survive
        // until the loop condition reads it. Three such requests still cost only one further pass.
        m_applyAgain = false;
        applyInboxOnce();
    } while (m_applyAgain);
    m_applying = false;
    if (m_context)
        m_context->trimMemory();
}

void AutoHotwordSyncContainer::applyInboxOnce()
{
    // Converted first, so that the phrases fetched below include terms taken over from old
    // entries, and a pair for the same term matches one instead of adding a second.
    migrateLegacyAutoReplacementEntries();
    AutoHotwordInbox::clearLegacyMappingCache();
    const QList<LocalHotwordPair> pairs = AutoHotwordInbox::peek();
    if (pairs.isEmpty() || !m_context)
        return;
    Entries entries;
    try {
        entries = customPhrases(*m_context);
    } catch (const Error&) {
        return; // the store cannot be read: the pairs wait
    }
    bool changed = false;
    for (const LocalHotwordPair& pair : pairs) {
        const QString term = pair.replacement.trimmed();
        if (term.isEmpty())
            continue;
        if (const auto entry = findCustomPhrase(entries, term)) {
            // A phrase already learned and enabled keeps its modifiedAt, yet its pair still counts
            // as done and leaves the inbox below. Otherwise the priority is only ever raised: 20
            // becomes 50, 80 stays 80.
            if (!entry->isAutoHotword || entry->isDisabled) {
                entry->isAutoHotword = true;
                entry->isDisabled = false;
                entry->priority = std::max<qint64>(entry->priority, kLearnedPriorityFloor);
                entry->modifiedAt = Timestamp::now();
                changed = true;
            }
            continue;
        }
        m_context->insert(learnedPhrase(pair.pattern, term));
        changed = true;
    }
    if (changed && !saveOrRollBack(*m_context))
        return; // nothing was written: the inbox keeps every pair
    // Should the program end between the save and this line, the next pass finds the phrases in
    // place and merely clears the pairs.
    AutoHotwordInbox::remove(pairs);
    AutoHotwordTriggerStore::append(pairs);
}

void AutoHotwordSyncContainer::migrateLegacyAutoReplacementEntries()
{
    if (!m_context)
        return;
    Entries legacy;
    Entries entries;
    try {
        legacy
            = m_context->fetch(FetchDescriptor<DictionaryEntry>()
                                   .where(StoredProperty(u"entryType"_s) == EntryType::Replacement)
                                   .where(StoredProperty(u"isAutoHotword"_s) == true));
        // The usual way out once everything is converted; it spares the fetch of all custom
        // phrases.
        if (legacy.empty())
            return;
        entries = customPhrases(*m_context);
    } catch (const Error&) {
        return;
    }
    for (const auto& old : legacy) {
        const QString term = old->replacement.trimmed();
        if (!term.isEmpty()) {
            if (const auto entry = findCustomPhrase(entries, term)) {
                // Unlike the inbox pass, this leaves isDisabled alone: an old entry does not
                // switch a disabled phrase back on.
                entry->isAutoHotword = true;
                // A trigger the phrase already has is kept; the old pattern only fills a blank
                // one.
                if (entry->trigger.trimmed().isEmpty())
                    entry->trigger = old->pattern.trimmed();
                entry->priority = std::max<qint64>(entry->priority, kLearnedPriorityFloor);
                entry->modifiedAt = Timestamp::now();
            } else {
                m_context->insert(learnedPhrase(old->pattern, term));
            }
        }
        // Also reached with a blank replacement, since such an entry names no term to carry over.
        // Insertions and removals go out in the same save.
        m_context->remove(old);
    }
    // The result can be ignored: after a rollback the old entries are still stored, and the next
    // pass fetches them again.
    saveOrRollBack(*m_context);
}

} // namespace velliper
