/*
 * Splits a tag's attribute text in one pass into name and value views, kept in the order they
 * appear, which value() then searches linearly. Parsing stops quietly at a remainder without an
 * equals sign.
 */
#include "HlsAttributeList.h"

namespace AurenMediaBackend {

HlsAttributeList::HlsAttributeList(QByteArrayView text)
{
    while (!text.isEmpty()) {
        const qsizetype equals = text.indexOf('=');
        if (equals < 0)
            return;
        const QByteArrayView name = text.first(equals).trimmed();
        text = text.sliced(equals + 1);
        QByteArrayView value;
        if (text.startsWith('"')) {
            text = text.sliced(1);
            const qsizetype quote = text.indexOf('"');
            value = quote < 0 ? text : text.first(quote);
            text = quote < 0 ? QByteArrayView() : text.sliced(quote + 1);
            // The comma is sought only after the closing quote, so URI="a,b",IV=0x1 gives a,b and
            // then 0x1. Text between quote and comma is dropped.
            const qsizetype comma = text.indexOf(',');
            text = comma < 0 ? QByteArrayView() : text.sliced(comma + 1);
        } else {
            const qsizetype comma = text.indexOf(',');
            value = (comma < 0 ? text : text.first(comma)).trimmed();
            text = comma < 0 ? QByteArrayView() : text.sliced(comma + 1);
        }
        attributes.emplace_back(name, value);
    }
}

QByteArrayView HlsAttributeList::value(QByteArrayView name) const
{
    for (const auto &[key, value] : attributes) {
        if (key == name)
            return value;
    }
    return {};
}

} // namespace AurenMediaBackend
