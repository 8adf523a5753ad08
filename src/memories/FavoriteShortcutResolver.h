#pragma once

#include "memories/FavoriteShortcutContactSnapshot.h"
#include "memories/FavoriteShortcutResolution.h"
#include "memories/FavoriteShortcutSnapshot.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <vector>

namespace velliper {

// The text to insert after an option was chosen, and whether the option's content went into it.
struct FavoriteShortcutApplication
{
    QString text;
    // False when the request could not be located (or the content is blank) and the text is the
    // output unchanged: the caller then neither counts usage nor says the memory was applied.
    bool applied = false;

    friend bool operator==(const FavoriteShortcutApplication&, const FavoriteShortcutApplication&)
        = default;
};

// Decides which memories and contact details a dictated text asks for, and rewrites the processed
// output once one of them is chosen. Pure and stateless: any thread, any number at once; nothing
// is thrown. Matching ignores "的" on both sides; option ids derive from stored data only, so the
// same inputs give the same options with the same ids in every call and every run.
class FavoriteShortcutResolver
{
public:
    enum class ContactField { Phone, Email };

    // Enabled memories whose title or an alias occurs in the text (one option each, first of an
    // id only), then the phone numbers / e-mail addresses of contacts named in the text followed
    // by a word of the field, unless a matching memory already words that request.
    static FavoriteShortcutResolution
    resolveVoiceIntent(const QString& rawText,
                       const std::vector<FavoriteShortcutSnapshot>& shortcuts,
                       const std::vector<FavoriteShortcutContactSnapshot>& contacts);

    // Replaces the clause of the output that holds the request (found by the option's wordings in
    // the output, else through the clause of the dictated text) with the option's content.
    static FavoriteShortcutApplication
    outputByApplyingFavoriteShortcut(const QString& rawText, const QString& originalOutputText,
                                     const FavoriteShortcutResolutionOption& option);

    // A name-based (version 5 shaped) UUID from two FNV-1a hashes of the contact id, the field
    // literal ("phone"/"email") and the value.
    static QUuid stableContactOptionID(const QString& contactID, const QString& field,
                                       const QString& content);
    // 64-bit FNV-1a of the UTF-8 bytes.
    static std::uint64_t fnv1a64(const QString& text);

    // The wordings under which a title may appear in a text, longest first (equal lengths in
    // first-seen order).
    static QStringList replacementTerms(const QString& title);

    static const QStringList& phoneWords(); // "电话", "手机号", "手机", "号码"
    static const QStringList& emailWords(); // "邮箱", "电子邮箱", "邮件"

    FavoriteShortcutResolver() = delete;
};

} // namespace velliper
