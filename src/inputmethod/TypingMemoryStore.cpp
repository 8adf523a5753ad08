/*
 * Keeps the per-user list of typing suggestions, moves accepted ones into the phrase dictionary
 * and clears the local records. File names are built from the current account on each call, so a
 * change of user switches files without a new store. Accepting reads, changes and rewrites the
 * list under a lock file, and clearing takes the same lock when the folder exists. Outside effects
 * go through the injected dependencies, whose gaps the constructor fills with defaults.
 */
#include "inputmethod/TypingMemoryStore.h"

#include "core/PinyinCandidateResolver.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/ProcessWide.h"
#include "foundation/Text.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr char16_t kFolderName[] = u"TypingMemory";

QString str(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Gives no value when the file cannot be opened, which is normal before the first suggestion is
// saved. Callers replace that with an empty list.
std::optional<std::vector<TypingMemorySuggestion>> readSuggestions(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TypingMemorySuggestion::decodeList(file.readAll());
}

// The lock is a file of its own because the list is replaced by a rename: a lock on the list
// itself would stay with the old file and not exclude a writer that opens the new one.
QString lockPathFor(const QString& suggestionsFile)
{
    return suggestionsFile + u".lock"_s;
}

// Deletes `path`; true when nothing is left there.
bool removeFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    qCWarning(lcTypingMemory()) << "[TypingMemory] clear.delete_failed errno=" << errno;
    return false;
}

// Under the file's lock, which every writer holds from its temporary copy to the rename: the
// copies found belong to writers that died.
void removeDeadWritersCopies(const QString& suggestionsFile)
{
    if (const int removed
        = paths::removeStaleTemporaryFiles(suggestionsFile, std::chrono::seconds::zero()))
        qCInfo(lcTypingMemory()) << "[TypingMemory] temporaries.removed count=" << removed;
}

} // namespace

TypingMemoryStore::TypingMemoryStore()
    : TypingMemoryStore(Dependencies {})
{ }

TypingMemoryStore::TypingMemoryStore(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    if (!m_deps.defaults)
        m_deps.defaults = &UserDefaults::appGroupOrStandard();
    if (!m_deps.secureInputEnabled)
        m_deps.secureInputEnabled = [] { return false; };
    if (!m_deps.acceptSuggestionsIntoDictionary)
        m_deps.acceptSuggestionsIntoDictionary = &TypingMemoryStore::acceptIntoDictionary;
    if (!m_deps.normalizePinyin)
        m_deps.normalizePinyin = &PinyinCandidateResolver::normalize;
    if (!m_deps.recordLearnedComposition)
        m_deps.recordLearnedComposition = [](const QString&, const QString&, qint64) {};
    if (!m_deps.clearLearnedCompositionMemory)
        m_deps.clearLearnedCompositionMemory = [](const QString&) {};
}

std::shared_ptr<TypingMemoryStore> TypingMemoryStore::shared()
{
    static auto* slot = new ProcessWide<std::shared_ptr<TypingMemoryStore>>;
    return slot->getOrCreate([] { return std::make_shared<TypingMemoryStore>(); });
}

QString TypingMemoryStore::currentUserScope() const
{
    // Read anew on each call. A missing or blank user ID falls back to "anonymous", so file names
    // always have a scope part.
    const auto userID
        = trimmedNonEmpty(defaults().string(u"account.currentUserID"_s).value_or(QString()));
    return sanitizedUserScope(userID.value_or(u"anonymous"_s));
}

QString TypingMemoryStore::sanitizedUserScope(const QString& scope)
{
    // Makes the scope usable as part of a file name: "a/b.c" becomes "a_b_c", so a slash cannot
    // lead into another folder. Working on code points turns an emoji into one underscore instead
    // of two.
    QString result;
    for (const char32_t codePoint : scope.toUcs4()) {
        if (codePoint == U'-' || codePoint == U'_' || QChar::isLetterOrNumber(codePoint))
            result += QString::fromUcs4(&codePoint, 1);
        else
            result += u'_';
    }
    return result;
}

std::optional<QString> TypingMemoryStore::recordsDirectory() const
{
    // Takes the first base that is not empty: the injected one, the app group container, then the
    // data folder. An injected but empty path counts as not set.
    QString base;
    if (m_deps.recordsBaseDirectory)
        base = *m_deps.recordsBaseDirectory;
    if (base.isEmpty())
        base = paths::appGroupContainer();
    if (base.isEmpty())
        base = paths::dataHome(); // the user's data folder itself, as the input method expects
    if (base.isEmpty())
        return std::nullopt;
    return base + u'/' + str(kFolderName);
}

std::optional<QString> TypingMemoryStore::scopedFile(const QString& prefix,
                                                     const QString& suffix) const
{
    const auto directory = recordsDirectory();
    if (!directory)
        return std::nullopt;
    // Scope "u1" gives "typing-memory-u1.jsonl" for the records and
    // "typing-memory-suggestions-u1.json" for the suggestions.
    return *directory + u'/' + prefix + currentUserScope() + suffix;
}

std::optional<QString> TypingMemoryStore::recordsFilePath() const
{
    return scopedFile(u"typing-memory-"_s, u".jsonl"_s);
}

std::optional<QString> TypingMemoryStore::suggestionsFilePath() const
{
    return scopedFile(u"typing-memory-suggestions-"_s, u".json"_s);
}

bool TypingMemoryStore::shouldPromptForFullTextLearningConsent() const
{
    // The "already asked" flag belongs to one user scope, while the "enabled" flag has a single
    // key for all of them. Once learning is enabled, no user is asked again.
    return !defaults().boolValue(str(kFullTextLearningPromptedKeyPrefix) + currentUserScope())
        && !defaults().boolValue(str(kFullTextLearningEnabledKey));
}

std::vector<TypingMemorySuggestion> TypingMemoryStore::loadSuggestions() const
{
    const auto path = suggestionsFilePath();
    if (!path)
        return {};
    // Needs no lock: the list is replaced by a rename, so a reader gets either the old file or the
    // new one in full.
    return readSuggestions(*path).value_or(std::vector<TypingMemorySuggestion> {});
}

qint64 TypingMemoryStore::pendingLocalSuggestionCount() const
{
    const auto suggestions = loadSuggestions();
    // Counts by status alone. acceptPendingLocalSuggestions may accept fewer, since it passes over
    // entries whose trigger or text turns out empty.
    return std::count_if(suggestions.begin(), suggestions.end(), [](const auto& suggestion) {
        return suggestion.status == str(TypingMemorySuggestion::kSuggested);
    });
}

bool TypingMemoryStore::saveSuggestions(
    const std::vector<TypingMemorySuggestion>& suggestions) const
{
    // Takes no lock itself. A caller that saves a list it has read and changed must hold the
    // file's lock from the read to this call, or it may overwrite another writer's entry.
    const auto path = suggestionsFilePath();
    if (!path)
        return false;
    try {
        paths::writeFileAtomically(*path, TypingMemorySuggestion::encodeList(suggestions));
        return true;
    } catch (const Error& error) {
        qCWarning(lcTypingMemory()).noquote()
            << "[TypingMemory] save.failed error=" << describeDiagnosticError(error);
        return false;
    }
}

qint64 TypingMemoryStore::acceptPendingLocalSuggestions()
{
    const auto path = suggestionsFilePath();
    if (!path)
        return 0;
    // Read, accept and rewrite under the input method's lock, so that a suggestion it writes
    // meanwhile is neither lost nor overwritten. Without the folder there is nothing to accept.
    if (!QFile::exists(*path))
        return 0;
    const FileLock lock(lockPathFor(*path), kLockWait);
    // Returning 0 here changes nothing on disk: the suggestions stay pending and a later call can
    // accept them.
    if (!lock.held()) {
        qCWarning(lcTypingMemory()) << "[TypingMemory] accept.lock_unavailable";
        return 0;
    }
    removeDeadWritersCopies(*path);
    // Read only once the lock is held; a list read earlier could lack an entry that another
    // process has just written.
    std::vector<TypingMemorySuggestion> suggestions
        = readSuggestions(*path).value_or(std::vector<TypingMemorySuggestion> {});
    std::vector<TypingMemorySuggestion> accepted;
    for (TypingMemorySuggestion& suggestion : suggestions) {
        if (suggestion.status != str(TypingMemorySuggestion::kSuggested))
            continue;
        const QString trigger = m_deps.normalizePinyin(suggestion.trigger);
        const QString text = suggestion.text.trimmed();
        // Skipped entries keep their status and are written back unchanged with the rest of the
        // list.
        if (trigger.isEmpty() || text.isEmpty())
            continue;
        TypingMemorySuggestion copy = suggestion;
        copy.text = text;
        copy.trigger = trigger;
        copy.status = str(TypingMemorySuggestion::kAccepted);
        // Updates the entry inside the full list through the loop's reference, so the list saved
        // below holds accepted and untouched entries together.
        suggestion = copy;
        accepted.push_back(std::move(copy));
    }
    if (accepted.empty())
        return 0;
    // Comes before the save: if it throws, the file still lists the entries as suggested and they
    // can be accepted again.
    m_deps.acceptSuggestionsIntoDictionary(accepted);
    for (const TypingMemorySuggestion& suggestion : accepted)
        m_deps.recordLearnedComposition(suggestion.trigger, suggestion.text, suggestion.count);
    saveSuggestions(suggestions);
    return qint64(accepted.size());
}

// Returns true only if both files are gone afterwards; a file that was never there counts as gone.
// The learned words and session keys are cleared even when a deletion failed.
bool TypingMemoryStore::clearLocalRecords()
{
    const auto records = recordsFilePath();
    const auto suggestionsPath = suggestionsFilePath();
    bool cleared = true;
    std::vector<TypingMemorySuggestion> suggestions;
    if (suggestionsPath) {
        std::optional<FileLock> lock;
        // The lock file lives in the same folder as the list, so without the folder there is no
        // place for it and nothing to protect.
        if (QFileInfo(*suggestionsPath).dir().exists()) {
            lock.emplace(lockPathFor(*suggestionsPath));
            removeDeadWritersCopies(*suggestionsPath); // they hold the same words
        }
        // Must be read before the files are deleted, because the texts are needed below to clear
        // the learned compositions.
        suggestions
            = readSuggestions(*suggestionsPath).value_or(std::vector<TypingMemorySuggestion> {});
        // The deletion stands to the left of && so that it always runs. The other way round, one
        // failure would skip the next file.
        if (records)
            cleared = removeFile(*records) && cleared;
        cleared = removeFile(*suggestionsPath) && cleared;
    }
    // Runs after the lock's scope has ended, and for suggestions of every status, not just
    // accepted ones.
    for (const TypingMemorySuggestion& suggestion : suggestions)
        m_deps.clearLearnedCompositionMemory(suggestion.text);
    defaults().removeObject(str(kCurrentSessionIDKey));
    defaults().removeObject(str(kCurrentSessionAppBundleIDKey));
    defaults().removeObject(str(kCurrentSessionLastWriteAtKey));
    defaults().synchronize();
    return cleared;
}

void TypingMemoryStore::acceptIntoDictionary(const std::vector<TypingMemorySuggestion>& suggestions)
{
    std::vector<DictionaryPhraseStore::CustomPhrase> phrases;
    phrases.reserve(suggestions.size());
    for (const TypingMemorySuggestion& suggestion : suggestions) {
        // The priority is the count limited to 1 through 8: a count of 0 gives 1, 5 stays 5 and 20
        // gives 8. usageCount keeps the unlimited number.
        phrases.push_back({.id = QUuid::createUuid(),
                           .trigger = suggestion.trigger,
                           .text = suggestion.text,
                           .priority = std::clamp<qint64>(suggestion.count, 1, 8),
                           .usageCount = suggestion.count,
                           .source = u"typing_memory"_s});
    }
    DictionaryPhraseStore::upsertCustomPhrases(phrases);
}

} // namespace velliper
