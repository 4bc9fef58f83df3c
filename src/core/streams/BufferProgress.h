#pragma once

#include "aurenmediabackend_export.h"

#include <QObject>

namespace AurenMediaBackend {

// One loading figure between 0 and 1 built from the milestones of opening a
// remote source: TLS handshake 0.3, response headers 0.5, then up to 0.95 as
// the first 64 KiB arrive, 1.0 once the decoder is ready. progressChanged only
// ever reports a higher value than last time, so a milestone that is cleared
// again never moves the bar back; reset() starts over from 0.
//
// Lives on the thread of the stream that owns it.
class AUREN_EXPORT BufferProgress : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    explicit BufferProgress(QObject *parent = nullptr);

    double progress() const;

    void setTlsHandshakeComplete(bool complete);
    void setHeadersReceived(bool received);
    void setBytesReceived(qint64 bytes);
    void setDecoderReady(bool ready);

    void emitProgressIfChanged();
    void reset();

Q_SIGNALS:
    void progressChanged(double progress);

private:
    bool m_tlsHandshakeComplete = false;
    bool m_headersReceived = false;
    qint64 m_bytesReceived = 0;
    bool m_decoderReady = false;
    double m_lastEmitted = -1.0;
};

} // namespace AurenMediaBackend
