/*
 * Holds one spectrum result, two fixed-size level arrays and a timestamp, as an implicitly shared
 * value. Copies share one reference-counted block, which makes it cheap to hand frames across
 * threads. The block is filled in the constructor, and the accessors only read it.
 */
#include "AurenFftFrame.h"

#include <QSharedData>

#include <algorithm>
#include <array>

class AurenFftFramePrivate : public QSharedData
{
public:
    std::array<float, AurenFftFrame::kFrequencyCount> frequencies{};
    std::array<float, AurenFftFrame::kBarCount> bars{};
    std::chrono::microseconds timestamp{0};
};

AurenFftFrame::AurenFftFrame() : d(new AurenFftFramePrivate) {}

// Input of another length is accepted: surplus values are cut off, and missing ones stay 0 from
// the member initialisers.
AurenFftFrame::AurenFftFrame(std::span<const float> frequencies, std::span<const float> bars,
                             std::chrono::microseconds timestamp)
    : d(new AurenFftFramePrivate)
{
    std::copy_n(frequencies.begin(), std::min(frequencies.size(), kFrequencyCount), d->frequencies.begin());
    std::copy_n(bars.begin(), std::min(bars.size(), kBarCount), d->bars.begin());
    d->timestamp = timestamp;
}

AurenFftFrame::AurenFftFrame(const AurenFftFrame &other) = default;
AurenFftFrame::AurenFftFrame(AurenFftFrame &&other) noexcept = default;
AurenFftFrame &AurenFftFrame::operator=(const AurenFftFrame &other) = default;
AurenFftFrame &AurenFftFrame::operator=(AurenFftFrame &&other) noexcept = default;
AurenFftFrame::~AurenFftFrame() = default;

// The span points into the shared block, so it is valid only as long as some frame holds that
// block. Keep a copy of the frame, not just the span.
std::span<const float, AurenFftFrame::kFrequencyCount> AurenFftFrame::frequencies() const
{
    return d.constData()->frequencies;
}

std::span<const float, AurenFftFrame::kBarCount> AurenFftFrame::bars() const
{
    return d.constData()->bars;
}

std::chrono::microseconds AurenFftFrame::timestamp() const
{
    return d.constData()->timestamp;
}

// The pointer test settles copies of one frame without comparing arrays, and also two moved-from
// frames, as both pointers are null. The timestamp comes first because it is the cheapest
// difference to find.
bool AurenFftFrame::operator==(const AurenFftFrame &other) const
{
    const AurenFftFramePrivate *a = d.constData();
    const AurenFftFramePrivate *b = other.d.constData();
    if (a == b)
        return true;
    // A moved-from frame has no data; it only equals another such frame.
    if (!a || !b)
        return false;
    return a->timestamp == b->timestamp && std::equal(a->frequencies.begin(), a->frequencies.end(), b->frequencies.begin())
        && std::equal(a->bars.begin(), a->bars.end(), b->bars.begin());
}

bool AurenFftFrame::operator!=(const AurenFftFrame &other) const
{
    return !(*this == other);
}
