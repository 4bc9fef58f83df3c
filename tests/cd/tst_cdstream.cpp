// CdStream: a CD track as a WAV file, header and sectors, on disc images.
// Reads against the image's own bytes, across cache fills and seeks; stop
// requests; every error text, from hostile CUE sheets and odd URLs too; a
// BIN cut short under a playing track.
#include "CdImage.h"
#include "CdReadHook.h"
#include "LogWatch.h"
#include "cd/CdDisc.h"
#include "cd/CdStream.h"
#include "cd/CdUrl.h"
#include "streams/BufferProgress.h"
#include "streams/StreamFactory.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace AurenMediaBackend;
using namespace Qt::StringLiterals;

namespace {

constexpr int kFill = CdDisc::kMaxSectorsPerRead * CdDisc::kSectorBytes; // one cache fill, 58800 bytes

// The bytes go through a raw pointer that need not be aligned, which qFromLittleEndian allows.
// There is no bounds check, so `at` + 4 must lie within the array; the callers compare the size
// first or pass a complete header.
quint32 le32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 le16(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// The stream of one URL with spies on what it reports.
struct Started
{
    // The spies are connected in the initialiser list, before the body calls start(). Signals sent
    // from inside start() are therefore counted, and the tests can check them straight away
    // without running an event loop.
    explicit Started(const QUrl &url)
        : errors(&stream, &Stream::errorOccurred)
        , seekable(&stream, &Stream::seekableChanged)
        , buffered(&stream, &Stream::streamBuffered)
    {
        stream.setUrl(url);
        stream.start();
    }

    // Reads `bytes` bytes (or to the end) in reads of `chunk`.
    QByteArray readAll(qint64 bytes = -1, int chunk = 65536)
    {
        QByteArray out;
        std::vector<char> buffer(static_cast<std::size_t>(chunk));
        // Ends on the first read that returns 0 or less, so the end of the track (0) and a refused
        // or failed read (-1) look alike here. Callers tell them apart by the size of the result
        // or by the error spy. A short but positive read just goes round again.
        while (bytes < 0 || out.size() < bytes) {
            // The last request is cut to what is still wanted: 100000 bytes in chunks of 30000
            // become three reads of 30000 and one of 10000. The stream is thus never moved past
            // the requested count, which the position checks rely on.
            const int want = bytes < 0 ? chunk : int(std::min<qint64>(chunk, bytes - out.size()));
            // The empty stop token can never be triggered, so these reads run until the span is
            // full, the track ends or an error occurs.
            const int n = stream.read(std::span<char>(buffer).first(std::size_t(want)), {});
            if (n <= 0)
                break;
            out.append(buffer.data(), n);
        }
        return out;
    }

    // Must stay declared before the spies: members are constructed in this order, and each spy
    // connects to the stream in its constructor. Destruction runs the other way, so the spies go
    // first.
    CdStream stream;
    QSignalSpy errors;
    QSignalSpy seekable;
    QSignalSpy buffered;
};

} // namespace

class TestCdStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Set again for every test because Qt Test drops the pattern when a test function ends. Any
    // warning now fails the test unless it was announced beforehand with ignoreMessage().
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }
    // Runs after a failed check as well, which returns from the test early. A hook left installed
    // would otherwise hold references to locals of a function that is gone.
    void cleanup() { CdReadHook::reset(); }

    void factory_routesAudiocdToCdStream();
    void makeWavHeader_fields();
    void start_track_sizeHeaderAndReadySignals();
    void read_wholeTrack_equalsImage_data();
    void read_wholeTrack_equalsImage();
    void seek_thenRead_deliversFromThere_data();
    void seek_thenRead_deliversFromThere();
    void seek_beyondEnd_clampsToSize_thenEnd();
    void read_stopRequested_endsAtCacheBoundary();
    void stop_endsReadsAndSeeks_startAgainWorks();

    void hostileSheet_playableTrack_deliversTheImagesBytes_data();
    void hostileSheet_playableTrack_deliversTheImagesBytes();
    void start_failure_reportsOnce_data();
    void start_failure_reportsOnce();
    void read_binCutShort_failsEverySize_invalidatesDisc_nextStartReacquires();

private:
    // A CUE sheet of the given body over a copy of the audio image's BIN
    // (or over none); returns its path.
    QString writeSheet(const QString &name, const QStringList &body, bool withBin = true);

    // Shared by all tests and removed with the object. QFile::copy() does not overwrite, so each
    // sheet written here needs a name of its own.
    QTemporaryDir m_dir;
    CdImage::Image m_image;
    CdImage::Image m_mixed;
};

void TestCdStream::initTestCase()
{
    // Track 2 is 1000 sectors: 40 cache fills and a part one.
    m_image = CdImage::build(m_dir.path(), u"audio"_s, {{80}, {1000}, {60}});
    QVERIFY(m_image.isValid());
    // A data track followed by an audio track, for the cases where the two kinds share a disc.
    m_mixed = CdImage::build(m_dir.path(), u"mixed"_s, {{50, false}, {40}});
    QVERIFY(m_mixed.isValid());
}

QString TestCdStream::writeSheet(const QString &name, const QStringList &body, bool withBin)
{
    // The copy takes the sheet's own name, since the FILE line below refers to that name. With
    // `withBin` false the sheet is still written and points at a BIN that does not exist.
    if (withBin)
        QFile::copy(m_image.bin, m_dir.filePath(name + u".bin"_s));
    return CdImage::writeCue(m_dir.path(), name, QStringList{u"FILE \"%1.bin\" BINARY"_s.arg(name)} + body);
}

void TestCdStream::factory_routesAudiocdToCdStream()
{
    const std::shared_ptr<Stream> stream = StreamFactory::createStream(CdUrl::makeTrackUrl(1, m_image.cue));
    QVERIFY(dynamic_cast<CdStream *>(stream.get()));
    // The shared_ptr owns the stream; a QObject parent would be a second owner and delete it
    // again.
    QVERIFY(!stream->parent());
    QVERIFY(stream->isSeekable());
    // The length comes from the disc, which is first opened by start(); until then the size is -1,
    // while isSeekable() already answers true.
    QCOMPARE(stream->size(), -1);
}

void TestCdStream::makeWavHeader_fields()
{
    // 2352000 is the PCM length of a track of 1000 sectors, 1000 * 2352 bytes.
    const CdStream::WavHeader raw = CdStream::makeWavHeader(2352000);
    const QByteArray header(raw.data(), int(raw.size()));
    QCOMPARE(header.size(), 44);
    QCOMPARE(header.mid(0, 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes: 2352000 + 44 - 8 = 2352036.
    QCOMPARE(le32(header, 4), 2352036u);
    QCOMPARE(header.mid(8, 8), "WAVEfmt ");
    QCOMPARE(le32(header, 16), 16u);
    QCOMPARE(le16(header, 20), 1);
    QCOMPARE(le16(header, 22), 2);
    QCOMPARE(le32(header, 24), 44100u);
    // Bytes per second: 44100 frames of 2 channels with 2 bytes each make 176400. The block size
    // below is one such frame, 4 bytes.
    QCOMPARE(le32(header, 28), 176400u);
    QCOMPARE(le16(header, 32), 4);
    QCOMPARE(le16(header, 34), 16);
    QCOMPARE(header.mid(36, 4), "data");
    QCOMPARE(le32(header, 40), 2352000u);
}

void TestCdStream::start_track_sizeHeaderAndReadySignals()
{
    Started s(CdUrl::makeTrackUrl(2, m_image.cue));
    QCOMPARE(s.errors.size(), 0);
    // 44 header bytes plus 1000 * 2352 bytes of samples.
    QCOMPARE(s.stream.size(), 2352044);
    QCOMPARE(s.stream.position(), 0);
    QCOMPARE(s.seekable.size(), 1);
    QCOMPARE(s.seekable.first().first().toBool(), true);
    // The track counts as fully buffered as soon as start() returns: one streamBuffered signal,
    // and a progress of 1.0 before a byte has been read.
    QCOMPARE(s.buffered.size(), 1);
    QCOMPARE(s.stream.bufferProgress()->progress(), 1.0);

    // 100 bytes: the header, then the first 56 bytes of the track.
    const QByteArray first = s.readAll(100, 100);
    QCOMPARE(first.size(), 100);
    const CdStream::WavHeader header = CdStream::makeWavHeader(2352000);
    QCOMPARE(first.left(44), QByteArray(header.data(), 44));
    QCOMPARE(first.mid(44), m_image.trackBytes(2).left(56));
    QCOMPARE(s.stream.position(), 100);
}

void TestCdStream::read_wholeTrack_equalsImage_data()
{
    // A negative number picks the mixed image and its absolute value the track, so -2 means track
    // 2 of the disc that begins with data.
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("chunk");
    // 65536 is more than the 58800 bytes of one fill, so a read has to join bytes from two fills.
    QTest::newRow("64 KiB reads, two fills each") << 2 << 65536;
    // 7001 divides neither a sector nor a fill and is odd, so reads begin and end in the middle of
    // samples.
    QTest::newRow("odd small reads") << 2 << 7001;
    // More than the 2352044 bytes of the whole stream, so a single call has to loop over all fills
    // and return short at the end.
    QTest::newRow("one read for everything") << 2 << 3000000;
    QTest::newRow("last track") << 3 << 65536;
    QTest::newRow("audio after data") << -2 << 65536;
}

void TestCdStream::read_wholeTrack_equalsImage()
{
    QFETCH(int, track);
    QFETCH(int, chunk);
    const CdImage::Image &image = track < 0 ? m_mixed : m_image;
    track = std::abs(track);
    Started s(CdUrl::makeTrackUrl(track, image.cue));
    const QByteArray all = s.readAll(-1, chunk);
    const QByteArray pcm = image.trackBytes(track);
    QCOMPARE(all.size(), pcm.size() + 44);
    QVERIFY(all.mid(44) == pcm);
    QCOMPARE(le32(all, 40), quint32(pcm.size()));
    QCOMPARE(s.stream.position(), s.stream.size());
    std::vector<char> more(100);
    // At the end a read gives 0, not -1, and reports no error; a caller tells the end of a track
    // from a failure by this.
    QCOMPARE(s.stream.read(more, {}), 0);
    QCOMPARE(s.errors.size(), 0);
}

void TestCdStream::seek_thenRead_deliversFromThere_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::newRow("start") << qint64(0);
    // The last byte of the header, so a single read has to join header and samples.
    QTest::newRow("inside the header") << qint64(43);
    QTest::newRow("first sample") << qint64(44);
    // Byte 1001 of the track's sector 7: an odd offset, inside a sector and inside a sample.
    QTest::newRow("mid sector") << qint64(44 + 2352 * 7 + 1001);
    // Sample byte 58799, the last of sector 24; the next row starts at 58800, the first byte of
    // sector 25. Together they catch an error of one in the mapping from offset to sector.
    QTest::newRow("last byte of a fill") << qint64(44 + kFill - 1);
    QTest::newRow("first byte of the next fill") << qint64(44 + kFill);
    QTest::newRow("backwards after the end") << qint64(44 + 10);
    // One byte is left here, so both sides of the comparison shrink to that byte.
    QTest::newRow("last byte") << qint64(2352044 - 1);
}

void TestCdStream::seek_thenRead_deliversFromThere()
{
    QFETCH(qint64, offset);
    Started s(CdUrl::makeTrackUrl(2, m_image.cue));
    // Somewhere else first, so the cache holds other sectors.
    QCOMPARE(s.stream.seek(2352044 - 5000), 2352044 - 5000);
    // Reads the tail of the track, from sector 997 on, so that the seek below cannot be served
    // from what the cache holds by then, except in the row that itself aims at the tail.
    QCOMPARE(s.readAll(5000).size(), 5000);

    QCOMPARE(s.stream.seek(offset), offset);
    QCOMPARE(s.stream.position(), offset);
    const CdStream::WavHeader header = CdStream::makeWavHeader(2352000);
    const QByteArray image = QByteArray(header.data(), 44) + m_image.trackBytes(2);
    // 100000 bytes are more than one fill, so the data stays right past the first refill too.
    // mid() and readAll() both stop at the end of the track when less is left.
    QCOMPARE(s.readAll(100000, 30000), image.mid(offset, 100000));
}

void TestCdStream::seek_beyondEnd_clampsToSize_thenEnd()
{
    Started s(CdUrl::makeTrackUrl(2, m_image.cue));
    // Seeking too far is not an error: the returned value is the clamped position, and the stream
    // then stands at its end.
    QCOMPARE(s.stream.seek(s.stream.size() + 1000), s.stream.size());
    std::vector<char> buffer(100);
    QCOMPARE(s.stream.read(buffer, {}), 0);
    // A negative offset is refused, and the position stays where it was.
    QCOMPARE(s.stream.seek(-1), -1);
    QCOMPARE(s.stream.position(), s.stream.size());

    // Before start() the size is unknown, and nothing can seek.
    CdStream idle;
    QCOMPARE(idle.seek(0), -1);
    // Before start() a read gives -1, unlike the 0 at the end of a track.
    QCOMPARE(idle.read(buffer, {}), -1);
}

// The stop request lands while the second fill reads the drive: that fill
// is delivered, no third one starts, and the next read goes on from there.
void TestCdStream::read_stopRequested_endsAtCacheBoundary()
{
    Started s(CdUrl::makeTrackUrl(2, m_image.cue));
    std::stop_source stop;
    // The hook runs while the disc is being read, which places the request inside the second fill
    // without any timing or second thread.
    CdReadHook::onRead([&stop](int read, int) {
        if (read == 2)
            stop.request_stop();
    });
    // Room for the whole stream, so a full buffer cannot be what ends the read.
    std::vector<char> buffer(2352044);
    // The header and two whole fills: 44 + 2 * 58800 = 117644 bytes.
    QCOMPARE(s.stream.read(buffer, stop.get_token()), 44 + 2 * kFill);
    QCOMPARE(s.stream.position(), 44 + 2 * kFill);
    QCOMPARE(CdReadHook::readsPassed(), 2);
    // The token stays triggered, so this read delivers nothing and returns -1. The position must
    // not move, or the remainder compared below would lack bytes.
    QCOMPARE(s.stream.read(buffer, stop.get_token()), -1);

    CdReadHook::onRead({});
    const QByteArray rest = s.readAll();
    // Exactly what follows the two delivered fills: a stopped read neither loses nor repeats
    // samples, and does not count as an error.
    QVERIFY(rest == m_image.trackBytes(2).mid(2 * kFill));
    QCOMPARE(s.errors.size(), 0);
}

void TestCdStream::stop_endsReadsAndSeeks_startAgainWorks()
{
    Started s(CdUrl::makeTrackUrl(1, m_image.cue));
    QCOMPARE(s.readAll(1000).size(), 1000);
    // Kept as a weak pointer, so that the test does not hold the disc open itself; the temporary
    // result of acquire() is gone after this statement.
    std::weak_ptr<CdDisc> disc = CdDisc::acquire(m_image.cue).disc;
    s.stream.stop();
    std::vector<char> buffer(100);
    // After stop() both reading and seeking are refused with -1, yet no error is signalled, as the
    // count at the end confirms.
    QCOMPARE(s.stream.read(buffer, {}), -1);
    QCOMPARE(s.stream.seek(0), -1);
    // The stream let go of the disc.
    QVERIFY(disc.expired());

    s.stream.start();
    // A new start() begins at the header again, although 1000 bytes had been read before the stop.
    QCOMPARE(s.stream.position(), 0);
    QVERIFY(s.readAll().mid(44) == m_image.trackBytes(1));
    QCOMPARE(s.errors.size(), 0);
}

// Sheets that are wrong but still describe a track: it plays, and only
// bytes the image holds.
void TestCdStream::hostileSheet_playableTrack_deliversTheImagesBytes_data()
{
    QTest::addColumn<QString>("cue");
    QTest::addColumn<int>("track");
    // Expected place in the BIN, counted from 0 in sectors, and the expected length. Neither comes
    // from the stream, so the bytes are checked against the image itself.
    QTest::addColumn<int>("firstSector");
    QTest::addColumn<int>("sectors");

    // The BIN holds 80 + 1000 + 60 = 1140 sectors; the sheets below divide the same data
    // differently.
    const int all = int(m_image.binBytes.size() / CdImage::kSectorBytes);
    // 99:00:00 is sector 99 * 60 * 75 = 445500, far past the 1140 there are. Track 1 must end with
    // the data and not at that index.
    QTest::newRow("next index far beyond the data")
        << writeSheet(u"far"_s, {u"  TRACK 01 AUDIO"_s, u"    INDEX 01 00:00:00"_s, u"  TRACK 02 AUDIO"_s,
                            u"    INDEX 01 99:00:00"_s})
        << 1 << 0 << all;
    // Track 1 starts at sector 75 and track 2 at 0. Track 2 is the last one, so it runs to the end
    // of the BIN and covers all of it.
    QTest::newRow("indexes backwards")
        << writeSheet(u"back"_s, {u"  TRACK 01 AUDIO"_s, u"    INDEX 01 00:01:00"_s, u"  TRACK 02 AUDIO"_s,
                             u"    INDEX 01 00:00:00"_s})
        << 2 << 0 << all;
    // The second track is found as number 2 although the sheet calls it 05. It starts at 00:02:00,
    // sector 150, which leaves 1140 - 150 = 990 sectors.
    QTest::newRow("track numbers out of sequence")
        << writeSheet(u"jump"_s, {u"  TRACK 01 AUDIO"_s, u"    INDEX 01 00:00:00"_s, u"  TRACK 05 AUDIO"_s,
                             u"    INDEX 01 00:02:00"_s})
        << 2 << 150 << all - 150;
    QStringList many;
    // Track n starts at sector n - 1, so each track but the last is one sector long; track 99 gets
    // the remaining 1140 - 98 = 1042.
    for (int n = 1; n <= 99; ++n)
        many << u"  TRACK %1 AUDIO"_s.arg(n, 2, 10, QLatin1Char('0')) << u"    INDEX 01 %1"_s.arg(CdImage::msf(n - 1));
    QTest::newRow("99 tracks, the last") << writeSheet(u"many"_s, many) << 99 << 98 << all - 98;
    QTest::newRow("99 tracks, one sector") << QString() << 50 << 49 << 1;
}

void TestCdStream::hostileSheet_playableTrack_deliversTheImagesBytes()
{
    QFETCH(QString, cue);
    QFETCH(int, track);
    QFETCH(int, firstSector);
    QFETCH(int, sectors);
    // The 99-track sheet is written while the data rows are being built, before the first row
    // runs, so the row without a path can reuse it.
    if (cue.isEmpty())
        cue = m_dir.filePath(u"many.cue"_s);
    Started s(CdUrl::makeTrackUrl(track, cue));
    QCOMPARE(s.errors.size(), 0);
    // For the one-sector track this is 2352 + 44 = 2396 bytes.
    QCOMPARE(s.stream.size(), qint64(sectors) * CdImage::kSectorBytes + 44);
    QVERIFY(s.readAll().mid(44)
            == m_image.binBytes.mid(qsizetype(firstSector) * CdImage::kSectorBytes, qsizetype(sectors) * CdImage::kSectorBytes));
    QCOMPARE(s.errors.size(), 0);
}

void TestCdStream::start_failure_reportsOnce_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("libcdioError"); // what libcdio reports on the way, if anything

    const QString cannotOpen = u"Could not open the CD device. Check that a disc is present."_s;
    const QString noTracks = u"The CD has no tracks."_s;
    const QString dir = m_dir.path();
    const auto sheet = [this](const QString &name, const QStringList &body, bool withBin = true) {
        return CdUrl::makeTrackUrl(1, writeSheet(name, body, withBin));
    };
    const QStringList track1{u"  TRACK 01 AUDIO"_s, u"    INDEX 01 00:00:00"_s};

    QTest::newRow("no such device") << CdUrl::makeTrackUrl(1, dir + u"/none/sr9"_s) << cannotOpen << QString();
    QTest::newRow("a directory") << CdUrl::makeTrackUrl(1, dir) << cannotOpen << u"fread (): Is a directory"_s;
    // Can be opened but holds no disc, so the failure shows later than for a missing path and has
    // its own message.
    QTest::newRow("not a drive") << CdUrl::makeTrackUrl(1, u"/dev/null"_s) << noTracks << QString();
    // Cut at the NUL, as a C string would be, the name would be that of the real image and the
    // track would play. The whole name has to be refused.
    QTest::newRow("NUL in the device")
        << CdUrl::makeTrackUrl(1, m_image.cue + QChar(u'\0') + u"x"_s) << cannotOpen << QString();
    QTest::newRow("option-like device") << CdUrl::makeTrackUrl(1, u"--help"_s) << cannotOpen << QString();
    QTest::newRow("missing BIN") << sheet(u"nobin"_s, track1, false) << cannotOpen << QString();
    QTest::newRow("empty sheet") << sheet(u"empty"_s, {}) << noTracks << QString();
    QTest::newRow("garbage sheet") << sheet(u"garbage"_s, {u"\x01\x02 TRACK ?? AUDIO INDEX x"_s}) << cannotOpen << QString();
    // Seconds end at 59 and frames at 74, so 00:99:99 is not a valid time.
    QTest::newRow("absurd time") << sheet(u"badtime"_s, {u"  TRACK 01 AUDIO"_s, u"    INDEX 01 00:99:99"_s})
                                 << cannotOpen << QString();
    QStringList hundred;
    // The two-digit padding does not shorten 100, so the last line reads TRACK 100, one more than
    // the 99 tracks a CD can have.
    for (int n = 1; n <= 100; ++n)
        hundred << u"  TRACK %1 AUDIO"_s.arg(n, 2, 10, QLatin1Char('0')) << u"    INDEX 01 %1"_s.arg(CdImage::msf(n - 1));
    QTest::newRow("100 tracks") << sheet(u"hundred"_s, hundred) << cannotOpen << QString();
    // With no audio track at all the disc itself is refused. In the "data track" row the disc has
    // audio elsewhere, and the message names the track instead.
    QTest::newRow("not an audio CD") << sheet(u"data"_s, {u"  TRACK 01 MODE1/2352"_s, u"    INDEX 01 00:00:00"_s})
                                     << u"The disc is not an Audio CD."_s << QString();
    // Both tracks start at sector 0, so track 1 has length zero. It is still found, but its length
    // is rejected; in the next row the length would be negative and the track is not found at all.
    QTest::newRow("zero-length track")
        << sheet(u"zero"_s, track1 + QStringList{u"  TRACK 02 AUDIO"_s, u"    INDEX 01 00:00:00"_s})
        << u"Could not determine the length of CD track 1."_s << QString();
    // Track 1 starts after track 2: it has no length and is left out.
    QTest::newRow("indexes backwards")
        << sheet(u"backwards"_s, {u"  TRACK 01 AUDIO"_s, u"    INDEX 01 00:01:00"_s, u"  TRACK 02 AUDIO"_s,
                                  u"    INDEX 01 00:00:00"_s})
        << u"Track not found on the CD: Track 01.wav"_s << QString();

    QTest::newRow("track beyond the disc") << CdUrl::makeTrackUrl(20, m_image.cue)
                                           << u"Track not found on the CD: Track 20.wav"_s << QString();
    QTest::newRow("track 0") << CdUrl::makeTrackUrl(0, m_image.cue) << u"Track not found on the CD: Track 00.wav"_s << QString();
    QTest::newRow("negative track") << CdUrl::makeTrackUrl(-1, m_image.cue)
                                    << u"Track not found on the CD: Track -1.wav"_s << QString();
    // The number does not fit in an int, which is why query and path are set by hand. The expected
    // message shows the name from the path.
    QUrl overflow = CdUrl::makeTrackUrl(1, m_image.cue);
    overflow.setQuery(u"track=99999999999&device="_s + m_image.cue);
    overflow.setPath(u"/Track 99999999999.wav"_s);
    QTest::newRow("track too large") << overflow << u"Track not found on the CD: Track 99999999999.wav"_s << QString();
    QTest::newRow("data track") << CdUrl::makeTrackUrl(1, m_mixed.cue) << u"CD track 1 is not an audio track."_s << QString();
    QUrl noName = CdUrl::makeTrackUrl(1, m_image.cue);
    noName.setPath(u"/"_s);
    QTest::newRow("no file name") << noName << u"The audiocd:/ URL does not name a track to play."_s << QString();
}

void TestCdStream::start_failure_reportsOnce()
{
    QFETCH(QUrl, url);
    QFETCH(QString, message);
    QFETCH(QString, libcdioError);
    // An announced message that never arrives fails the test as well, so libcdio's warning is
    // announced just for the rows that have one. Both announcements must come before the stream
    // starts.
    if (!libcdioError.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(u"libcdio: \"%1\""_s.arg(libcdioError)));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(u"CdStream: \"%1\""_s.arg(message)));
    Started s(url);
    QCOMPARE(s.errors.size(), 1);
    QCOMPARE(s.errors.first().first().toString(), message);
    QCOMPARE(s.seekable.size(), 0);
    QCOMPARE(s.buffered.size(), 0);
    QCOMPARE(s.stream.size(), -1);
    std::vector<char> buffer(100);
    QCOMPARE(s.stream.read(buffer, {}), -1);
    QCOMPARE(s.stream.seek(0), -1);
    // Reading and seeking after the failed start return -1 without reporting the error a second
    // time.
    QCOMPARE(s.errors.size(), 1);
}

// The BIN loses everything from track 2 on while track 2 plays, as a disc
// pulled from the drive would: every batch size fails, the error is said
// once, the disc is invalidated, and the next start() opens the image anew.
void TestCdStream::read_binCutShort_failsEverySize_invalidatesDisc_nextStartReacquires()
{
    // An image of its own, because its BIN gets cut; the shared images must stay whole for the
    // other tests.
    QTemporaryDir dir;
    const CdImage::Image image = CdImage::build(dir.path(), u"pulled"_s, {{100}, {400}});
    QVERIFY(image.isValid());
    Started s(CdUrl::makeTrackUrl(2, image.cue));
    QCOMPARE(s.errors.size(), 0);
    // Holding the disc keeps the object alive to the end of the test, so a new disc cannot get the
    // same address and the pointer comparison at the end means something.
    const std::shared_ptr<CdDisc> held = CdDisc::acquire(image.cue).disc;
    QVERIFY(held);
    QCOMPARE(s.readAll(1000).size(), 1000);

    // Far from what has been read: libcdio's stdio buffer still holds the
    // bytes after a read, whatever became of the file.
    QVERIFY(QFile::resize(image.bin, qint64(100) * CdDisc::kSectorBytes));
    // Sector 300 of track 2, which starts at disc sector 100, gives logical sector 400, the number
    // in the messages below. The BIN now ends at sector 100.
    QVERIFY(s.stream.seek(44 + qint64(300) * CdDisc::kSectorBytes));
    const QString message = u"Error reading the CD. The disc may have been ejected."_s;
    QTest::ignoreMessage(QtWarningMsg, "CD read error at logical sector 400");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(u"CdStream: \"%1\""_s.arg(message)));
    {
        const LogWatch log("org.orvik.aurenmediabackend.network");
        std::vector<char> buffer(65536);
        QCOMPARE(s.stream.read(buffer, {}), -1);
        // Each failed batch is halved, rounding down: 25, 12, 6, 3, 1. A single sector that fails
        // ends the retries and leads to the error checked after the loop.
        for (const auto &[tried, next] : {std::pair{25, 12}, {12, 6}, {6, 3}, {3, 1}})
            QVERIFY2(log.contains(u"CD read of %1 sectors at logical sector 400 failed:"_s.arg(tried))
                         && log.contains(u"- retrying with %1 sectors"_s.arg(next)),
                     qPrintable(QString::number(tried)));
        QVERIFY(log.contains(u"CD read error at logical sector 400 :"_s));
        // Fails again but quietly: a second warning has not been announced and would fail the
        // test, and the error count stays at one.
        QCOMPARE(s.stream.read(buffer, {}), -1);
    }
    QCOMPARE(s.errors.size(), 1);
    QCOMPARE(s.errors.first().first().toString(), message);
    // The old object still exists, but it no longer counts as the disc behind this path.
    QVERIFY(!held->stillCurrent(image.cue));

    // The disc comes back; the next start() must not be handed the old one.
    QFile bin(image.bin);
    QVERIFY(bin.open(QIODevice::WriteOnly));
    QCOMPARE(bin.write(image.binBytes), image.binBytes.size());
    bin.close();
    // No new setUrl(): the stream keeps its URL across the error, and start() alone recovers.
    s.stream.start();
    QCOMPARE(s.errors.size(), 1);
    QVERIFY(s.readAll().mid(44) == image.trackBytes(2));
    const std::shared_ptr<CdDisc> now = CdDisc::acquire(image.cue).disc;
    QVERIFY(now && now != held);
}

QTEST_GUILESS_MAIN(TestCdStream)
#include "tst_cdstream.moc"
