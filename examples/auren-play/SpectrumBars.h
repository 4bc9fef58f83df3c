#pragma once

#include "AurenSpectrumAnalyzer.h"

#include <QObject>
#include <QString>

#include <array>
#include <span>

// The 24 spectrum bars of what the player renders, as one line of block
// characters, lowest band first. Redrawn at a modest rate: every frame is
// a redraw of the terminal, so a few a second are plenty.
class SpectrumBars : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFramesPerSecond = 12;

    explicit SpectrumBars(AurenPlayer *player, QObject *parent = nullptr);

    // Blank until the first frame of a track arrives.
    QString text() const;
    // One character per bar level in dB: a space at or below the floor,
    // up to a full block at the ceiling.
    static QString format(std::span<const float> levels);

Q_SIGNALS:
    void changed();

private:
    AurenSpectrumAnalyzer m_analyzer;
    std::array<float, AurenFftFrame::kBarCount> m_levels;
};
