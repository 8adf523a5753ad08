#pragma once

#include <QObject>

#include <functional>

namespace velliper {

// One running application per user session: the first process owns the session-bus name
// "com.norvessa.velliper.mac" and serves ShowMainWindow() at "/Application"; a later process
// asks it to bring its main window forward and ends.
//
// Main thread only; nothing throws. Without a session bus every process runs on its own.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norvessa.velliper.mac.Application")
public:
    static constexpr char16_t kServiceName[] = u"com.norvessa.velliper.mac";
    static constexpr char16_t kObjectPath[] = u"/Application";
    static constexpr char16_t kInterface[] = u"com.norvessa.velliper.mac.Application";

    explicit SingleInstance(std::function<void()> showMainWindow, QObject* parent = nullptr);

    // True when this process is the one instance (or no bus is there to tell).
    bool claim();
    // Asks the running instance to show its main window; true when it answered.
    static bool activateRunningInstance();

public Q_SLOTS:
    void ShowMainWindow();

private:
    std::function<void()> m_showMainWindow;
};

} // namespace velliper
