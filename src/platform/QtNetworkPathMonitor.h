#pragma once

#include "platform/NetworkPathMonitor.h"

#include <QNetworkInformation>
#include <QString>

#include <memory>

namespace velliper {

// The path as QNetworkInformation describes it: reachable networks are "satisfied" (the service
// may sit on a local or site network), a disconnected machine is "unsatisfied", anything the
// backend cannot tell is "requiresConnection". Metered networks are "expensive".
NetworkPath networkPathFromQt(QNetworkInformation::Reachability reachability,
                              QNetworkInformation::TransportMedium medium, bool metered);

// NetworkPathMonitor over QNetworkInformation. The backend is loaded on the main thread; the
// handler runs there too.
class QtNetworkPathMonitor final : public NetworkPathMonitor
{
public:
    // `backend` names a QNetworkInformation backend; empty loads the default one.
    explicit QtNetworkPathMonitor(QString backend = {});
    ~QtNetworkPathMonitor() override;

    void start(UpdateHandler handler) override;
    NetworkPath currentPath() const override;

    struct State;

private:
    QString m_backend;
    std::shared_ptr<State> m_state;
};

} // namespace velliper
