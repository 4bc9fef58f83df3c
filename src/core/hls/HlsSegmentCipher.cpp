/*
 * Decrypts an AES-128-CBC byte stream piece by piece through an OpenSSL context. begin() loads key
 * and IV, update() takes the pieces in order, and finish() releases the last block once its
 * padding proves right. The object owns the context, which carries the chaining state between
 * those calls.
 */
#include "HlsSegmentCipher.h"

#include <openssl/evp.h>

#include <limits>

namespace AurenMediaBackend {

void HlsSegmentCipher::ContextDeleter::operator()(evp_cipher_ctx_st *cipherContext) const
{
    EVP_CIPHER_CTX_free(cipherContext);
}

HlsSegmentCipher::Iv HlsSegmentCipher::ivForSequence(std::int64_t sequence)
{
    Iv iv{};
    auto value = static_cast<std::uint64_t>(sequence);
    // Bytes 0 to 7 stay zero; sequence 258 gives iv[14] = 1 and iv[15] = 2.
    for (int i = 15; i >= 8; --i) {
        iv[i] = std::uint8_t(value & 0xff);
        value >>= 8;
    }
    return iv;
}

HlsSegmentCipher::HlsSegmentCipher() : context(EVP_CIPHER_CTX_new()) {}

HlsSegmentCipher::~HlsSegmentCipher() = default;

bool HlsSegmentCipher::begin(const Key &key, const Iv &iv)
{
    // Also false when the constructor's allocation gave null.
    return context && EVP_CIPHER_CTX_reset(context.get()) == 1
        && EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1;
}

std::optional<QByteArray> HlsSegmentCipher::update(QByteArrayView encrypted)
{
    // OpenSSL takes the length as an int; the margin of 16 keeps the output count in range too.
    if (encrypted.size() > std::numeric_limits<int>::max() - 16)
        return std::nullopt;
    // OpenSSL writes up to one block more than it is given.
    QByteArray plain(encrypted.size() + 16, Qt::Uninitialized);
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                          reinterpret_cast<const unsigned char *>(encrypted.data()), int(encrypted.size()))
        != 1)
        return std::nullopt;
    plain.truncate(written);
    return plain;
}

std::optional<QByteArray> HlsSegmentCipher::finish()
{
    QByteArray plain(16, Qt::Uninitialized);
    int written = 0;
    if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(plain.data()), &written) != 1)
        return std::nullopt;
    plain.truncate(written);
    return plain;
}

} // namespace AurenMediaBackend
