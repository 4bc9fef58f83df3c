/*
 * Keeps the latest bar levels from a spectrum analyzer and renders them as text on request. An
 * analyzer frame overwrites m_levels and emits changed(), after which a listener can call text().
 * A track change puts the levels back to the floor, so the old track's bars do not linger.
 */
#include "SpectrumBars.h"

#include <algorithm>
#include <cmath>

namespace {

// The range a music signal's bars move in; quieter is drawn empty.
constexpr float kFloorDb = -80.0f;
constexpr float kCeilingDb = -10.0f;

} // namespace

SpectrumBars::SpectrumBars(AurenPlayer *player, QObject *parent)
    : QObject(parent)
    , m_analyzer(player)
{
    m_levels.fill(kFloorDb);
    m_analyzer.setFrameRate(kFramesPerSecond);
    m_analyzer.setMode(AurenSpectrumAnalyzer::Mode::BarsOnly);
    connect(&m_analyzer, &AurenSpectrumAnalyzer::frameReady, this, [this](const AurenFftFrame &frame) {
        std::copy(frame.bars().begin(), frame.bars().end(), m_levels.begin());
        Q_EMIT changed();
    });
    connect(player, &AurenPlayer::trackChanged, this, [this] {
        m_levels.fill(kFloorDb);
        Q_EMIT changed();
    });
}

QString SpectrumBars::text() const
{
    return format(m_levels);
}

QString SpectrumBars::format(std::span<const float> levels)
{
    static const char16_t kBlocks[] = u" ▁▂▃▄▅▆▇█";
    constexpr int kSteps = 8;
    QString line;
    line.reserve(qsizetype(levels.size()));
    for (const float level : levels) {
        // Maps the floor to 0 and the ceiling to 1: -45 dB gives 35 / 70 = 0.5, so index 4, the
        // half block. The clamp keeps louder or quieter levels within indexes 0 to 8.
        const float fraction = std::clamp((level - kFloorDb) / (kCeilingDb - kFloorDb), 0.0f, 1.0f);
        line += QChar(kBlocks[std::lround(fraction * kSteps)]);
    }
    return line;
}
