#pragma once

#include "aurenmediabackend_export.h"

#include "AudioSink.h"

// The silent stand-in when no output plug-in works. It never renders, so the
// sample queue fills, the decode thread blocks and the position stays put.
// Its error reaches receivers connected after construction (posted queued)
// and is raised again on every open().
class AUREN_EXPORT NullAudioSink : public AudioSink
{
    Q_OBJECT

public:
    explicit NullAudioSink(QObject *parent = nullptr);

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
};

