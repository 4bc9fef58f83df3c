// auren-qml-player: a small Qt Quick player on the QML module.
//
//   auren-qml-player [SOURCE] [--screenshot FILE]
//
// SOURCE starts playing at once. With --screenshot the window is saved as
// FILE once the source has played a moment and the spectrum moves, and the
// program quits (exit code 1 when that does not happen within 30 s).
#include "SpectrumBars.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqml.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int kScreenshotDeadlineMs = 30000;

// Polls the window's readiness and saves it once.
void scheduleScreenshot(QQuickWindow *window, const QString &path)
{
    auto *poll = new QTimer(window);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, window, [window, path, poll] {
        if (!window->property("readyForScreenshot").toBool())
            return;
        poll->stop();
        const bool saved = window->grabWindow().save(path);
        if (!saved)
            std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
    poll->start();
    QTimer::singleShot(kScreenshotDeadlineMs, window, [] {
        std::fprintf(stderr, "the player did not get ready for a screenshot\n");
        QCoreApplication::exit(1);
    });
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(u"Auren QML Player"_s);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(u"source"_s, u"A file or URL to play at once."_s, u"[SOURCE]"_s);
    const QCommandLineOption screenshot(u"screenshot"_s, u"Save the window to FILE while playing, then quit."_s,
                                        u"FILE"_s);
    parser.addOption(screenshot);
    parser.process(app);

    qmlRegisterType<SpectrumBars>("AurenQmlPlayer", 1, 0, "SpectrumBars");
    QQmlApplicationEngine engine;
    const QStringList sources = parser.positionalArguments();
    engine.rootContext()->setContextProperty(
        u"initialSource"_s,
        sources.isEmpty() ? QUrl() : QUrl::fromUserInput(sources.first(), u"."_s, QUrl::AssumeLocalFile));
    engine.load(QUrl(u"qrc:/qml-player/Main.qml"_s));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    if (parser.isSet(screenshot))
        scheduleScreenshot(window, parser.value(screenshot));
    return app.exec();
}
