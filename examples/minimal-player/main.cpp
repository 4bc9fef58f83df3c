// The smallest program that plays a file with the engine: it quits when the
// file has been heard to its end or when it cannot be played.
#include <AurenPlayer>

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    AurenPlayer player;
    QObject::connect(&player, &AurenPlayer::statusChanged, &app, [&](AurenPlayer::MediaStatus status) {
        if (status == AurenPlayer::MediaStatus::EndOfMedia)
            app.quit();
    });
    QObject::connect(&player, &AurenPlayer::errorChanged, &app, [&](AurenPlayer::Error error) {
        if (error != AurenPlayer::Error::NoError) {
            std::fprintf(stderr, "%s\n", qPrintable(player.errorString()));
            app.exit(1);
        }
    });
    player.setSource(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1]), QStringLiteral(".")));
    player.play();
    return app.exec();
}
