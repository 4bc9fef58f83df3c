#pragma once

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>

class QSocketNotifier;

namespace AurenMediaBackend {

// Carries stream markers (a radio title's first byte, see
// Stream::metadataPlaced) from the decode thread through the render callback
// to the main thread, so that a marker is reported when the sample it was
// placed at is handed to the device, not when it was decoded.
//
// Two rings sized once, each with one producer and one consumer: `placed`
// (decode -> render) and `heard` (render -> main). The render side takes no
// lock and allocates nothing: it copies the marker into the heard ring and
// writes one byte into a non-blocking pipe, whose socket notifier wakes the
// main thread. A marker that does not fit waits in its ring: it is late,
// never lost. Markers of another stream generation than the one rendered
// were flushed and are skipped.
//
// Threads: construction, destruction and reached() on the main thread (the
// owner's, which needs an event dispatcher for the notifier); place() on the
// decode thread; advance() on the render thread; dropPending() wherever the
// sink flushes (render, or main while no callback runs).
class MarkerRelay : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t kCapacity = 16;

    explicit MarkerRelay(QObject *parent = nullptr);
    ~MarkerRelay() override;

    // `marker` is reached once sample `position` of stream generation
    // `generation` has been rendered. False when kCapacity markers wait.
    bool place(std::uint64_t marker, std::uint64_t generation, std::uint64_t position);
    // `consumed` samples of `generation` have been handed to the device.
    void advance(std::uint64_t generation, std::uint64_t consumed);
    // Drops every marker not yet reached; those reached are still reported.
    void dropPending();

Q_SIGNALS:
    // Main thread, in the order the markers were reached.
    void reached(std::uint64_t marker);

private:
    struct Entry
    {
        std::uint64_t marker = 0;
        std::uint64_t generation = 0;
        std::uint64_t position = 0;
    };

    void deliver();

    std::array<Entry, kCapacity> m_placed{};                 // slot written by decode before m_placedWrite moves
    std::atomic<std::uint64_t> m_placedWrite{0};              // decode
    std::atomic<std::uint64_t> m_placedRead{0};               // render, flush
    std::array<std::uint64_t, kCapacity> m_heard{};           // slot written by render before m_heardWrite moves
    std::atomic<std::uint64_t> m_heardWrite{0};               // render
    std::atomic<std::uint64_t> m_heardRead{0};                // main
    int m_wakeRead = -1;                                      // pipe: main reads
    int m_wakeWrite = -1;                                     // pipe: render writes
    QSocketNotifier *m_notifier = nullptr;                    // child; null without a pipe or dispatcher
};

} // namespace AurenMediaBackend
