#pragma once

#include <AurenPlayer>

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class AurenSpectrumAnalyzer;
class AurenFftFrame;

// The spectrum of a player for QML, which cannot create an analyser itself:
// given a player it attaches one in bars mode and publishes each frame's 24
// bars scaled to 0..1.
class SpectrumBars : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AurenPlayer *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(QList<qreal> levels READ levels NOTIFY levelsChanged)

public:
    explicit SpectrumBars(QObject *parent = nullptr);
    ~SpectrumBars() override;

    AurenPlayer *player() const;
    void setPlayer(AurenPlayer *player);
    QList<qreal> levels() const { return m_levels; }

Q_SIGNALS:
    void playerChanged();
    void levelsChanged();

private:
    void onFrame(const AurenFftFrame &frame);

    QPointer<AurenPlayer> m_player;
    std::unique_ptr<AurenSpectrumAnalyzer> m_analyzer;
    QList<qreal> m_levels;
};
