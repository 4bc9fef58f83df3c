#pragma once

#include <QByteArrayView>

#include <utility>
#include <vector>

namespace AurenMediaBackend {

// The NAME=VALUE,NAME="quoted, value" list of an HLS tag. Views into the
// tag's line: the list must not outlive it. Quoted values come without their
// quotes; an unterminated quote runs to the end of the line.
class HlsAttributeList
{
public:
    explicit HlsAttributeList(QByteArrayView text);

    // The value of the first attribute called `name`, empty when absent.
    QByteArrayView value(QByteArrayView name) const;

private:
    std::vector<std::pair<QByteArrayView, QByteArrayView>> attributes;
};

} // namespace AurenMediaBackend
