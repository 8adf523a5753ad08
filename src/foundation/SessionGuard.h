#pragma once

#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace velliper {

// Answers, after a co_await, "is my owner still alive and still in the session I started in?"
// A coroutine makes one at its start from its owner and the owner's accessor of the current
// session id, and checks it after every suspension:
//
//     const SessionGuard guard(this, &DictationController::currentSessionID);
//     co_await background(work);
//     if (!guard.isCurrent())
//         co_return; // the owner is gone, or a newer session took over
//
// A guard is used on its owner's thread (QPointer's rule); copies check the same session.
// `Read` is what the owner's accessor returns (an id, or a reference to one).
template<typename Owner, typename Read>
class SessionGuard
{
    static_assert(std::is_base_of_v<QObject, Owner>, "the owner must be a QObject");

public:
    using Id = std::remove_cvref_t<Read>;
    using CurrentId = Read (Owner::*)() const;

    // Guards the session that is current on `owner` now.
    SessionGuard(Owner* owner, CurrentId currentId)
        : SessionGuard(owner, currentId, (owner->*currentId)())
    { }
    // Guards the session `sessionId` (e.g. the one a flow was started for).
    SessionGuard(Owner* owner, CurrentId currentId, Id sessionId)
        : m_owner(owner)
        , m_currentId(currentId)
        , m_sessionId(std::move(sessionId))
    { }

    // True while the owner lives and its current session id equals the guarded one.
    bool isCurrent() const
    {
        Owner* owner = m_owner.data();
        return owner && (owner->*m_currentId)() == m_sessionId;
    }

    // The owner while the session is current, else null.
    Owner* owner() const { return isCurrent() ? m_owner.data() : nullptr; }
    const Id& sessionId() const noexcept { return m_sessionId; }

private:
    QPointer<Owner> m_owner;
    CurrentId m_currentId;
    Id m_sessionId;
};

template<typename Owner, typename Read>
SessionGuard(Owner*, Read (Owner::*)() const) -> SessionGuard<Owner, Read>;
template<typename Owner, typename Read, typename Given>
SessionGuard(Owner*, Read (Owner::*)() const, Given) -> SessionGuard<Owner, Read>;

} // namespace velliper
