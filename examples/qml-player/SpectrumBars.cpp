/*
 * Feeds QML with bar levels: setPlayer() ties an analyser to the player, and each frame it
 * delivers overwrites m_levels, which starts as all zeros.
 */
#include "SpectrumBars.h"

#include <AurenFftFrame>
#include <AurenPlayer>
#include <AurenSpectrumAnalyzer>

#include <algorithm>

namespace {

// The bars' dB range shown from empty to full.
constexpr float kFloorDb = -70.0f;
constexpr float kCeilingDb = 0.0f;

} // namespace

SpectrumBars::SpectrumBars(QObject *parent)
    : QObject(parent)
    , m_levels(AurenFftFrame::kBarCount, 0.0)
{
}

// Defined here because unique_ptr needs the complete analyser type to delete it.
SpectrumBars::~SpectrumBars() = default;

AurenPlayer *SpectrumBars::player() const
{
    return m_player;
}

void SpectrumBars::setPlayer(AurenPlayer *player)
{
    if (player == m_player)
        return;
    // The old analyser goes first, so no frame of the previous player arrives after the switch.
    m_analyzer.reset();
    m_player = player;
    if (player) {
        m_analyzer = std::make_unique<AurenSpectrumAnalyzer>(player);
        m_analyzer->setFrameRate(30);
        m_analyzer->setMode(AurenSpectrumAnalyzer::Mode::BarsOnly);
        connect(m_analyzer.get(), &AurenSpectrumAnalyzer::frameReady, this, &SpectrumBars::onFrame);
    }
    Q_EMIT playerChanged();
}

void SpectrumBars::onFrame(const AurenFftFrame &frame)
{
    const auto bars = frame.bars();
    // For example, -35 dB gives 35 / 70 = 0.5.
    for (std::size_t i = 0; i < bars.size(); ++i)
        m_levels[qsizetype(i)] = std::clamp((bars[i] - kFloorDb) / (kCeilingDb - kFloorDb), 0.0f, 1.0f);
    Q_EMIT levelsChanged();
}
