#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>

namespace velliper {

// Where the service lives.
class AppConfig
{
public:
    // How a configured value was judged; the log line names the built-in default it fell back to.
    struct APIBaseURLDecision
    {
        enum class Outcome { Configured, Missing, Invalid };
        QUrl url;
        Outcome outcome = Outcome::Configured;
        QString logLine; // empty when the configured value was taken
    };

    // The service base URL: "API_BASE_URL" of the information dictionary when it is an http(s)
    // URL with a host, else the built-in default. Decided once per process on first use, with
    // one plain log line when the default stands in; later reads return the same value.
    static QUrl apiBaseURL();

    // The decision itself, for the value found under "API_BASE_URL" (undefined when absent).
    static APIBaseURLDecision resolveAPIBaseURL(const QJsonValue& infoValue);

    AppConfig() = delete;
};

} // namespace velliper
