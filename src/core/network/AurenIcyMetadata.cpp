/*
 * Keeps the title, URL and extra fields of an ICY stream as a value type whose copies share one
 * reference-counted data block. The default constructor allocates a block at once, so the getters
 * can dereference d without a null check.
 */
#include "AurenIcyMetadata.h"

class AurenIcyMetadataPrivate : public QSharedData
{
public:
    QString streamTitle;
    QString streamUrl;
    QHash<QString, QString> customFields;
};

AurenIcyMetadata::AurenIcyMetadata()
    : d(new AurenIcyMetadataPrivate)
{
}

AurenIcyMetadata::AurenIcyMetadata(const AurenIcyMetadata &other) = default;
AurenIcyMetadata &AurenIcyMetadata::operator=(const AurenIcyMetadata &other) = default;
AurenIcyMetadata::~AurenIcyMetadata() = default;

QString AurenIcyMetadata::streamTitle() const
{
    return d->streamTitle;
}

void AurenIcyMetadata::setStreamTitle(const QString &title)
{
    d->streamTitle = title;
}

QString AurenIcyMetadata::streamUrl() const
{
    return d->streamUrl;
}

void AurenIcyMetadata::setStreamUrl(const QString &url)
{
    d->streamUrl = url;
}

QHash<QString, QString> AurenIcyMetadata::customFields() const
{
    return d->customFields;
}

void AurenIcyMetadata::setCustomFields(const QHash<QString, QString> &fields)
{
    d->customFields = fields;
}

// An entry in the custom fields makes the object non-null, even if its value is an empty string.
bool AurenIcyMetadata::isNull() const
{
    return d->streamTitle.isEmpty() && d->streamUrl.isEmpty() && d->customFields.isEmpty();
}

// Swaps in a fresh block instead of emptying the current one, so other objects sharing the old
// block keep their values.
void AurenIcyMetadata::clear()
{
    d = new AurenIcyMetadataPrivate;
}

bool AurenIcyMetadata::operator==(const AurenIcyMetadata &other) const
{
    // QHash equality already ignores insertion order.
    return d == other.d
        || (d->streamTitle == other.d->streamTitle && d->streamUrl == other.d->streamUrl
            && d->customFields == other.d->customFields);
}

bool AurenIcyMetadata::operator!=(const AurenIcyMetadata &other) const
{
    return !(*this == other);
}
