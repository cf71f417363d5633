#pragma once

#include <QByteArray>
#include <QString>

// A profile file's bytes seen as the code units of its encoding: UTF-16 (little or big endian)
// when it starts with that byte-order mark, otherwise UTF-8, with or without a byte-order mark.
// Units are bytes in UTF-8, so ASCII structure (brackets, '=', blanks, line ends) can be found
// unit by unit in either encoding and everything else is left byte for byte as it was.
class ProfileText {
public:
    explicit ProfileText(QByteArray bytes);

    const QByteArray& bytes() const { return bytes_; }
    // Number of code units after the byte-order mark.
    qsizetype size() const { return size_; }
    char16_t at(qsizetype unit) const;
    QString decode(qsizetype begin, qsizetype end) const;
    // The bytes with units [begin, end) replaced by text in the file's encoding.
    QByteArray replaced(qsizetype begin, qsizetype end, const QString& text) const;

private:
    enum class Encoding { Utf8, Utf16LE, Utf16BE };

    qsizetype byteOffset(qsizetype unit) const;
    QByteArray encode(const QString& text) const;

    QByteArray bytes_;
    Encoding encoding_ = Encoding::Utf8;
    qsizetype bomSize_ = 0;
    qsizetype size_ = 0;
};
