#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <vector>

// Records what reaches the test sink: pw-record on its monitor ports, float32
// at 44.1 kHz stereo (the graph's own format), into a WAV file read back here.
class MonitorRecorder
{
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;

    explicit MonitorRecorder(const QString &target);
    ~MonitorRecorder();

    // Starts pw-record and waits (bounded) until samples flow; false with a
    // reason in errorString() otherwise.
    bool start();
    // Interleaved samples recorded so far (the file is read while it grows).
    std::vector<float> samples() const;
    void stop();
    QString errorString() const { return m_error; }

private:
    QString m_target;
    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_process;
    QString m_error;
};

// Where a signal shows up in a recording, and whether anything else does.
namespace Recording {
// Index of the first sample of the first frame holding a non-zero sample, or -1.
qsizetype firstSoundFrame(const std::vector<float> &samples, int channels);
// The non-silent frames of a recording, in order, silence runs removed.
std::vector<float> withoutSilence(const std::vector<float> &samples, int channels);
// Largest deviation of one channel from the best fit of the two tones of
// TestSignal::tones over frames [from, to), by least squares.
double toneFitResidual(const std::vector<float> &samples, int channels, qsizetype from, qsizetype to);
// Amplitude of a sine of `frequency` Hz in one channel over frames
// [from, to) (Goertzel); exact for a whole number of periods.
double toneAmplitude(const std::vector<float> &samples, int channels, int channel, qsizetype from, qsizetype to,
                     double frequency);
}
