/*
 * Small helpers for the client tests: they inspect recorded requests, wait for a condition and
 * capture an exception for later checks.
 */
#include "account/AccountAPIClientTestSupport.h"

#include <QJsonDocument>

#include <chrono>
#include <thread>

namespace velliper::test {

bool hasHeader(const StandInRequest& request, const QByteArray& name)
{
    for (const auto& [header, value] : request.headers) {
        if (header.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QJsonObject bodyObject(const StandInRequest& request)
{
    // A body that is empty or not a JSON object gives an empty object, not an error.
    return QJsonDocument::fromJson(request.body).object();
}

bool pollUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so it is checked at least once even with a timeout
    // of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::exception_ptr thrownBy(const std::function<void()>& body)
{
    try {
        body();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace velliper::test
