/*
 * Keeps the contacts switch, the user's consent and the chosen vCard path in settings, and picks
 * the contact source. The switch lives in defaults(), consent and path in the standard settings.
 * contactSource() looks at the path alone, so switch and consent are separate questions for its
 * caller.
 */
#include "memories/MemoryContactSettings.h"

#include "foundation/Error.h"
#include "memories/MemoryContactKeys.h"
#include "platform/UserDefaults.h"
#include "platform/VCardContactSource.h"
#include "platform/eds/EdsContactSource.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Compared exactly: a stored "Granted" matches neither word and reads as NotDetermined.
constexpr char16_t kGranted[] = u"granted";
constexpr char16_t kWithdrawn[] = u"withdrawn";

} // namespace

UserDefaults& MemoryContactSettings::defaults()
{
    return UserDefaults::appGroupOrStandard();
}

bool MemoryContactSettings::isEnabled()
{
    return MemoryContactKeys::enabled.value(defaults());
}

void MemoryContactSettings::setEnabled(bool enabled)
{
    MemoryContactKeys::enabled.set(defaults(), enabled);
    defaults().synchronize();
}

ContactAccessStatus MemoryContactSettings::accessStatus()
{
    const auto stored = MemoryContactKeys::access.value(UserDefaults::standard());
    if (stored == QStringView(kGranted))
        return ContactAccessStatus::Authorized;
    if (stored == QStringView(kWithdrawn))
        return ContactAccessStatus::Denied;
    return ContactAccessStatus::NotDetermined; // never asked, or unreadable: ask again
}

void MemoryContactSettings::recordAccessChoice(bool granted)
{
    UserDefaults& settings = UserDefaults::standard();
    MemoryContactKeys::access.set(settings, QString::fromUtf16(granted ? kGranted : kWithdrawn));
    // Left to a save of ours under way, or to the one that waits for another process's lock, the
    // choice is kept: only a file that cannot be written loses it.
    if (settings.synchronizeWrites() == UserDefaults::Synced::Failed)
        throw Error(QString::fromUtf16(kCocoaErrorDomain), 512);
}

bool MemoryContactSettings::requestAccess(const std::function<std::optional<bool>()>& askUser)
{
    switch (accessStatus()) {
    case ContactAccessStatus::Authorized:
        return true;
    case ContactAccessStatus::Denied:
    case ContactAccessStatus::Restricted:
        return false;
    case ContactAccessStatus::NotDetermined:
        break;
    }
    // A missing callback or an empty answer returns false and stores nothing, so the next call
    // asks again. A plain false is stored, and later calls return false without asking.
    const std::optional<bool> answer = askUser ? askUser() : std::nullopt;
    if (!answer)
        return false;
    // Stored before it is returned: when storing throws, the caller gets no answer to act on.
    recordAccessChoice(*answer);
    return *answer;
}

std::optional<QString> MemoryContactSettings::vCardFilePath()
{
    auto path = MemoryContactKeys::vCardFile.value(UserDefaults::standard());
    // A path of only spaces counts as none, but any other comes back untrimmed: " a.vcf" keeps its
    // leading space.
    if (!path || path->trimmed().isEmpty())
        return std::nullopt;
    return path;
}

void MemoryContactSettings::setVCardFilePath(const std::optional<QString>& path)
{
    MemoryContactKeys::vCardFile.set(UserDefaults::standard(), path);
}

std::unique_ptr<ContactSource> MemoryContactSettings::contactSource()
{
    // A picked file wins even if it no longer exists; there is no fallback to the address book
    // here.
    if (const auto path = vCardFilePath())
        return std::make_unique<VCardContactSource>(*path);
    return std::make_unique<EdsContactSource>();
}

} // namespace velliper
