#include "DataProtection.h"

#include "Sodium.h"
#include "UserKey.h"

#include <QByteArray>
#include <QStringDecoder>

#include <sodium.h>

#include <cstring>
#include <vector>

namespace {

// Names the format and its version: base64 (with padding) of nonce + secretbox of the UTF-8 text.
constexpr char kPrefix[] = "ctp1:";
constexpr qsizetype kPrefixSize = sizeof kPrefix - 1;
constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

// Bytes that may hold a secret, wiped when they go. Never a null buffer, even when empty, since
// libsodium wants real pointers.
class Wiped {
public:
    explicit Wiped(std::size_t size) : bytes_(size + 1), size_(size) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { sodium_memzero(bytes_.data(), bytes_.size()); }

    unsigned char* data() { return bytes_.data(); }
    std::size_t size() const { return size_; }
    void resize(std::size_t size) { size_ = size; }  // never beyond the first size

private:
    std::vector<unsigned char> bytes_;
    std::size_t size_;
};

}  // namespace

QString DataProtection::Protect(const QString& secret)
{
    Sodium::Require();
    QByteArray utf8 = secret.toUtf8();
    Wiped plain(static_cast<std::size_t>(utf8.size()));
    std::memcpy(plain.data(), utf8.constData(), plain.size());
    sodium_memzero(utf8.data(), plain.size());

    Wiped box(kOverhead + plain.size());
    const std::size_t encodedSize =
        sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL);  // with its NUL

    const UserKey key = UserKey::ReadOrCreate();
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(), nonce,
                          key.data());

    std::vector<char> encoded(encodedSize);
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return QLatin1String(kPrefix) + QLatin1String(encoded.data());
}

bool DataProtection::IsProtected(const QString& stored)
{
    return stored.startsWith(QLatin1String(kPrefix));
}

QString DataProtection::Unprotect(const QString& stored)
{
    if (!IsProtected(stored))
        return stored;
    // From here on the value is in the protected form: what fails to open (cut short, a stray
    // character, another key) is never handed on as a password.
    const QStringView text = QStringView(stored).sliced(kPrefixSize);
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return QString();
    }
    const QByteArray base64 = text.toLatin1();
    Wiped box(static_cast<std::size_t>(base64.size()) / 4 * 3 + 3);
    std::size_t boxSize = 0;
    const char* end = nullptr;
    // Strict: the whole text must be base64 with its padding, nothing skipped.
    if (sodium_base642bin(box.data(), box.size(), base64.constData(),
                          static_cast<std::size_t>(base64.size()), nullptr, &boxSize, &end,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != base64.constData() + base64.size() || boxSize < kOverhead)
        return QString();
    box.resize(boxSize);

    // Sealed under the keyring's key or the key file's: either opens it.
    Wiped plain(box.size() - kOverhead);
    const unsigned char* nonce = box.data();
    bool opened = false;
    for (const UserKey& key : UserKey::ReadAll()) {
        if (crypto_secretbox_open_easy(plain.data(), nonce + crypto_secretbox_NONCEBYTES,
                                       box.size() - crypto_secretbox_NONCEBYTES, nonce, key.data())
            == 0) {
            opened = true;
            break;
        }
    }
    if (!opened)
        return QString();
    // Not fromUtf8(), which drops a U+FEFF at the start of the password.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return utf8(QByteArrayView(reinterpret_cast<const char*>(plain.data()),
                               static_cast<qsizetype>(plain.size())));
}
