/*
 * Holds tags and cover art in a reference-counted private object. The constructor brings keys to
 * lower case and values to strings, and the lookups rely on that. The tag accessors go through
 * firstOf() or numberOf(), which try several spellings of a tag in order, so that sources naming
 * their tags differently read alike. mergedWith() fills the gaps of one set from another.
 */
#include "AurenMetaData.h"

class AurenMetaDataPrivate : public QSharedData
{
public:
    QVariantMap values; // keys lower-cased
    QByteArray cover;
    QString coverMimeType;
};

AurenMetaData::AurenMetaData()
    : d(new AurenMetaDataPrivate)
{
}

AurenMetaData::AurenMetaData(const QVariantMap &values, const QByteArray &cover, const QString &coverMimeType)
    : d(new AurenMetaDataPrivate)
{
    // The map iterates in ascending key order, so of two keys that differ only in case the later
    // one wins: "title" replaces "Title".
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        d->values.insert(it.key().toLower(), it.value().toString());
    d->cover = cover;
    // A type without a cover is dropped, so it cannot make two coverless sets compare unequal.
    d->coverMimeType = cover.isEmpty() ? QString() : coverMimeType;
}

// Defaulted here, where AurenMetaDataPrivate is a complete type, because dropping the last
// reference has to delete it.
AurenMetaData::AurenMetaData(const AurenMetaData &other) = default;
AurenMetaData &AurenMetaData::operator=(const AurenMetaData &other) = default;
AurenMetaData::~AurenMetaData() = default;

QString AurenMetaData::title() const
{
    return firstOf({"title"});
}

QString AurenMetaData::artist() const
{
    return firstOf({"artist"});
}

QString AurenMetaData::album() const
{
    return firstOf({"album"});
}

QString AurenMetaData::albumArtist() const
{
    return firstOf({"album_artist", "albumartist", "album artist"});
}

int AurenMetaData::trackNumber() const
{
    return numberOf({"track", "tracknumber"});
}

int AurenMetaData::discNumber() const
{
    return numberOf({"disc", "discnumber"});
}

QString AurenMetaData::date() const
{
    return firstOf({"date", "year"});
}

QString AurenMetaData::genre() const
{
    return firstOf({"genre", "icy-genre"});
}

QString AurenMetaData::comment() const
{
    return firstOf({"comment", "description"});
}

QByteArray AurenMetaData::cover() const
{
    return d->cover;
}

QString AurenMetaData::coverMimeType() const
{
    return d->coverMimeType;
}

QVariantMap AurenMetaData::values() const
{
    return d->values;
}

QString AurenMetaData::value(const QString &key) const
{
    return d->values.value(key.toLower()).toString();
}

bool AurenMetaData::isEmpty() const
{
    return d->values.isEmpty() && d->cover.isEmpty();
}

AurenMetaData AurenMetaData::mergedWith(const AurenMetaData &other) const
{
    AurenMetaData merged = *this;
    for (auto it = other.d->values.cbegin(); it != other.d->values.cend(); ++it) {
        // Presence decides, not content: a key held with an empty value still keeps the other
        // set's value out.
        if (!merged.d->values.contains(it.key()))
            merged.d->values.insert(it.key(), it.value());
    }
    if (merged.d->cover.isEmpty() && !other.d->cover.isEmpty()) {
        // Cover and type are taken together, so the type describes the picture it came with.
        merged.d->cover = other.d->cover;
        merged.d->coverMimeType = other.d->coverMimeType;
    }
    return merged;
}

bool AurenMetaData::operator==(const AurenMetaData &other) const
{
    return d == other.d
        || (d->values == other.d->values && d->cover == other.d->cover && d->coverMimeType == other.d->coverMimeType);
}

bool AurenMetaData::operator!=(const AurenMetaData &other) const
{
    return !(*this == other);
}

QString AurenMetaData::firstOf(std::initializer_list<const char *> keys) const
{
    for (const char *key : keys) {
        // A value of blanks counts as missing, so the next spelling gets its turn.
        const QString found = d->values.value(QLatin1String(key)).toString().trimmed();
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// "3/12" and "03" both give 3; anything else that is no positive number gives 0.
int AurenMetaData::numberOf(std::initializer_list<const char *> keys) const
{
    const QString text = firstOf(keys);
    // Only the first non-empty spelling is parsed: with "track" set to "A1" the result is 0, even
    // if "tracknumber" holds 5.
    const int number = text.section(QLatin1Char('/'), 0, 0).trimmed().toInt();
    return number > 0 ? number : 0;
}
