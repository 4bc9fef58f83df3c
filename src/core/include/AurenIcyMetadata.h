#pragma once

#include "aurenmediabackend_export.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedDataPointer>
#include <QString>

class AurenIcyMetadataPrivate;

/// The content of one in-band metadata block of an internet radio stream: the
/// now-playing title, the station's URL and every other field by key.
/// Implicitly shared: copies share one record until one of them is modified,
/// so the value is cheap to pass through queued signals.
class AUREN_EXPORT AurenIcyMetadata
{
    Q_GADGET
    Q_CLASSINFO("QML.Element", "aurenIcyMetadata")
    Q_PROPERTY(QString streamTitle READ streamTitle WRITE setStreamTitle)
    Q_PROPERTY(QString streamUrl READ streamUrl WRITE setStreamUrl)
    Q_PROPERTY(QHash<QString, QString> customFields READ customFields WRITE setCustomFields)
    Q_PROPERTY(bool isNull READ isNull)

public:
    AurenIcyMetadata();
    /// Shares the other value's data (implicitly shared: cheap).
    AurenIcyMetadata(const AurenIcyMetadata &other);
    /// Shares the other value's data.
    AurenIcyMetadata &operator=(const AurenIcyMetadata &other);
    ~AurenIcyMetadata();

    /// The now-playing title (StreamTitle), often "Artist - Title".
    QString streamTitle() const;
    /// Sets the now-playing title.
    void setStreamTitle(const QString &title);
    /// The station's URL (StreamUrl).
    QString streamUrl() const;
    /// Sets the station's URL.
    void setStreamUrl(const QString &url);
    /// Every other field of the block, by key.
    QHash<QString, QString> customFields() const;
    /// Replaces the other fields.
    void setCustomFields(const QHash<QString, QString> &fields);

    /// True when title, URL and custom fields are all empty.
    bool isNull() const;
    /// Empties title, URL and custom fields.
    void clear();

    /// Equal when every field is equal.
    bool operator==(const AurenIcyMetadata &other) const;
    /// The opposite of operator==().
    bool operator!=(const AurenIcyMetadata &other) const;

private:
    QSharedDataPointer<AurenIcyMetadataPrivate> d;
};

Q_DECLARE_METATYPE(AurenIcyMetadata)
