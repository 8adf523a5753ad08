#pragma once

#include "foundation/Background.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace velliper {

// Writes of a store handed to the background pool, so that the caller need not wait for the
// disk, while every reader can still see them: wait() returns once every write handed over before
// it has run. Posted writes run one at a time, in the order they were posted.
//
// Thread-safe. Never wait() inside a posted write. A write that throws is reported as an escaped
// error; the ones behind it still run. The pool work holds only this object's shared
// state; the writes must keep alive what they capture, or their owner must wait() before it
// goes.
class BackgroundWrites
{
public:
    BackgroundWrites();

    void post(std::function<void()> write);
    void wait();

    // `co_await writes.after(write)`: posts the write as post() does and resumes the awaiting
    // coroutine on its own thread, which must run an event loop, with what the write returned or
    // its exception. Pass a named write (g++ 12 destroys a capturing lambda written inside a
    // co_await expression twice).
    template<typename F>
    auto after(const F& write)
    {
        using T = std::invoke_result_t<const F&>;
        return detail::BackgroundAwaiter<T>(
            [write](std::stop_token) -> T { return write(); }, {},
            [this](std::function<void()> job) { post(std::move(job)); });
    }

private:
    using Ticket = std::shared_ptr<void>;
    // Counts one write until the ticket's last copy goes.
    Ticket begin();

    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace velliper
