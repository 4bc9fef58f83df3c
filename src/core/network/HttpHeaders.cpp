#include "HttpHeaders.h"

namespace AurenMediaBackend {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

} // namespace

bool HttpHeaders::isValidName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool HttpHeaders::isValidValue(QByteArrayView value)
{
    // Visible ASCII, blanks and tabs, and any byte from 0x80 on (obs-text).
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t')
            return false;
        if (byte == 0x7f)
            return false;
    }
    return true;
}

bool HttpHeaders::namesEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool HttpHeaders::append(QByteArrayView name, QByteArrayView value)
{
    if (!isValidName(name) || !isValidValue(value))
        return false;
    fields.append(Field{name.toByteArray(), value.toByteArray()});
    return true;
}

bool HttpHeaders::contains(QByteArrayView name) const
{
    for (const Field &field : fields) {
        if (namesEqual(name, field.name))
            return true;
    }
    return false;
}

QByteArrayView HttpHeaders::value(QByteArrayView name, QByteArrayView defaultValue) const
{
    for (const Field &field : fields) {
        if (namesEqual(name, field.name))
            return field.value;
    }
    return defaultValue;
}

QList<QByteArray> HttpHeaders::values(QByteArrayView name) const
{
    QList<QByteArray> found;
    for (const Field &field : fields) {
        if (namesEqual(name, field.name))
            found.append(field.value);
    }
    return found;
}

} // namespace AurenMediaBackend
