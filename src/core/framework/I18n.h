#pragma once

#include "aurenmediabackend_export.h"

#include <QString>
#include <QStringList>

#include <concepts>
#include <type_traits>

// Translated user-visible texts, looked up by their English text in the
// gettext domain "aurenmediabackend"; the English text is used when no
// catalogue has the message. "%1", "%2", ... are then filled in order in a
// single pass, so an argument that itself contains "%2" is left alone.
// Catalogues are read from the installation's locale directory, or from the
// directory named by AUREN_LOCALEDIR when it is set at the first lookup.
namespace AurenMediaBackend::I18n {

AUREN_EXPORT QString translate(const char *english);
AUREN_EXPORT QString fill(const QString &text, const QStringList &args);

inline QString toArg(const QString &s) { return s; }
inline QString toArg(const char *s) { return QString::fromUtf8(s); }
template<std::integral T>
QString toArg(T v) { return QString::number(v); }

} // namespace AurenMediaBackend::I18n

// i18n("Cannot open %1", path): the one entry point the sources use, so that
// xgettext (--keyword=i18n) finds every message.
inline QString i18n(const char *english)
{
    return AurenMediaBackend::I18n::translate(english);
}

template<typename... Args>
QString i18n(const char *english, const Args &...args)
{
    return AurenMediaBackend::I18n::fill(AurenMediaBackend::I18n::translate(english),
                                         QStringList{AurenMediaBackend::I18n::toArg(args)...});
}
