#include "PlayController.h"

#include <QFileInfo>
#include <QMetaEnum>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;
using Status = AurenPlayer::MediaStatus;
using State = AurenPlayer::PlaybackState;

namespace {
constexpr auto kSeekStep = 5000ms;
constexpr double kVolumeStep = 0.05;

QString backendName(AurenAudioOutput::Backend backend)
{
    switch (backend) {
    case AurenAudioOutput::Backend::PipeWire: return QStringLiteral("PipeWire");
    case AurenAudioOutput::Backend::PulseAudio: return QStringLiteral("PulseAudio");
    case AurenAudioOutput::Backend::SDL: return QStringLiteral("SDL");
    case AurenAudioOutput::Backend::Null: return QStringLiteral("null");
    case AurenAudioOutput::Backend::Auto: break;
    }
    return QStringLiteral("an unnamed plug-in");
}

// Buffering means something only where bytes come over a network.
bool isNetworkSource(const QUrl &url)
{
    return !url.isLocalFile() && url.scheme() != QLatin1String("content") && url.scheme() != QLatin1String("audiocd");
}
} // namespace

PlayController::PlayController(const QList<QUrl> &sources, const Options &options, QObject *parent)
    : QObject(parent)
    , m_sources(sources)
    , m_options(options)
    , m_player(options.backend, nullptr)
    , m_out(stdout)
    , m_err(stderr)
{
    if (options.volume)
        m_player.audioOutput()->setVolume(*options.volume);
    m_player.setReplayGainMode(options.replayGain);
    m_player.setReplayGainPreamp(options.preamp);
    if (options.spectrum) {
        m_spectrum = std::make_unique<SpectrumBars>(&m_player);
        connect(m_spectrum.get(), &SpectrumBars::changed, this, &PlayController::scheduleRedraw);
    }
    if (options.keys) {
        m_terminal = new Terminal(this);
        connect(m_terminal, &Terminal::keyPressed, this, &PlayController::onKey);
    }
    connect(&m_player, &AurenPlayer::statusChanged, this, &PlayController::onStatusChanged);
    connect(&m_player, &AurenPlayer::errorChanged, this, &PlayController::onErrorChanged);
    connect(&m_player, &AurenPlayer::playbackStateChanged, this, &PlayController::onPlaybackStateChanged);
    connect(&m_player, &AurenPlayer::sourceChanged, this, &PlayController::onSourceChanged);
    connect(&m_player, &AurenPlayer::aboutToFinish, this, &PlayController::onAboutToFinish);
    connect(&m_player, &AurenPlayer::positionChanged, this, &PlayController::onPositionChanged);
    connect(&m_player, &AurenPlayer::bufferProgressChanged, this, &PlayController::scheduleRedraw);
    connect(&m_player, &AurenPlayer::entryTitleChanged, this, &PlayController::scheduleRedraw);
    connect(m_player.audioOutput(), &AurenAudioOutput::volumeChanged, this, &PlayController::scheduleRedraw);
    // The radio title as it is heard, not as its block arrives seconds ahead.
    connect(&m_player, &AurenPlayer::nowPlayingChanged, this, &PlayController::scheduleRedraw);
    connect(&m_player, &AurenPlayer::metaDataChanged, this, &PlayController::scheduleRedraw);
}

PlayController::~PlayController()
{
    // Past the status line, and the spectrum line under it when there is one.
    if (m_lineShown && m_options.redrawInPlace)
        m_out << (m_spectrum ? "\n\n" : "\n") << Qt::flush;
}

void PlayController::start()
{
    if (!announceOutput()) {
        m_failed = true;
        finish();
        return;
    }
    if (m_sources.isEmpty()) {
        finish();
        return;
    }
    startSource(0);
}

void PlayController::startSource(qsizetype index)
{
    m_index = index;
    m_starting = true; // the sourceChanged of our own setSource is no track switch
    m_player.setSource(m_sources.at(index));
    m_starting = false;
    // The null output would only refuse: each source is opened and checked.
    if (!silentOutput())
        m_player.play();
}

void PlayController::advance()
{
    if (m_index + 1 < m_sources.size())
        startSource(m_index + 1);
    else
        finish();
}

void PlayController::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // A natural end leaves the last line as it was; a quit stops playback,
    // and the line keeps the position reached rather than stop()'s rewind,
    // and the title heard, which stop() forgets.
    if (m_player.playbackState() != State::StoppedState) {
        m_finalPosition = m_player.position();
        m_finalTitle = currentTitle();
        m_player.stop();
    }
    Q_EMIT finished(m_failed ? 1 : 0);
}

bool PlayController::announceOutput()
{
    using Backend = AurenAudioOutput::Backend;
    const Backend asked = m_options.backend;
    const Backend chosen = m_player.audioOutput()->backend();
    // The library falls back to another output, or to none, when the one
    // asked for cannot be opened; a user who named one wants to know.
    if (asked != Backend::Auto && chosen != asked) {
        m_err << "auren-play: the " << backendName(asked)
              << " output cannot be used (is it installed, and its sound server running?)" << Qt::endl;
        return false;
    }
    const bool nullByEnvironment = qgetenv("AUREN_AUDIO_SINK") == "aurennullaudiosink";
    if (asked == Backend::Auto && chosen == Backend::Null && !nullByEnvironment) {
        m_err << "auren-play: no audio output can be used (no PipeWire or PulseAudio server, no SDL device);"
                 " --backend null checks the sources without playing them"
              << Qt::endl;
        return false;
    }
    if (chosen == Backend::Null)
        m_out << "Output: null (plays nothing: each source is only opened and checked)" << Qt::endl;
    else
        m_out << "Output: " << backendName(chosen) << Qt::endl;
    // What the player took, so that a typo is not mistaken for a quiet track.
    if (m_player.replayGainMode() != AurenPlayer::ReplayGainMode::Off) {
        const QString mode = QString::fromLatin1(QMetaEnum::fromType<AurenPlayer::ReplayGainMode>().valueToKey(
                                                     int(m_player.replayGainMode())))
                                 .toLower();
        m_out << "ReplayGain: " << mode << ", preamp " << QString::asprintf("%+.1f", m_player.replayGainPreamp())
              << " dB" << Qt::endl;
    }
    return true;
}

bool PlayController::silentOutput() const
{
    return m_player.audioOutput()->backend() == AurenAudioOutput::Backend::Null;
}

void PlayController::onStatusChanged(AurenPlayer::MediaStatus status)
{
    scheduleRedraw();
    if (m_finished)
        return;
    switch (status) {
    case Status::LoadedMedia:
        // The null output renders nothing, so nothing would ever end: a
        // source counts as played once it has been opened and decoded.
        if (silentOutput())
            QTimer::singleShot(0, this, &PlayController::advance);
        break;
    case Status::EndOfMedia:
        // An armed next source is started by the player itself.
        if (m_player.nextSource().isEmpty())
            QTimer::singleShot(0, this, &PlayController::advance);
        break;
    default:
        break;
    }
}

void PlayController::onErrorChanged(AurenPlayer::Error error)
{
    // Drawn before any advance: a source already marked invalid (the null
    // output's note) changes no status when its own error comes.
    scheduleRedraw();
    if (m_finished || error == AurenPlayer::Error::NoError || m_reportedIndex == m_index)
        return;
    if (error == AurenPlayer::Error::ResourceError) {
        // The null output reports itself as a device error; it is what was asked for.
        if (silentOutput())
            return;
        m_err << "auren-play: " << m_player.errorString() << Qt::endl;
        m_failed = true;
        QTimer::singleShot(0, this, &PlayController::finish);
        return;
    }
    m_reportedIndex = m_index;
    m_err << "auren-play: " << m_player.source().toDisplayString(QUrl::PreferLocalFile) << ": "
          << m_player.errorString() << Qt::endl;
    m_failed = true;
    QTimer::singleShot(0, this, &PlayController::advance);
}

void PlayController::onPlaybackStateChanged(AurenPlayer::PlaybackState state)
{
    if (state == State::PlayingState && m_index == 0 && m_options.start && !m_startApplied) {
        m_startApplied = true;
        m_player.setPosition(*m_options.start);
    }
    scheduleRedraw();
}

void PlayController::onSourceChanged()
{
    // A gapless switch or the player's own start of the armed next source.
    if (!m_starting && m_index + 1 < m_sources.size() && m_player.source() == m_sources.at(m_index + 1))
        ++m_index;
    scheduleRedraw();
}

void PlayController::onAboutToFinish()
{
    if (m_index + 1 < m_sources.size())
        m_player.setNextSource(m_sources.at(m_index + 1));
}

void PlayController::onPositionChanged(std::chrono::milliseconds position)
{
    // Plain output shows whole seconds: building its line for every one of
    // the player's position reports would be most of this program's own work.
    if (!m_options.redrawInPlace) {
        const auto second = position.count() / 1000;
        if (second == m_lastPlainSecond)
            return;
        m_lastPlainSecond = second;
    }
    scheduleRedraw();
}

void PlayController::onKey(Terminal::Key key)
{
    switch (key) {
    case Terminal::Key::Space:
        if (m_player.playbackState() == State::PlayingState)
            m_player.pause();
        else
            m_player.play();
        break;
    // A seek asked of a source that cannot seek (a live station, a web
    // server's file without byte ranges) would start it over.
    case Terminal::Key::Left:
        if (m_player.isSeekable())
            m_player.setPosition(std::max(m_player.position() - kSeekStep, 0ms));
        break;
    case Terminal::Key::Right:
        if (m_player.isSeekable())
            m_player.setPosition(m_player.position() + kSeekStep);
        break;
    case Terminal::Key::Up:
        m_player.audioOutput()->setVolume(std::min(m_player.audioOutput()->volume() + kVolumeStep, 1.0));
        break;
    case Terminal::Key::Down:
        m_player.audioOutput()->setVolume(std::max(m_player.audioOutput()->volume() - kVolumeStep, 0.0));
        break;
    case Terminal::Key::Next:
        advance();
        break;
    case Terminal::Key::Quit:
        finish();
        break;
    }
}

QString PlayController::currentTitle() const
{
    const QString heard = m_player.nowPlaying().streamTitle();
    if (!heard.isEmpty())
        return heard;
    // A station from a playlist goes by the playlist's name for it until
    // the stream sends titles of its own.
    if (!m_player.entryTitle().isEmpty())
        return m_player.entryTitle();
    const AurenMetaData tags = m_player.metaData();
    if (!tags.title().isEmpty())
        return tags.artist().isEmpty() ? tags.title() : tags.artist() + QStringLiteral(" \u2013 ") + tags.title();
    const QUrl url = m_player.source();
    if (url.isLocalFile())
        return QFileInfo(url.toLocalFile()).fileName();
    return url.fileName().isEmpty() ? url.toDisplayString() : url.fileName();
}

QString PlayController::stateText() const
{
    // The null output says once, as a device error, that it plays nothing;
    // the player marks the source invalid for it while it is still loading.
    if (silentOutput()) {
        if (m_player.status() == Status::LoadedMedia)
            return QStringLiteral("Not played");
        if (m_player.error() == AurenPlayer::Error::ResourceError)
            return QStringLiteral("Loading");
    }
    switch (m_player.status()) {
    case Status::LoadingMedia: return QStringLiteral("Loading");
    case Status::BufferingMedia: return QStringLiteral("Buffering");
    case Status::StalledMedia: return QStringLiteral("Stalled");
    case Status::EndOfMedia: return QStringLiteral("Finished");
    case Status::InvalidMedia: return QStringLiteral("Error");
    case Status::NoMedia: return QStringLiteral("No media");
    default: break;
    }
    switch (m_player.playbackState()) {
    case State::PlayingState: return QStringLiteral("Playing");
    case State::PausedState: return QStringLiteral("Paused");
    case State::StoppedState: break;
    }
    return QStringLiteral("Stopped");
}

void PlayController::scheduleRedraw()
{
    if (m_redrawScheduled)
        return;
    m_redrawScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_redrawScheduled = false;
        redraw();
    });
}

void PlayController::redraw()
{
    if (m_index < 0)
        return;
    StatusLine line;
    line.state = stateText();
    line.title = m_finalTitle.value_or(currentTitle());
    line.position = m_finalPosition.value_or(m_player.position());
    line.duration = m_player.duration();
    const auto status = m_player.status();
    const bool buffering =
        status == Status::LoadingMedia || status == Status::BufferingMedia || status == Status::StalledMedia;
    if (buffering && isNetworkSource(m_player.source()))
        line.bufferProgress = m_player.bufferProgress();
    line.volume = m_player.audioOutput()->volume();

    if (m_options.redrawInPlace) {
        // Asked at each draw: the window may have been resized.
        line.columns = Terminal::stdoutColumns();
        m_out << "\r\033[K" << line.format();
        // The bars go on the next line; the cursor goes back to the status line.
        if (m_spectrum)
            m_out << "\n\033[K" << m_spectrum->text() << "\033[1A\r";
        m_out << Qt::flush;
        m_lineShown = true;
        return;
    }
    // Plain output: one line per change of state, title or duration, and one
    // per second of playback, so logs stay readable.
    const QString key = line.state + line.title + QString::number(line.position.count() / 1000)
        + QString::number(line.duration.value_or(-1ms).count());
    if (key == m_lastPlainKey)
        return;
    m_lastPlainKey = key;
    m_out << line.format() << Qt::endl;
    if (m_spectrum)
        m_out << "spectrum [" << m_spectrum->text() << ']' << Qt::endl;
}
