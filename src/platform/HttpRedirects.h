#pragma once

#include "platform/HttpTypes.h"

#include <QUrl>

#include <optional>

namespace velliper {

// How the transport follows a redirect, hop by hop, as browsers do.

bool isSupportedHttpScheme(const QUrl& url); // http or https
bool isSameOrigin(const QUrl& a, const QUrl& b); // scheme, host and port (default ports filled in)
bool isRedirectStatus(long status);

// The request of the next hop: 303 (and 301/302 after a POST) turns into a body-less GET, and
// the Authorization header stays with its origin.
HttpRequest redirectedRequest(const HttpRequest& previous, const QUrl& target, long status);

// The URL error code when the next hop must not be followed.
std::optional<qint64> refusedRedirect(const HttpRequest& previous, const HttpRequest& next);

} // namespace velliper
