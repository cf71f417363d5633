#include "ProfileText.h"

#include <utility>

ProfileText::ProfileText(QByteArray bytes) : bytes_(std::move(bytes))
{
    if (bytes_.startsWith("\xEF\xBB\xBF")) {
        bomSize_ = 3;
    } else if (bytes_.startsWith("\xFF\xFE")) {
        encoding_ = Encoding::Utf16LE;
        bomSize_ = 2;
    } else if (bytes_.startsWith("\xFE\xFF")) {
        encoding_ = Encoding::Utf16BE;
        bomSize_ = 2;
    }
    const qsizetype body = bytes_.size() - bomSize_;
    // An odd byte at the end of a UTF-16 file belongs to no unit; replaced() keeps it as it is.
    size_ = encoding_ == Encoding::Utf8 ? body : body / 2;
}

qsizetype ProfileText::byteOffset(qsizetype unit) const
{
    return bomSize_ + (encoding_ == Encoding::Utf8 ? unit : unit * 2);
}

char16_t ProfileText::at(qsizetype unit) const
{
    const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(bytes_[i]); };
    const qsizetype i = byteOffset(unit);
    switch (encoding_) {
    case Encoding::Utf8:
        return byte(i);
    case Encoding::Utf16LE:
        return static_cast<char16_t>(byte(i) | byte(i + 1) << 8);
    case Encoding::Utf16BE:
        return static_cast<char16_t>(byte(i) << 8 | byte(i + 1));
    }
    return 0;
}

QString ProfileText::decode(qsizetype begin, qsizetype end) const
{
    if (encoding_ == Encoding::Utf8)
        return QString::fromUtf8(bytes_.constData() + begin + bomSize_, end - begin);
    QString text(end - begin, Qt::Uninitialized);
    for (qsizetype u = begin; u < end; ++u)
        text[u - begin] = QChar(at(u));
    return text;
}

QByteArray ProfileText::encode(const QString& text) const
{
    if (encoding_ == Encoding::Utf8)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        const char hi = static_cast<char>(c.unicode() >> 8);
        if (encoding_ == Encoding::Utf16LE) {
            out.append(lo);
            out.append(hi);
        } else {
            out.append(hi);
            out.append(lo);
        }
    }
    return out;
}

QByteArray ProfileText::replaced(qsizetype begin, qsizetype end, const QString& text) const
{
    const qsizetype from = byteOffset(begin);
    const qsizetype to = byteOffset(end);
    return bytes_.first(from) + encode(text) + bytes_.sliced(to);
}
