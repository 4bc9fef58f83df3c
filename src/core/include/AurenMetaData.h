#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QSharedDataPointer>
#include <QString>
#include <QVariantMap>

#include <initializer_list>

class AurenMetaDataPrivate;

/// The tags of the track being heard: what the container and the audio
/// stream carry (ID3v2, Vorbis comments, MP4 atoms, APE), the embedded cover
/// as its encoded bytes, and for internet radio the station's ICY headers
/// ("icy-name", "icy-genre", "icy-url").
///
/// Every named field is read from the raw map, whose keys are FFmpeg's
/// lower-case tag names ("title", "album_artist", "track", ...); a field the
/// source does not carry is empty (0 for the numbers). Implicitly shared:
/// copies share one record, so the value is cheap to pass through signals.
class AUREN_EXPORT AurenMetaData
{
    Q_GADGET
    Q_CLASSINFO("QML.Element", "aurenMetaData")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString artist READ artist CONSTANT)
    Q_PROPERTY(QString album READ album CONSTANT)
    Q_PROPERTY(QString albumArtist READ albumArtist CONSTANT)
    Q_PROPERTY(int trackNumber READ trackNumber CONSTANT)
    Q_PROPERTY(int discNumber READ discNumber CONSTANT)
    Q_PROPERTY(QString date READ date CONSTANT)
    Q_PROPERTY(QString genre READ genre CONSTANT)
    Q_PROPERTY(QString comment READ comment CONSTANT)
    Q_PROPERTY(QByteArray cover READ cover CONSTANT)
    Q_PROPERTY(QString coverMimeType READ coverMimeType CONSTANT)
    Q_PROPERTY(QVariantMap values READ values CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty CONSTANT)

public:
    /// No tags and no cover.
    AurenMetaData();
    /// Tags from `values` (keys are lower-cased; values are strings) and the
    /// cover's encoded bytes with their MIME type ("image/png"; empty when unknown).
    AurenMetaData(const QVariantMap &values, const QByteArray &cover, const QString &coverMimeType);
    /// Shares the other value's data.
    AurenMetaData(const AurenMetaData &other);
    /// Shares the other value's data.
    AurenMetaData &operator=(const AurenMetaData &other);
    ~AurenMetaData();

    /// The track's title ("title").
    QString title() const;
    /// The performer ("artist").
    QString artist() const;
    /// The album ("album").
    QString album() const;
    /// The album's artist ("album_artist", "albumartist").
    QString albumArtist() const;
    /// The track's number on its disc ("track", "tracknumber"; "3/12" gives 3); 0 when unknown.
    int trackNumber() const;
    /// The disc's number in its set ("disc", "discnumber"); 0 when unknown.
    int discNumber() const;
    /// The date as tagged ("date", "year"), such as "2024" or "2024-05-01".
    QString date() const;
    /// The genre ("genre"; for radio "icy-genre").
    QString genre() const;
    /// The comment ("comment", "description").
    QString comment() const;
    /// The embedded cover as stored in the file (JPEG, PNG...); empty when none.
    QByteArray cover() const;
    /// The cover's MIME type, such as "image/jpeg"; empty without a cover or when unknown.
    QString coverMimeType() const;
    /// Every tag by its lower-case key, values as strings.
    QVariantMap values() const;
    /// The value of one tag (any case of `key`); empty when absent.
    QString value(const QString &key) const;

    /// No tag and no cover.
    bool isEmpty() const;
    /// This value with `other`'s tags added where this one has none of that key
    /// (the cover too, when this one has none).
    AurenMetaData mergedWith(const AurenMetaData &other) const;

    /// Equal when tags, cover and its type are equal.
    bool operator==(const AurenMetaData &other) const;
    /// The opposite of operator==().
    bool operator!=(const AurenMetaData &other) const;

private:
    QString firstOf(std::initializer_list<const char *> keys) const;
    int numberOf(std::initializer_list<const char *> keys) const;

    QSharedDataPointer<AurenMetaDataPrivate> d;
};

Q_DECLARE_METATYPE(AurenMetaData)
