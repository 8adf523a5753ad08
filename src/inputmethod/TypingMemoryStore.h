#pragma once

#include "foundation/Duration.h"
#include "inputmethod/TypingMemorySuggestion.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class UserDefaults;

// This application's side of the typing memory that the companion input method writes: the
// per-user records and suggestions files under "<base>/TypingMemory" (base: the app-group
// container, else $XDG_DATA_HOME), the consent settings and the acceptance of learned words into
// the personal dictionary.
//
// Every operation reads its files and settings afresh. The suggestions file is shared with the
// input method's process: reading it for a change, rewriting and deleting it happen under an
// exclusive flock on "<suggestions file>.lock", and it is always replaced atomically. Operations
// never throw and may run on any thread (the settings page accepts on the background pool); they
// hold no state between calls.
class TypingMemoryStore
{
public:
    static constexpr char16_t kFullTextLearningEnabledKey[]
        = u"mac.typingMemory.fullTextLearningEnabled";
    static constexpr char16_t kFullTextLearningPromptedKeyPrefix[]
        = u"mac.typingMemory.fullTextLearningPrompted.";
    static constexpr char16_t kCurrentSessionIDKey[] = u"mac.typingMemory.currentSessionID";
    static constexpr char16_t kCurrentSessionAppBundleIDKey[]
        = u"mac.typingMemory.currentSessionAppBundleID";
    static constexpr char16_t kCurrentSessionLastWriteAtKey[]
        = u"mac.typingMemory.currentSessionLastWriteAt";

    // Constants of the typing memory that only the input method uses.
    static constexpr Seconds sessionTimeout {300.0};
    static constexpr char16_t source[] = u"mac_ime_typing";
    static constexpr int trustedSuggestionThreshold = 2;
    static constexpr int maxSuggestionCount = 1000;

    // Anything left empty takes the shared instance's value.
    struct Dependencies
    {
        UserDefaults* defaults = nullptr; // the app-group suite, else the standard one
        std::optional<QString> recordsBaseDirectory; // instead of the app-group container
        std::function<bool()> secureInputEnabled;
        // The accepted suggestions of one call, in file order, handed over together.
        std::function<void(const std::vector<TypingMemorySuggestion>&)>
            acceptSuggestionsIntoDictionary;
        std::function<QString(const QString&)> normalizePinyin;
        std::function<void(const QString& trigger, const QString& text, qint64 count)>
            recordLearnedComposition;
        std::function<void(const QString& text)> clearLearnedCompositionMemory;
    };

    TypingMemoryStore();
    explicit TypingMemoryStore(Dependencies dependencies);

    static std::shared_ptr<TypingMemoryStore> shared();

    UserDefaults& defaults() const { return *m_deps.defaults; }

    // "account.currentUserID" trimmed, "anonymous" when empty, sanitised.
    QString currentUserScope() const;
    // Letters and numbers (any script), "-" and "_" stay; every other character becomes "_".
    static QString sanitizedUserScope(const QString& scope);

    std::optional<QString> recordsDirectory() const;
    std::optional<QString> recordsFilePath() const; // typing-memory-<scope>.jsonl
    std::optional<QString> suggestionsFilePath() const; // typing-memory-suggestions-<scope>.json

    bool shouldPromptForFullTextLearningConsent() const;
    qint64 pendingLocalSuggestionCount() const;
    // How long accepting waits for the input method's lock on the suggestions file.
    static constexpr std::chrono::milliseconds kLockWait {5000};

    // Accepts every waiting suggestion whose trigger and text are usable; returns how many.
    // Accepts nothing when the lock is not free within kLockWait.
    qint64 acceptPendingLocalSuggestions();
    // Deletes both files and the input method's session keys; true when neither file is left.
    bool clearLocalRecords();

    // The shared instance's dictionary step: a custom phrase per suggestion with its trigger and
    // text, priority = count clamped to 1...8, source "typing_memory"; one save of the store.
    static void acceptIntoDictionary(const std::vector<TypingMemorySuggestion>& suggestions);

private:
    std::optional<QString> scopedFile(const QString& prefix, const QString& suffix) const;
    std::vector<TypingMemorySuggestion> loadSuggestions() const;
    bool saveSuggestions(const std::vector<TypingMemorySuggestion>& suggestions) const;

    Dependencies m_deps;
};

} // namespace velliper
