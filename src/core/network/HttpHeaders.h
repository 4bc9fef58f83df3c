#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace AurenMediaBackend {

// The header fields of one HTTP response, in arrival order. Names compare
// ignoring ASCII case and keep the spelling they arrived with. A field whose
// name is not an RFC 9110 token, or whose value holds control bytes, is
// refused, so nothing a hostile server sends can smuggle a line break into
// what the engine reads back. Qt 6.4 has no header container of its own.
class AUREN_EXPORT HttpHeaders
{
public:
    // Adds the field after all others; false (and nothing added) when the
    // name or the value is not valid.
    bool append(QByteArrayView name, QByteArrayView value);

    bool contains(QByteArrayView name) const;
    // The value of the first field called `name`, else `defaultValue`.
    QByteArrayView value(QByteArrayView name, QByteArrayView defaultValue = {}) const;
    // Every value of fields called `name`, in arrival order.
    QList<QByteArray> values(QByteArrayView name) const;

    qsizetype size() const { return fields.size(); }
    bool isEmpty() const { return fields.isEmpty(); }
    QByteArrayView nameAt(qsizetype i) const { return fields.at(i).name; }
    QByteArrayView valueAt(qsizetype i) const { return fields.at(i).value; }

    static bool isValidName(QByteArrayView name);
    static bool isValidValue(QByteArrayView value);
    // Equal ignoring the case of ASCII letters only (no Latin-1 folding).
    static bool namesEqual(QByteArrayView a, QByteArrayView b);

private:
    struct Field {
        QByteArray name;
        QByteArray value;
    };
    QList<Field> fields;
};

} // namespace AurenMediaBackend
