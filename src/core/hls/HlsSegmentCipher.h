#pragma once

#include "aurenmediabackend_export.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

struct evp_cipher_ctx_st;

namespace AurenMediaBackend {

// AES-128-CBC decryption of one HLS segment as it arrives, through OpenSSL.
// The segment's last block carries PKCS#7 padding, so each update holds back
// the final block until finish() confirms the end.
//
// Threads: one object per segment, used on one thread.
class AUREN_EXPORT HlsSegmentCipher
{
public:
    using Key = std::array<std::uint8_t, 16>;
    using Iv = std::array<std::uint8_t, 16>;

    // The IV of a segment without an explicit one: its sequence number as a
    // 128-bit big-endian integer.
    static Iv ivForSequence(std::int64_t sequence);

    HlsSegmentCipher();
    ~HlsSegmentCipher();
    HlsSegmentCipher(const HlsSegmentCipher &) = delete;
    HlsSegmentCipher &operator=(const HlsSegmentCipher &) = delete;

    // Starts a segment; false when OpenSSL refuses.
    bool begin(const Key &key, const Iv &iv);
    // Plain bytes decrypted so far (may be empty); none on a cipher failure.
    std::optional<QByteArray> update(QByteArrayView encrypted);
    // The rest of the segment; none when its padding is wrong, which is what
    // a wrong key or a cut segment gives.
    std::optional<QByteArray> finish();

private:
    struct ContextDeleter {
        void operator()(evp_cipher_ctx_st *context) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> context;
};

} // namespace AurenMediaBackend
