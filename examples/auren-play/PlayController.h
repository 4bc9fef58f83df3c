#pragma once

#include "AurenPlayer.h"
#include "SpectrumBars.h"
#include "StatusLine.h"
#include "Terminal.h"

#include <QList>
#include <QObject>
#include <QTextStream>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

// Plays a list of sources in order through one AurenPlayer, arming the next
// one when the player asks for it, and keeps one status line up to date.
class PlayController : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        AurenAudioOutput::Backend backend = AurenAudioOutput::Backend::Auto;
        std::optional<double> volume; // 0..1
        std::optional<std::chrono::milliseconds> start;
        bool redrawInPlace = false; // stdout is a terminal
        bool keys = false;          // stdin is a terminal
        bool spectrum = false;      // draw the spectrum bars under the status line
        AurenPlayer::ReplayGainMode replayGain = AurenPlayer::ReplayGainMode::Off;
        double preamp = 0.0; // dB, -15..+15
    };

    PlayController(const QList<QUrl> &sources, const Options &options, QObject *parent = nullptr);
    ~PlayController() override;

    void start();
    // Stops playback (the last line keeps the position reached) and emits
    // finished(); the q key does the same.
    void finish();

Q_SIGNALS:
    void finished(int exitCode);

private:
    void startSource(qsizetype index);
    void advance();
    // Says which output plays; false when it is not the one asked for.
    bool announceOutput();
    void onStatusChanged(AurenPlayer::MediaStatus status);
    void onErrorChanged(AurenPlayer::Error error);
    void onPlaybackStateChanged(AurenPlayer::PlaybackState state);
    void onSourceChanged();
    void onAboutToFinish();
    void onPositionChanged(std::chrono::milliseconds position);
    void onKey(Terminal::Key key);
    bool silentOutput() const;
    QString currentTitle() const;
    QString stateText() const;
    // The player reports one change as several signals, some sent while
    // part of its state is still as before: a track switch moves the
    // position and the duration before the tags, a status comes just ahead
    // of the playback state it leads to. Drawn once that turn is over, a
    // line shows one track and no passing state.
    void scheduleRedraw();
    void redraw();

    QList<QUrl> m_sources;
    Options m_options;
    AurenPlayer m_player;
    std::unique_ptr<SpectrumBars> m_spectrum; // before the player goes: it watches the player
    Terminal *m_terminal = nullptr;
    QTextStream m_out;
    QTextStream m_err;
    qsizetype m_index = -1;
    qsizetype m_reportedIndex = -1; // the source whose failure was reported
    bool m_starting = false;
    bool m_startApplied = false;
    bool m_failed = false;
    bool m_finished = false;
    bool m_lineShown = false;
    bool m_redrawScheduled = false;
    std::optional<std::chrono::milliseconds> m_finalPosition; // reached when playback was stopped
    std::optional<QString> m_finalTitle; // heard when playback was stopped
    QString m_lastPlainKey; // plain output: print only when this changes
    std::chrono::milliseconds::rep m_lastPlainSecond = -1; // plain output: the second last looked at
};
