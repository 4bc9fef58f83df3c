#pragma once

#include "aurenmediabackend_export.h"

#include "AudioSink.h"

#include <atomic>

// The silent output. It never renders, so the sample queue fills, the decode
// thread blocks and the position stays put.
//
// As the stand-in when no output plug-in works (Fallback) it is a fault: it
// warns once, and its error reaches receivers connected after construction
// (posted queued) and is raised again on every open(); its device never
// opens. Asked for by name (Chosen) it is what the application wanted: no
// warning, no error, and its device opens and closes, to nowhere.
class AUREN_EXPORT NullAudioSink : public AudioSink
{
    Q_OBJECT

public:
    enum class Origin { Chosen, Fallback };

    explicit NullAudioSink(Origin origin, QObject *parent = nullptr);

    bool probe() override;
    void open(int sampleRate, int channels) override;
    void close() override;
    void pause() override;
    void resume() override;
    void setGain(float linearGain) override;
    std::int64_t deviceQueuedSamples() const override;
    bool isDeviceOpen() const override;
    bool isPaused() const override;
    void clearStream() override;

private:
    static QString noPluginsMessage();

    const Origin m_origin;
    std::atomic<bool> m_open = false; // written on the sink's thread, read from any
};

