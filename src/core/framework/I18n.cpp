#include "I18n.h"

#include <libintl.h>

#include <mutex>

namespace AurenMediaBackend::I18n {

QString translate(const char *english)
{
    // gettext answers the empty message id with the catalogue's header.
    if (!english || !*english)
        return QString();
    static std::once_flag bound;
    std::call_once(bound, [] {
        // AUREN_LOCALEDIR points at catalogues outside the installation
        // prefix (a build tree, a test); read once, as gettext binds once.
        const QByteArray dir = qgetenv("AUREN_LOCALEDIR");
        bindtextdomain(AUREN_GETTEXT_DOMAIN, dir.isEmpty() ? AUREN_LOCALEDIR : dir.constData());
        bind_textdomain_codeset(AUREN_GETTEXT_DOMAIN, "UTF-8");
    });
    return QString::fromUtf8(dgettext(AUREN_GETTEXT_DOMAIN, english));
}

QString fill(const QString &text, const QStringList &args)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1).isDigit()) {
            qsizetype j = i + 1;
            int n = 0;
            while (j < text.size() && text.at(j).isDigit() && n < 100)
                n = n * 10 + text.at(j++).digitValue();
            if (n >= 1 && n <= args.size()) {
                out += args.at(n - 1);
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace AurenMediaBackend::I18n
