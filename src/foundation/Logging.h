#pragma once

#include <QLoggingCategory>
#include <QString>

#include <span>

#define VELLIPER_LOG_SUBSYSTEM "com.norvessa.velliper.mac"

// The one list of log categories. Each line X(Name) declares `lcName()`, the category
// "com.norvessa.velliper.mac.Name" (info and above by default). A new category is one more line.
// Never log tokens, codes, passwords or dictated text.
#define VELLIPER_LOG_CATEGORIES(X)                                                                 \
    X(AIPayload)                                                                                   \
    X(Accessibility)                                                                               \
    X(Account)                                                                                     \
    X(AccountKeychain)                                                                             \
    X(App)                                                                                         \
    X(AudioInput)                                                                                  \
    X(ContactsMemory)                                                                              \
    X(Design)                                                                                      \
    X(DesktopSharing)                                                                              \
    X(Dictionary)                                                                                  \
    X(Executor)                                                                                    \
    X(Hotkey)                                                                                      \
    X(Hotword)                                                                                     \
    X(InputMethodInstall)                                                                          \
    X(LaunchPerf)                                                                                  \
    X(MainWindow)                                                                                  \
    X(ModelStore)                                                                                  \
    X(Network)                                                                                     \
    X(NetworkRoute)                                                                                \
    X(PanelState)                                                                                  \
    X(Permission)                                                                                  \
    X(Processing)                                                                                  \
    X(Recall)                                                                                      \
    X(Settings)                                                                                    \
    X(Tasks)                                                                                       \
    X(Telemetry)                                                                                   \
    X(TypingMemory)                                                                                \
    X(Update)                                                                                      \
    X(UserDefaults)                                                                                \
    X(VoiceRecovery)

// Categories whose telemetry events carry another name: Y(Name, StoredName). The service has
// always received these names; keep them.
#define VELLIPER_STORED_LOG_CATEGORY_NAMES(Y)                                                      \
    Y(InputMethodInstall, MacInputMethodInstall)                                                   \
    Y(Settings, MacSettings)

namespace velliper {

// The log subsystem; every category is named "<subsystem>.<Category>".
inline constexpr char kLogSubsystem[] = VELLIPER_LOG_SUBSYSTEM;

#define VELLIPER_DECLARE_LOG_CATEGORY(Name) Q_DECLARE_LOGGING_CATEGORY(lc##Name)
VELLIPER_LOG_CATEGORIES(VELLIPER_DECLARE_LOG_CATEGORY)
#undef VELLIPER_DECLARE_LOG_CATEGORY

using LogCategoryFunction = const QLoggingCategory& (*)();

// Every category of the list, in its order (for tests and tools).
std::span<const LogCategoryFunction> allLogCategories();

// The category's name in telemetry's events: its last part ("Network"), or its stored name.
QString storedCategoryName(const QLoggingCategory& category);

} // namespace velliper
