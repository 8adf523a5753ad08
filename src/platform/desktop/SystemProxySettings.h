#pragma once

#include <QVariantMap>

#include <memory>
#include <optional>

namespace velliper {

// The system's proxy configuration as a dictionary with the keys of the diagnostic summary:
// "HTTPEnable", "HTTPSEnable", "SOCKSEnable", "ProxyAutoConfigEnable", "ExcludeSimpleHostnames"
// (numbers, Booleans or texts, as the source gives them) and "ExceptionsList" (a list of host
// patterns; callers that report it count it and never copy it). Proxy hosts and ports are not part
// of it. Implementations are thread-safe.
class SystemProxySettings
{
public:
    static constexpr char16_t kHTTPEnable[] = u"HTTPEnable";
    static constexpr char16_t kHTTPSEnable[] = u"HTTPSEnable";
    static constexpr char16_t kSOCKSEnable[] = u"SOCKSEnable";
    static constexpr char16_t kProxyAutoConfigEnable[] = u"ProxyAutoConfigEnable";
    static constexpr char16_t kExcludeSimpleHostnames[] = u"ExcludeSimpleHostnames";
    static constexpr char16_t kExceptionsList[] = u"ExceptionsList";

    virtual ~SystemProxySettings() = default;

    // Nothing when the system has no proxy settings to give.
    virtual std::optional<QVariantMap> currentSettings() = 0;

    // The process-wide instance (the desktop's settings unless a test installs its own).
    static std::shared_ptr<SystemProxySettings> shared();
    static void setShared(std::shared_ptr<SystemProxySettings> settings);
};

} // namespace velliper
