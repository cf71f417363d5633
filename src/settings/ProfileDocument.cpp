#include "ProfileDocument.h"

#include <system_error>
#include <utility>

namespace {

// Only spaces and tabs are blanks: other white space (an ideographic space, say) is part of the
// value, as it is in the files people write by hand.
bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

bool IsQuote(char16_t c)
{
    return c == u'"' || c == u'\'';
}

bool IsAscii(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

bool HasBlankEnd(const QString& text)
{
    return IsBlank(text.front().unicode()) || IsBlank(text.back().unicode());
}

// A value that reading would change (blanks at an end, a pair of quotes around it) is written
// inside double quotes, which reading takes off again.
QString StoredForm(const QString& value)
{
    const bool quoted =
        value.size() >= 2 && IsQuote(value.front().unicode()) && value.front() == value.back();
    if (!value.isEmpty() && (HasBlankEnd(value) || quoted))
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

}  // namespace

ProfileDocument::ProfileDocument(QByteArray bytes) : text_(std::move(bytes)) {}

bool ProfileDocument::IsSectionName(const QString& name)
{
    return !name.isEmpty() && !HasBlankEnd(name) && !HasLineBreak(name)
           && !name.contains(QLatin1Char(']'));
}

bool ProfileDocument::IsKeyName(const QString& name)
{
    return !name.isEmpty() && !HasBlankEnd(name) && !HasLineBreak(name)
           && !name.contains(QLatin1Char('=')) && !name.startsWith(QLatin1Char(';'))
           && !name.startsWith(QLatin1Char('['));
}

bool ProfileDocument::CanStore(const QString& value)
{
    return !HasLineBreak(value);
}

ProfileDocument::Line ProfileDocument::LineAt(qsizetype begin) const
{
    // Files of one-byte units are read through a plain pointer: a file of a million lines is
    // searched line by line for each key read.
    if (const unsigned char* units = text_.byteUnits())
        return LineAt(begin, [units](qsizetype i) { return char16_t(units[i]); });
    return LineAt(begin, [this](qsizetype i) { return text_.at(i); });
}

template <typename At>
ProfileDocument::Line ProfileDocument::LineAt(qsizetype begin, At at) const
{
    const qsizetype n = text_.size();
    qsizetype end = begin;
    while (end < n && at(end) != u'\r' && at(end) != u'\n')
        ++end;
    qsizetype next = end;
    if (next < n)
        next += at(next) == u'\r' && next + 1 < n && at(next + 1) == u'\n' ? 2 : 1;

    const auto trim = [at](qsizetype& from, qsizetype& to) {
        while (from < to && IsBlank(at(from)))
            ++from;
        while (to > from && IsBlank(at(to - 1)))
            --to;
    };
    Line line;
    line.begin = begin;
    line.end = end;
    line.next = next;
    qsizetype i = begin;
    while (i < end && IsBlank(at(i)))
        ++i;
    if (i == end || at(i) == u';')
        return line;
    if (at(i) == u'[') {
        // Whatever follows the closing bracket is ignored; a line without one is no header.
        qsizetype close = i + 1;
        while (close < end && at(close) != u']')
            ++close;
        if (close < end) {
            line.kind = Kind::Section;
            line.nameBegin = i + 1;
            line.nameEnd = close;
            trim(line.nameBegin, line.nameEnd);
        }
        return line;
    }
    qsizetype equals = i;
    while (equals < end && at(equals) != u'=')
        ++equals;
    if (equals == end)
        return line;
    line.kind = Kind::Key;
    line.nameBegin = i;
    line.nameEnd = equals;
    trim(line.nameBegin, line.nameEnd);
    line.valueBegin = equals + 1;
    line.valueEnd = end;
    trim(line.valueBegin, line.valueEnd);
    return line;
}

bool ProfileDocument::NameIs(const Line& line, const QString& name) const
{
    // Names of ASCII characters, as nearly all are, compare unit by unit without decoding.
    bool ascii = line.nameEnd - line.nameBegin == name.size();
    for (qsizetype i = 0; ascii && i < name.size(); ++i) {
        const char16_t a = text_.at(line.nameBegin + i);
        const char16_t b = name.at(i).unicode();
        if (a >= 0x80 || b >= 0x80) {
            ascii = false;
            break;
        }
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
        if (lower(a) != lower(b))
            return false;
    }
    if (ascii)
        return true;
    bool plain = true;
    for (const QChar c : name)
        plain = plain && c.unicode() < 0x80;
    for (qsizetype i = line.nameBegin; plain && i < line.nameEnd; ++i)
        plain = text_.at(i) < 0x80;
    // Both ASCII and of different lengths: no match; otherwise compare as text.
    if (plain)
        return false;
    return text_.Decode(line.nameBegin, line.nameEnd).compare(name, Qt::CaseInsensitive) == 0;
}

QString ProfileDocument::ValueOf(const Line& line) const
{
    qsizetype begin = line.valueBegin;
    qsizetype end = line.valueEnd;
    if (end - begin >= 2 && IsQuote(text_.at(begin)) && text_.at(begin) == text_.at(end - 1)) {
        ++begin;
        --end;
    }
    return text_.Decode(begin, end);
}

std::optional<ProfileDocument::Line> ProfileDocument::FindSection(const QString& section) const
{
    for (qsizetype pos = 0; pos < text_.size();) {
        const Line line = LineAt(pos);
        if (line.kind == Kind::Section && NameIs(line, section))
            return line;
        pos = line.next;
    }
    return std::nullopt;
}

QString ProfileDocument::LineEnd(const Line& line) const
{
    return text_.Decode(line.end, line.next);
}

QString ProfileDocument::FileLineEnd() const
{
    for (qsizetype pos = 0; pos < text_.size(); ++pos) {
        if (text_.at(pos) == u'\r' || text_.at(pos) == u'\n')
            return LineEnd(LineAt(pos));
    }
    return QStringLiteral("\n");
}

std::optional<QString> ProfileDocument::Value(const QString& section, const QString& key) const
{
    const auto header = FindSection(section);
    if (!header)
        return std::nullopt;
    for (qsizetype pos = header->next; pos < text_.size();) {
        const Line line = LineAt(pos);
        if (line.kind == Kind::Section)
            break;
        pos = line.next;
        if (line.kind != Kind::Key || !NameIs(line, key))
            continue;
        return ValueOf(line);
    }
    return std::nullopt;
}

QByteArray ProfileDocument::WithValue(const QString& section, const QString& key,
                                      const QString& value) const
{
    if (text_.FileEncoding() == ProfileText::Encoding::Cp932) {
        try {
            const QByteArray bytes = WithValueIn(section, key, value);
            // The save must leave a file that is read as it was written: CP932 bytes that the
            // reading rule would now take for UTF-8 would come back as other characters. A
            // file of ASCII alone reads the same either way.
            if (!ProfileText::ReadsAsUtf8(bytes) || IsAscii(bytes))
                return bytes;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::illegal_byte_sequence)
                throw;
        }
        return ProfileDocument(AsUtf8()).WithValueIn(section, key, value);
    }
    QByteArray bytes = WithValueIn(section, key, value);
    // A UTF-8 file whose last non-ASCII characters were replaced by ASCII ones, with a stray
    // foreign byte left, would next be read as CP932: the mark keeps it UTF-8.
    if (text_.FileEncoding() == ProfileText::Encoding::Utf8 && !text_.HasByteOrderMark()
        && !ProfileText::ReadsAsUtf8(bytes))
        bytes.prepend("\xEF\xBB\xBF");
    return bytes;
}

QByteArray ProfileDocument::AsUtf8() const
{
    return "\xEF\xBB\xBF" + text_.Decode(0, text_.size()).toUtf8();
}

QByteArray ProfileDocument::WithValueIn(const QString& section, const QString& key,
                                        const QString& value) const
{
    const QString entry = key + QLatin1Char('=') + StoredForm(value);
    const auto header = FindSection(section);
    if (!header) {
        const qsizetype end = text_.size();
        const QString eol = FileLineEnd();
        const bool unterminated =
            end > 0 && text_.at(end - 1) != u'\r' && text_.at(end - 1) != u'\n';
        return text_.Replaced(end, end,
                              (unterminated ? eol : QString()) + QLatin1Char('[') + section
                                  + QLatin1Char(']') + eol + entry + eol);
    }
    Line anchor = *header;
    for (qsizetype pos = header->next; pos < text_.size();) {
        const Line line = LineAt(pos);
        if (line.kind == Kind::Section)
            break;
        pos = line.next;
        if (line.kind != Kind::Key)
            continue;
        if (NameIs(line, key)) {
            // A value saved again as it was read stays byte for byte, also one the file's
            // encoding could not write (a byte the reading replaced): reading never makes a file
            // that can't be saved.
            if (ValueOf(line) == value)
                return text_.bytes();
            return text_.Replaced(line.valueBegin, line.valueEnd, StoredForm(value));
        }
        anchor = line;
    }
    if (anchor.next > anchor.end)
        return text_.Replaced(anchor.next, anchor.next, entry + LineEnd(anchor));
    return text_.Replaced(anchor.end, anchor.end, FileLineEnd() + entry);
}
