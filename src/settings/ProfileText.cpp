#include "ProfileText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <system_error>
#include <utility>

namespace {

// Qt's name for CP932 through ICU (Microsoft's table: 0x8160 is U+FF5E, NEC and IBM rows
// included).
constexpr char kCp932[] = "windows-31j";

// Length of the strict UTF-8 sequence at i (no overlong forms, no surrogates, nothing beyond
// U+10FFFF), 0 when the bytes there are none.
int Utf8SequenceAt(const unsigned char* p, qsizetype n, qsizetype i)
{
    const unsigned char c = p[i];
    if (c < 0x80)
        return 1;
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (n - i <= more || p[i + 1] < low || p[i + 1] > high)
        return 0;
    for (int k = 2; k <= more; ++k) {
        if (p[i + k] < 0x80 || p[i + k] > 0xBF)
            return 0;
    }
    return more + 1;
}

}  // namespace

// A file copied from a Japanese Windows machine has a byte outside UTF-8 in nearly every
// non-ASCII character; a UTF-8 file may carry a stray byte (a comment pasted from elsewhere). So
// bytes in comment lines don't count, and outside them the file is UTF-8 unless such bytes
// outnumber its valid non-ASCII characters: as many of each is UTF-8.
bool ProfileText::ReadsAsUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype valid = 0, invalid = 0;
    bool lineStart = true, comment = false;
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x80 && !lineStart) {
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            lineStart = true;
            comment = false;
            ++i;
            continue;
        }
        if (lineStart && c != ' ' && c != '\t') {
            comment = c == ';';
            lineStart = false;
        }
        const int length = Utf8SequenceAt(p, n, i);
        if (length == 0) {
            if (!comment)
                ++invalid;
            ++i;
            continue;
        }
        if (length > 1)
            ++valid;
        i += length;
    }
    return invalid <= valid;
}

namespace {

bool IsCp932Lead(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool IsCp932Trail(unsigned char c)
{
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

}  // namespace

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
    } else if (!ReadsAsUtf8(bytes_) && QStringDecoder(kCp932).isValid()) {
        encoding_ = Encoding::Cp932;
        singleBytes_ = bytes_;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.constData());
        char* single = singleBytes_.data();
        const qsizetype n = bytes_.size();
        for (qsizetype i = 0; i < n; ++i) {
            // A lead byte without a valid second byte stands alone, as the decoder takes it.
            if (p[i] >= 0x81 && IsCp932Lead(p[i]) && i + 1 < n && IsCp932Trail(p[i + 1])) {
                single[i] = '\x80';
                single[++i] = '\x80';
            }
        }
    }
    const qsizetype body = bytes_.size() - bomSize_;
    const bool utf16 = encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE;
    // An odd byte at the end of a UTF-16 file belongs to no unit; Replaced() keeps it as it is.
    size_ = utf16 ? body / 2 : body;
    if (encoding_ == Encoding::Cp932)
        byteUnits_ = reinterpret_cast<const unsigned char*>(singleBytes_.constData());
    else if (encoding_ == Encoding::Utf8)
        byteUnits_ = reinterpret_cast<const unsigned char*>(bytes_.constData()) + bomSize_;
}

qsizetype ProfileText::ByteOffset(qsizetype unit) const
{
    const bool utf16 = encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE;
    return bomSize_ + (utf16 ? unit * 2 : unit);
}

char16_t ProfileText::at(qsizetype unit) const
{
    const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(bytes_[i]); };
    const qsizetype i = ByteOffset(unit);
    switch (encoding_) {
    case Encoding::Utf8:
        return byte(i);
    case Encoding::Cp932:
        return static_cast<unsigned char>(singleBytes_[i]);
    case Encoding::Utf16LE:
        return static_cast<char16_t>(byte(i) | byte(i + 1) << 8);
    case Encoding::Utf16BE:
        return static_cast<char16_t>(byte(i) << 8 | byte(i + 1));
    }
    return 0;
}

QString ProfileText::Decode(qsizetype begin, qsizetype end) const
{
    switch (encoding_) {
    case Encoding::Utf8: {
        // Not fromUtf8(), which drops a U+FEFF at the start of the value.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return utf8(QByteArrayView(bytes_.constData() + begin + bomSize_, end - begin));
    }
    case Encoding::Cp932: {
        // ASCII as it is: ICU's table swaps some control characters (0x1A, 0x1C, 0x7F), which
        // Windows keeps, and which would then read otherwise once the file is UTF-8.
        QString text;
        text.reserve(end - begin);
        for (qsizetype i = begin; i < end;) {
            qsizetype j = i;
            if (static_cast<unsigned char>(singleBytes_[i]) < 0x80) {
                while (j < end && static_cast<unsigned char>(singleBytes_[j]) < 0x80)
                    ++j;
                text += QLatin1String(bytes_.constData() + i, j - i);
            } else {
                while (j < end && static_cast<unsigned char>(singleBytes_[j]) >= 0x80)
                    ++j;
                // One decoder for the whole file: making one costs more than most lines take.
                if (!cp932_)
                    cp932_.emplace(kCp932);
                cp932_->resetState();
                text += (*cp932_)(QByteArrayView(bytes_.constData() + i, j - i));
            }
            i = j;
        }
        return text;
    }
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        break;
    }
    QString text(end - begin, Qt::Uninitialized);
    for (qsizetype u = begin; u < end; ++u)
        text[u - begin] = QChar(at(u));
    return text;
}

QByteArray ProfileText::Encode(const QString& text) const
{
    switch (encoding_) {
    case Encoding::Utf8:
        return text.toUtf8();
    case Encoding::Cp932: {
        // ASCII as it is, as Decode() reads it; what the code page can't hold is refused rather
        // than written as a substitute.
        QByteArray out;
        QStringEncoder encoder(kCp932);
        for (qsizetype i = 0; i < text.size();) {
            qsizetype j = i;
            const bool ascii = text.at(i).unicode() < 0x80;
            while (j < text.size() && (text.at(j).unicode() < 0x80) == ascii)
                ++j;
            if (ascii) {
                out += QStringView(text).sliced(i, j - i).toLatin1();
            } else {
                out += encoder(QStringView(text).sliced(i, j - i));
                if (encoder.hasError())
                    throw std::system_error(EILSEQ, std::generic_category(),
                                            "a character the file's code page can't hold");
            }
            i = j;
        }
        return out;
    }
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        break;
    }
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

QByteArray ProfileText::Replaced(qsizetype begin, qsizetype end, const QString& text) const
{
    const qsizetype from = ByteOffset(begin);
    const qsizetype to = ByteOffset(end);
    const QByteArray middle = Encode(text);
    QByteArray out;
    out.reserve(from + middle.size() + (bytes_.size() - to));
    out.append(QByteArrayView(bytes_).first(from));
    out.append(middle);
    out.append(QByteArrayView(bytes_).sliced(to));
    return out;
}
