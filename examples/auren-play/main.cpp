/*
 * Turns the command line into either a CD table of contents or a playback run, and the outcome
 * into an exit code. The options are checked first, and a bad value returns 2 before either worker
 * object exists. Each path then starts an object that works under the event loop and ends it
 * through its finished signal. During playback a caught signal is passed to the controller, and
 * raised again only after the controller has been destroyed.
 */
#include "CdTocCommand.h"
#include "PlayController.h"
#include "SignalWatcher.h"
#include "Terminal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QMetaEnum>
#include <QTextStream>

#include <unistd.h>

// auren-play: plays the files and URLs given on the command line, in order.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("auren-play"));
    // Built with the library, from the same tree: its version is the library's.
    QCoreApplication::setApplicationVersion(QStringLiteral(AUREN_PLAY_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays files and URLs in order.\nKeys: space pause/resume, left/right seek 5 s, up/down volume, n next, q quit.\n"
        "CD tracks play as audiocd:/Track 02.wav?device=<drive or CUE sheet> (no device: the default drive)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption backendOption(
        QStringLiteral("backend"),
        QStringLiteral("Audio output: auto, pipewire, pulseaudio, sdl or null. A named output that cannot be used "
                       "is an error. null plays nothing: it opens and checks each source, then goes on."),
        QStringLiteral("name"), QStringLiteral("auto"));
    const QCommandLineOption volumeOption(QStringLiteral("volume"), QStringLiteral("Start volume, 0 to 100."),
                                          QStringLiteral("percent"));
    const QCommandLineOption startOption(QStringLiteral("start"),
                                         QStringLiteral("Start the first source at this many seconds."),
                                         QStringLiteral("seconds"));
    const QCommandLineOption spectrumOption(QStringLiteral("spectrum"),
                                            QStringLiteral("Draw 24 spectrum bars under the status line."));
    const QCommandLineOption replayGainOption(
        QStringLiteral("replaygain"),
        QStringLiteral("Level tracks by their ReplayGain or R128 tags: off, track, album, or auto (album gain for a "
                       "track that follows one of its album without a gap)."),
        QStringLiteral("mode"), QStringLiteral("off"));
    const QCommandLineOption preampOption(QStringLiteral("preamp"),
                                          QStringLiteral("dB added to every ReplayGain gain, -15 to 15."),
                                          QStringLiteral("dB"));
    const QCommandLineOption cdTocOption(
        QStringLiteral("cd-toc"),
        QStringLiteral("Print the table of contents of the CD in the drive or disc image given as the only "
                       "argument (none: the default drive): track durations, CDDB offsets, MusicBrainz disc ID."));
    parser.addOptions({backendOption, volumeOption, startOption, spectrumOption, replayGainOption, preampOption,
                       cdTocOption});
    parser.addPositionalArgument(QStringLiteral("sources"), QStringLiteral("Files or URLs to play."),
                                 QStringLiteral("sources..."));
    // Needs the application object, name and version set above. It exits the process itself for
    // --help, --version and unknown options, so the code below sees only a command line that
    // parsed.
    parser.process(app);

    QTextStream err(stderr);
    // Returns the exit code, so that a check can report and leave main in one statement.
    const auto usageError = [&err](const QString &message) {
        err << "auren-play: " << message << Qt::endl;
        return 2;
    };

    PlayController::Options options;
    const QString backend = parser.value(backendOption);
    if (backend == QLatin1String("auto"))
        options.backend = AurenAudioOutput::Backend::Auto;
    else if (backend == QLatin1String("pipewire"))
        options.backend = AurenAudioOutput::Backend::PipeWire;
    else if (backend == QLatin1String("pulseaudio"))
        options.backend = AurenAudioOutput::Backend::PulseAudio;
    else if (backend == QLatin1String("sdl"))
        options.backend = AurenAudioOutput::Backend::SDL;
    else if (backend == QLatin1String("null"))
        options.backend = AurenAudioOutput::Backend::Null;
    else
        return usageError(QStringLiteral("unknown backend \"%1\"").arg(backend));

    // This option has no default value: when it is absent, the default in Options stays in force.
    if (parser.isSet(volumeOption)) {
        bool ok = false;
        const double percent = parser.value(volumeOption).toDouble(&ok);
        if (!ok || percent < 0.0 || percent > 100.0)
            return usageError(QStringLiteral("--volume takes a number from 0 to 100"));
        options.volume = percent / 100.0;
    }
    if (parser.isSet(startOption)) {
        bool ok = false;
        const double seconds = parser.value(startOption).toDouble(&ok);
        if (!ok || seconds < 0.0)
            return usageError(QStringLiteral("--start takes a non-negative number of seconds"));
        // The cast drops what is left below a millisecond: 1.5 becomes 1500 ms, 0.0019 becomes 1
        // ms.
        options.start = std::chrono::milliseconds(qint64(seconds * 1000.0));
    }

    const QString replayGain = parser.value(replayGainOption);
    bool knownMode = false;
    // The mode is looked up by enumerator name, with the first letter raised: "track" is tried as
    // "Track". The comparison with toLower() then refuses "Track" typed as such, which the lookup
    // alone would accept.
    const int mode = QMetaEnum::fromType<AurenPlayer::ReplayGainMode>().keyToValue(
        replayGain.left(1).toUpper().toLatin1() + replayGain.mid(1).toLatin1(), &knownMode);
    if (!knownMode || replayGain != replayGain.toLower())
        return usageError(QStringLiteral("--replaygain takes off, track, album or auto"));
    options.replayGain = AurenPlayer::ReplayGainMode(mode);
    if (parser.isSet(preampOption)) {
        bool ok = false;
        const double db = parser.value(preampOption).toDouble(&ok);
        if (!ok || !(db >= -15.0 && db <= 15.0))
            return usageError(QStringLiteral("--preamp takes a number of dB from -15 to 15"));
        options.preamp = db;
    }

    const QStringList args = parser.positionalArguments();
    // Comes before the check for missing sources, because here no argument is valid and means the
    // default drive.
    if (parser.isSet(cdTocOption)) {
        if (args.size() > 1)
            return usageError(QStringLiteral("--cd-toc takes at most one drive or disc image"));
        // A device is a path: a relative one names a file here.
        const QString device = args.isEmpty() ? QString() : QDir::current().absoluteFilePath(args.first());
        CdTocCommand command(device);
        // Queued, because exit() has no effect before exec() runs: should finished be emitted
        // inside start(), the exit waits for the loop.
        QObject::connect(&command, &CdTocCommand::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
        command.start();
        return app.exec();
    }
    if (args.isEmpty())
        return usageError(QStringLiteral("no sources given (see --help)"));
    QList<QUrl> sources;
    // A relative name is resolved against the current directory, and what could be a file or a
    // host name is taken as a file.
    for (const QString &arg : args)
        sources.append(QUrl::fromUserInput(arg, QDir::currentPath(), QUrl::AssumeLocalFile));

    options.spectrum = parser.isSet(spectrumOption);
    // Output and input are tested separately: with stdout sent to a file, keys can still work from
    // the terminal, and the other way round.
    options.redrawInPlace = Terminal::stdoutIsTerminal();
    options.keys = Terminal::stdinIsTerminal();

    // Should the event loop not come round to a second signal, the terminal
    // is put back from the handler, and the status line ended.
    const SignalWatcher signalWatcher([]() noexcept {
        // Callable at any time, even before a Terminal exists: it does nothing unless a mode was
        // changed.
        Terminal::restoreSavedMode();
        // write() is async-signal-safe, which buffered stream output is not.
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, "\n", 1);
    });
    // Both outlive the block below, whose end destroys the controller before the signal is raised
    // again; a signal that kills the process runs no destructors.
    int caughtSignal = 0;
    int code = 0;
    {
        PlayController controller(sources, options);
        QObject::connect(&controller, &PlayController::finished, &app, &QCoreApplication::exit,
                         Qt::QueuedConnection);
        // The controller is the context object, so the connection ends with it and the lambda
        // cannot reach a destroyed controller. The signal number is stored before finish(), to be
        // there however the loop ends.
        QObject::connect(&signalWatcher, &SignalWatcher::caught, &controller, [&caughtSignal, &controller](int signo) {
            caughtSignal = signo;
            controller.finish();
        });
        controller.start();
        code = app.exec();
    }
    // The controller is gone: playback stopped, terminal restored, line ended.
    if (caughtSignal != 0) {
        // Raised again so that the parent process can see which signal ended this one. The return
        // below counts only if the process survives that, and follows the shell's convention:
        // signal 2 gives 130.
        SignalWatcher::reraise(caughtSignal);
        return 128 + caughtSignal;
    }
    return code;
}
