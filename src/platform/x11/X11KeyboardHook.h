#pragma once

#include "platform/KeyCodes.h"
#include "platform/KeyboardHook.h"

#include <memory>
#include <mutex>

namespace velliper {
class ThreadExecutor;
}

namespace velliper::x11 {

// The keyboard hook of an X11 session. A thread of its own ("com.norvessa.velliper.mac.x11-keys")
// with its own X connection observes every key with XInput 2 raw events. Keys that may have to be
// held back are grabbed in advance with XGrabKey in synchronous mode: when such a grab fires, the
// keyboard waits until the handler has answered, and the event is then either kept from the
// focused application (held until the key is released) or replayed to it as if nothing had
// grabbed it. Modifier keys are never grabbed, so their events always reach the application.
//
// Threads: see KeyboardHook. The object may be destroyed on any thread but the hook's own; it
// stops first.
class X11KeyboardHook final : public KeyboardHook
{
public:
    struct Configuration
    {
        qint64 dictationKeyCode = KeyCode::rightControl;
    };

    X11KeyboardHook();
    explicit X11KeyboardHook(Configuration configuration);
    ~X11KeyboardHook() override;

    bool start(Handler handler, QString* error = nullptr) override;
    void stop() override;
    bool isRunning() const override;
    void setSwallowableKeys(const QList<SwallowableKey>& keys) override;
    void setDictationKeyCode(qint64 keyCode) override;
    qint64 dictationKeyCode() const override;

    // Waits until every request posted so far has reached the X server (tests: a grab is in
    // place once this returns).
    void flush();

private:
    class Session;

    mutable std::mutex m_mutex;
    qint64 m_dictationKeyCode;
    QList<SwallowableKey> m_swallowable;
    std::unique_ptr<ThreadExecutor> m_thread;
    std::shared_ptr<Session> m_session;
};

} // namespace velliper::x11
