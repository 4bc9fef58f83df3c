#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace AurenMediaBackend::HttpProtocol {

// The one request head the client sends: "GET <target> HTTP/1.1" and the
// header fields in the order they were first set.
class AUREN_EXPORT HttpRequest
{
public:
    // The first header is "Host" with `host`.
    HttpRequest(QByteArray target, QByteArrayView host);

    // Replaces the value of a field of that name (ASCII case ignored) where it
    // stands, keeping the name as first given; appends a new field otherwise.
    void setHeader(QByteArrayView name, QByteArrayView value);
    // Removes every field, "Host" included.
    void clearHeaders();

    QByteArray toByteArray() const;

    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
};

} // namespace AurenMediaBackend::HttpProtocol
