#pragma once

#include <functional>
#include <memory>

namespace velliper {

// Writes of a store handed to the background pool, so that the caller need not wait for the
// disk, while every reader can still see them: wait() returns once every write handed over before
// it has run. Posted writes run one at a time, in the order they were posted. A ticket counts a
// write that runs somewhere else (in another store's writes) the same way until it is dropped.
//
// Thread-safe. Never wait() inside a posted write. A write that throws is reported as an escaped
// error; the ones behind it still run. The pool work holds only this object's shared
// state; the writes must keep alive what they capture, or their owner must wait() before it
// goes.
class BackgroundWrites
{
public:
    using Ticket = std::shared_ptr<void>;

    BackgroundWrites();

    // Counts one write until the ticket's last copy goes.
    Ticket begin();
    void post(std::function<void()> write);
    void wait();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace velliper
