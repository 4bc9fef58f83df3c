#include "HttpRequest.h"

#include "HttpHeaders.h"

namespace AurenMediaBackend::HttpProtocol {

HttpRequest::HttpRequest(QByteArray requestTarget, QByteArrayView host)
    : target(std::move(requestTarget))
{
    headers.append({QByteArrayLiteral("Host"), host.toByteArray()});
}

void HttpRequest::setHeader(QByteArrayView name, QByteArrayView value)
{
    for (auto &header : headers) {
        if (HttpHeaders::namesEqual(header.first, name)) {
            header.second = value.toByteArray();
            return;
        }
    }
    headers.append({name.toByteArray(), value.toByteArray()});
}

void HttpRequest::clearHeaders()
{
    headers.clear();
}

QByteArray HttpRequest::toByteArray() const
{
    QByteArray head;
    head.reserve(target.size() + 256);
    head += "GET ";
    head += target;
    head += " HTTP/1.1\r\n";
    for (const auto &[name, value] : headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

} // namespace AurenMediaBackend::HttpProtocol
