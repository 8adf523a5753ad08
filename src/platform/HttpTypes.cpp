/*
 * Gives requests and responses header access that ignores letter case, and joins a relative path
 * to a base URL.
 */
#include "platform/HttpTypes.h"

namespace velliper {

namespace {

std::optional<QString> findHeader(const HttpHeaderList& headers, const QString& name)
{
    // With repeated headers the first one wins.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> HttpRequest::header(const QString& name) const
{
    return findHeader(headers, name);
}

void HttpRequest::setHeader(const QString& name, const QString& value)
{
    // Removes every spelling and repetition of the name first, so exactly one remains, at the end
    // of the list.
    removeHeader(name);
    headers.append({name, value});
}

void HttpRequest::removeHeader(const QString& name)
{
    headers.removeIf([&name](const QPair<QString, QString>& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

std::optional<QString> HttpResponse::header(const QString& name) const
{
    return findHeader(headers, name);
}

QUrl urlByAppendingPath(const QUrl& base, const QString& relativePath)
{
    QUrl url = base;
    // Read in encoded form so that an escaped slash (%2F) does not turn into a separator. "/v1"
    // with "//users" gives "/v1/users", and the base's query is kept.
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    QString tail = relativePath;
    while (tail.startsWith(u'/'))
        tail.remove(0, 1);
    url.setPath(path + tail, QUrl::TolerantMode);
    return url;
}

} // namespace velliper
