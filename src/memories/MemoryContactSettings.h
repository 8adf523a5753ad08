#pragma once

#include "platform/ContactSource.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class UserDefaults;

// Whether contacts may be read, numbered as the contacts status codes of the error keys expect.
// There is no system permission on this desktop: consent is the user's choice in the application,
// kept in its own settings. Restricted is never reported here.
enum class ContactAccessStatus {
    NotDetermined = 0, // never asked
    Restricted = 1,
    Denied = 2, // consent withdrawn
    Authorized = 3,
};

// The contacts switch, the user's consent and the contact source. Any thread; every call reads
// the settings afresh. Keys: MemoryContactKeys.
class MemoryContactSettings
{
public:
    // The app-group suite (or the standard settings searching it when it cannot be opened).
    static UserDefaults& defaults();

    static bool isEnabled();
    static void setEnabled(bool enabled);

    static ContactAccessStatus accessStatus();
    // Records the user's answer and writes it to disk; throws Error when the file cannot be
    // written (not while a save of ours, or another process's lock, only delays it).
    static void recordAccessChoice(bool granted);
    // The consent, asking the user through `askUser` only while none was given: nothing from it
    // (dismissed) leaves the status undetermined and gives false. Throws Error when the answer
    // cannot be written.
    static bool requestAccess(const std::function<std::optional<bool>()>& askUser);

    static std::optional<QString> vCardFilePath();
    static void setVCardFilePath(const std::optional<QString>& path);

    // Where contacts are read from: the picked vCard file when there is one (the user's explicit
    // choice), else the desktop address book.
    static std::unique_ptr<ContactSource> contactSource();

    MemoryContactSettings() = delete;
};

} // namespace velliper
