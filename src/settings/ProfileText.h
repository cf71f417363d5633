#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>

// A profile file's bytes seen as the code units of its encoding: UTF-16 (little or big endian)
// when it starts with that byte-order mark; otherwise UTF-8, with or without a byte-order mark,
// when the bytes read as UTF-8 (outside comments, bytes foreign to UTF-8 no more than its valid
// non-ASCII characters); otherwise the Windows Japanese code page (CP932, Shift-JIS), in which a
// file copied from a Japanese Windows machine comes. Units are bytes in UTF-8 and CP932,
// so ASCII structure (brackets, '=', blanks, line ends) can be found unit by unit in any of them
// and everything else is left byte for byte as it was.
class ProfileText {
public:
    explicit ProfileText(QByteArray bytes);

    // The one rule that tells UTF-8 from CP932 in a file without a byte-order mark, for reading
    // and for saving alike.
    static bool ReadsAsUtf8(const QByteArray& bytes);

    const QByteArray& bytes() const { return bytes_; }
    enum class Encoding { Utf8, Utf16LE, Utf16BE, Cp932 };
    Encoding FileEncoding() const { return encoding_; }
    bool HasByteOrderMark() const { return bomSize_ > 0; }
    // Number of code units after the byte-order mark.
    qsizetype size() const { return size_; }
    // The unit at that place; in CP932 each byte of a two-byte character reads as 0x80, so that
    // its second byte is never taken for the ASCII character of the same value.
    char16_t at(qsizetype unit) const;
    // The units as bytes, at() of each, for the encodings of one-byte units (UTF-8, CP932);
    // null for UTF-16.
    const unsigned char* byteUnits() const { return byteUnits_; }
    QString Decode(qsizetype begin, qsizetype end) const;
    // The bytes with units [begin, end) replaced by text in the file's encoding. Throws
    // std::system_error (EILSEQ) when the encoding can't hold a character of text.
    QByteArray Replaced(qsizetype begin, qsizetype end, const QString& text) const;

private:
    qsizetype ByteOffset(qsizetype unit) const;
    QByteArray Encode(const QString& text) const;

    QByteArray bytes_;
    // CP932 only: the bytes with every byte of a two-byte character replaced by 0x80.
    QByteArray singleBytes_;
    Encoding encoding_ = Encoding::Utf8;
    qsizetype bomSize_ = 0;
    qsizetype size_ = 0;
    const unsigned char* byteUnits_ = nullptr;
    mutable std::optional<QStringDecoder> cp932_;
};
