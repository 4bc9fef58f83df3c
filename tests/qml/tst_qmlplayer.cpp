// The QML player example, rendered headless while it plays a generated file
// on the test PulseAudio server: it must reach playing with a moving
// spectrum and save a screenshot of its window.

#include "TestMedia.h"

#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestQmlPlayer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playingFile_isRenderedWithItsSpectrum()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio test server (PULSE_SERVER unset)");
        const QString file = TestMedia::tone(u"qml-player-tone-6s.flac"_s, 6.0, 440);
        QVERIFY(!file.isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString shot = dir.filePath(u"qml-player.png"_s);

        QProcess player;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        env.insert(u"AUREN_AUDIO_SINK"_s, u"aurenpulseaudiosink"_s);
        player.setProcessEnvironment(env);
        player.setProcessChannelMode(QProcess::MergedChannels);
        player.start(QStringLiteral(AUREN_QML_PLAYER), {file, u"--screenshot"_s, shot});
        QVERIFY(player.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(player.readAll());
        QVERIFY2(player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0, qPrintable(output));

        const QImage image(shot);
        QVERIFY2(!image.isNull(), qPrintable(shot));
        QCOMPARE(image.size(), QSize(720, 560));
        // Controls, text and the coloured bars: far more than a blank window.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));

        const QString keep = qEnvironmentVariable("AUREN_QML_PLAYER_SCREENSHOT");
        if (!keep.isEmpty()) {
            QFile::remove(keep);
            QVERIFY(QFile::copy(shot, keep));
        }
    }
};

QTEST_GUILESS_MAIN(TestQmlPlayer)
#include "tst_qmlplayer.moc"
