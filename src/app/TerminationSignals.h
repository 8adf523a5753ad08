#pragma once

#include "foundation/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace velliper {

// Turns SIGTERM, SIGINT and SIGHUP into `received` on the main thread (through a self-pipe), so
// that the application shuts down as it does on "退出". One instance per process; main thread.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    UniqueFd m_read;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace velliper
