/*
 * Turns queued hotword pairs into dictionary entries through a single ModelContext. Window,
 * application and inbox signals all end in applyInbox, where two flags fold overlapping requests
 * into one loop. Each pass first converts older entries and saves them, then fetches the
 * dictionary, merges the pairs and saves again. The two saves are separate, so a rollback in the
 * second does not undo a conversion already saved.
 */
#include "textprocessing/MacAutoHotwordSyncContainer.h"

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

// Stands in when Dependencies brings no refreshRoute; a supplied one replaces it entirely.
void refreshRouteOnActivation()
{
    const auto client = NetworkFallbackClient::shared();
    client->startPathMonitoringIfNeeded();
    client->scheduleProbeIfStale(u"lifecycle_stale"_s);
}

// Compares the phrase exactly, so callers pass a trimmed term. The first match wins, and null
// means there is none.
std::shared_ptr<DictionaryEntry> findCustomPhrase(const Entries& entries, const QString& term)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry->entryType == EntryType::CustomPhrase && entry->phraseText == term;
    });
    return found == entries.end() ? nullptr : *found;
}

// A learned term: a custom phrase triggered by what recognition produced.
std::shared_ptr<DictionaryEntry> learnedPhrase(const QString& trigger, const QString& term)
{
    // Builds the entry without inserting it. The term is stored as given, and both callers trim
    // it, which is what lets findCustomPhrase find it on a later pass.
    return std::make_shared<DictionaryEntry>(
        QUuid::createUuid(), QString(), QString(), EntryType::CustomPhrase, trigger.trimmed(), term,
        false, u"local-rule"_s, false, MacAutoHotwordSyncContainer::kLearnedPriorityFloor, true, 0,
        QString(), 0, QString());
}

// Saves, or drops the unsaved changes; whether it saved.
bool saveOrRollBack(ModelContext& context)
{
    // Without the rollback the failed changes would stay pending in the shared context and could
    // go out with the next save.
    try {
        context.save();
        return true;
    } catch (const Error&) {
        context.rollback();
        return false;
    }
}

} // namespace

MacAutoHotwordSyncContainer::MacAutoHotwordSyncContainer(QWindow* window, Dependencies dependencies,
                                                         QObject* parent)
    : QObject(parent ? parent : window)
    , m_window(window)
    , m_dependencies(std::move(dependencies))
{
    // Filled in once here because calling an empty std::function throws, and
    // onApplicationStateChanged calls it without a test.
    if (!m_dependencies.refreshRoute)
        m_dependencies.refreshRoute = refreshRouteOnActivation;
    if (m_dependencies.store) {
        try {
            // A context that cannot be created is treated like a missing store: m_context stays
            // null and both passes return early on it.
            m_context = std::make_unique<ModelContext>(m_dependencies.store);
        } catch (const Error&) {
            m_context.reset();
        }
    }
    if (window) {
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                applyInbox();
        });
        // Attached to a window already on screen: it has been shown.
        if (window->isVisible())
            QTimer::singleShot(0, this, &MacAutoHotwordSyncContainer::applyInbox);
    }
    // The cast gives null when the application object is not a QGuiApplication, and the activation
    // hook is then left out.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &MacAutoHotwordSyncContainer::onApplicationStateChanged);
    }
    NotificationCenter::shared().observe(
        QString::fromUtf16(AutoHotwordInbox::kDidAppendNotification), this,
        [this](const Notification&) { applyInbox(); });
}

MacAutoHotwordSyncContainer::~MacAutoHotwordSyncContainer() = default;

void MacAutoHotwordSyncContainer::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        return;
    m_dependencies.refreshRoute();
    applyInbox();
}

void MacAutoHotwordSyncContainer::applyInbox()
{
    // A nested call just leaves a note and returns, so a pass never runs inside another. The flag
    // is cleared before each pass, not after, so a request made during the pass survives; several
    // such requests collapse into one further pass.
    if (m_applying) {
        m_applyAgain = true;
        return;
    }
    m_applying = true;
    do {
        m_applyAgain = false;
        applyInboxOnce();
    } while (m_applyAgain);
    m_applying = false;
}

void MacAutoHotwordSyncContainer::applyInboxOnce()
{
    // Comes before the fetch below, so phrases made from older entries are found as existing terms
    // instead of being inserted again.
    migrateLegacyAutoReplacementEntries();
    AutoHotwordInbox::clearLegacyMappingCache();
    const QList<LocalHotwordPair> pairs = AutoHotwordInbox::peek();
    // The conversion and the cache clearing above have run by now, even when no pair is waiting.
    if (pairs.isEmpty() || !m_context)
        return;
    Entries entries;
    try {
        entries = m_context->fetch<DictionaryEntry>();
    } catch (const Error&) {
        return; // the store cannot be read: the pairs wait
    }
    bool changed = false;
    for (const LocalHotwordPair& pair : pairs) {
        const QString term = pair.replacement.trimmed();
        // A pair with a blank term adds nothing, but it still leaves the inbox with the rest of
        // the list below.
        if (term.isEmpty())
            continue;
        // An existing phrase is taken over instead of duplicated. One that is already automatic
        // and enabled is left untouched, so learning it again neither moves modifiedAt nor causes
        // a save. The floor only raises: a priority of 20 becomes 50, and 80 stays 80.
        if (const auto entry = findCustomPhrase(entries, term)) {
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
    // When every term was already known there is nothing to save, and the pairs still count as
    // handled.
    if (changed && !saveOrRollBack(*m_context))
        return; // nothing was written: the inbox keeps every pair
    AutoHotwordInbox::remove(pairs);
    AutoHotwordTriggerStore::append(pairs);
}

void MacAutoHotwordSyncContainer::migrateLegacyAutoReplacementEntries()
{
    if (!m_context)
        return;
    Entries entries;
    try {
        entries = m_context->fetch<DictionaryEntry>();
    } catch (const Error&) {
        return;
    }
    // A separate list of shared pointers, so the old entries stay alive while the loop removes
    // them from the context.
    Entries legacy;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(legacy), [](const auto& entry) {
        return entry->entryType == EntryType::Replacement && entry->isAutoHotword;
    });
    if (legacy.empty())
        return;
    for (const auto& old : legacy) {
        const QString term = old->replacement.trimmed();
        // An old entry with a blank replacement has nothing to convert and is just removed.
        if (!term.isEmpty()) {
            if (const auto entry = findCustomPhrase(entries, term)) {
                entry->isAutoHotword = true;
                // A trigger already present is kept; the old pattern fills a blank one. Unlike the
                // inbox pass, this leaves isDisabled as it is.
                if (entry->trigger.trimmed().isEmpty())
                    entry->trigger = old->pattern.trimmed();
                entry->priority = std::max<qint64>(entry->priority, kLearnedPriorityFloor);
                entry->modifiedAt = Timestamp::now();
            } else {
                m_context->insert(learnedPhrase(old->pattern, term));
            }
        }
        m_context->remove(old);
    }
    // New phrases and removals share one save, so a failure brings the old entries back and the
    // next pass tries again.
    saveOrRollBack(*m_context);
}

} // namespace velliper
