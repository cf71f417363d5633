/*
 * Turns database values into text and back: dates, times and timestamps, integers, decimals,
 * doubles, GUIDs, hex and bit strings. The Canonical functions take text apart into a number and,
 * with one lenient mode for doubles, accept just the spelling that the matching Format function
 * would write, so a stored number shows the very text it came from. The Normalize functions are
 * looser: they bring typed text to a common spelling or return std::nullopt. Timestamps are built
 * from the date and time functions, and typed integers are checked by the canonical reader at the
 * end. Nothing is shared between calls but constant patterns, and an output argument holds a
 * result only after a return of true.
 */
#include "ValueSpelling.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A timestamp is its Julian day times this plus the microseconds of the day. Year 9999 is near day
// 5.4 million, which gives about 4.6e17 and stays well inside a qint64.
constexpr qint64 kMicrosPerDay = 86'400'000'000LL;

// ASCII digits only. QChar::isDigit would also accept digits of other scripts, and subtracting '0'
// from those gives a wrong value.
bool IsDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Exactly `count` digits at `at`.
bool Digits(QStringView text, qsizetype at, qsizetype count, int& value)
{
    // The length is checked first, so callers may pass a position near the end of the text. After
    // a failure further on, value may hold part of the number and must not be used.
    if (at + count > text.size())
        return false;
    value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        if (!IsDigit(text[i]))
            return false;
        value = value * 10 + (text[i].unicode() - '0');
    }
    return true;
}

// "1e5", "-2.5E-3": the same number in plain digits, exactly ("100000", "-0.0025"); std::nullopt
// for any other spelling. The servers' own limits (1000 digits past the point on MariaDB) refuse
// what is too long.
std::optional<QString> WithoutExponent(QStringView text)
{
    static const QRegularExpression exponent(
        QStringLiteral(R"(^([-+]?)(\d*)(?:\.(\d*))?[eE]([-+]?\d{1,4})$)"));
    const auto match = exponent.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The digits are joined without their point, and the point's new place is counted from the
    // left. For "-2.5E-3" the digits are "25" and the point lands at 1 - 3 = -2, so two zeros go
    // in front and the result is "-0.0025".
    QString digits = match.captured(2) + match.captured(3);
    const int shift = match.captured(4).toInt();
    // The pattern also matches "e5" and ".e5", which have no digits at all. The bound on the
    // exponent limits how many zeros a short text can grow into.
    if (digits.isEmpty() || std::abs(shift) > 1000)
        return std::nullopt;
    qsizetype point = match.captured(2).size() + shift;
    if (point < 0) {
        digits.prepend(QString(-point, u'0'));
        point = 0;
    }
    // For "1e5" the point belongs at 6 with one digit present, so five zeros are appended and the
    // fraction is empty.
    if (point > digits.size())
        digits.append(QString(point - digits.size(), u'0'));
    QString whole = digits.left(point);
    QString fraction = digits.mid(point);
    while (whole.size() > 1 && whole.front() == u'0')
        whole.remove(0, 1);
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    QString result = fraction.isEmpty() ? whole : whole + u'.' + fraction;
    // The sign is kept only when some digit is not zero, so "-0e5" becomes "0".
    if (match.captured(1) == u"-" && result.contains(QRegularExpression(QStringLiteral("[1-9]"))))
        result.prepend(u'-');
    return result;
}

}  // namespace

namespace ValueSpelling {

// "YYYY-MM-DD", a real day of years 1 to 9999, as its day number.
bool CanonicalDate(QStringView text, qint64& julianDay)
{
    int y = 0, m = 0, d = 0;
    // The size test has to come first: the indexed reads after it rely on ten characters being
    // there.
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-' || !Digits(text, 0, 4, y)
        || !Digits(text, 5, 2, m) || !Digits(text, 8, 2, d) || y < 1)
        return false;
    // QDate knows the length of each month, so "2023-02-29" is refused here although its shape is
    // right.
    const QDate date(y, m, d);
    if (!date.isValid())
        return false;
    julianDay = date.toJulianDay();
    return true;
}

QString FormatDate(qint64 julianDay)
{
    // Zero padding to four, two and two digits gives back the exact text CanonicalDate accepted.
    const QDate date = QDate::fromJulianDay(julianDay);
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QChar(u'0'))
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'));
}

// "[-]HH:MM:SS[.f]": two hours digits or more without a leading zero beyond two, a fraction of
// one to six digits without trailing zeros; signed microseconds. `dayTime` keeps hours below 24
// and refuses a sign.
bool CanonicalTime(QStringView text, bool dayTime, qint64& micros)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == u'-';
    if (negative) {
        if (dayTime)
            return false;
        ++i;
    }
    const qsizetype hoursStart = i;
    qint64 hours = 0;
    while (i < text.size() && IsDigit(text[i])) {
        hours = hours * 10 + (text[i].unicode() - '0');
        // The cap is tested at each digit, so a long run of digits cannot overflow. At 100,000,000
        // hours the total is 3.6e17 microseconds, which still fits a qint64.
        if (hours > 100'000'000)
            return false;
        ++i;
    }
    const qsizetype hoursDigits = i - hoursStart;
    // FormatTime pads hours to two digits and no further, so "7:00:00" and "007:00:00" would not
    // come back as they were and are refused, while "100:00:00" is accepted unless dayTime is set.
    if (hoursDigits < 2 || (hoursDigits > 2 && text[hoursStart] == u'0') || (dayTime && hours > 23))
        return false;
    int m = 0, s = 0;
    // The six characters of ":MM:SS" must be present before any of them is read.
    if (i + 6 > text.size() || text[i] != u':' || !Digits(text, i + 1, 2, m) || text[i + 3] != u':'
        || !Digits(text, i + 4, 2, s) || m > 59 || s > 59)
        return false;
    i += 6;
    qint64 fraction = 0;
    if (i < text.size()) {
        if (text[i] != u'.')
            return false;
        const qsizetype digits = text.size() - i - 1;
        // More than six digits would not fit in microseconds, and FormatTime drops trailing zeros,
        // so ".50" could not be shown again as it was.
        if (digits < 1 || digits > 6 || text.back() == u'0')
            return false;
        int f = 0;
        if (!Digits(text, i + 1, digits, f))
            return false;
        fraction = f;
        // The digits are scaled up to microseconds: ".5" is read as 5 and becomes 500000.
        for (qsizetype k = digits; k < 6; ++k)
            fraction *= 10;
    }
    micros = ((hours * 60 + m) * 60 + s) * 1'000'000 + fraction;
    if (negative) {
        // Zero has no sign once it is a number, so "-00:00:00" would come back without its minus.
        if (micros == 0)
            return false;
        micros = -micros;
    }
    return true;
}

QString FormatTime(qint64 micros)
{
    const bool negative = micros < 0;
    // Adding one before the negation keeps it in range for the smallest qint64, whose magnitude a
    // signed value cannot hold. The missing one is added back as unsigned.
    const quint64 magnitude = negative ? quint64(-(micros + 1)) + 1 : quint64(micros);
    const quint64 seconds = magnitude / 1'000'000;
    quint64 fraction = magnitude % 1'000'000;
    QString text = QStringLiteral("%1%2:%3:%4")
                       .arg(negative ? QStringLiteral("-") : QString())
                       .arg(seconds / 3600, 2, 10, QChar(u'0'))
                       .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                       .arg(seconds % 60, 2, 10, QChar(u'0'));
    if (fraction != 0) {
        int digits = 6;
        // Dropping zeros while counting down the width keeps the leading ones: 50000 becomes 5
        // with width 2, shown as ".05". The loop ends because fraction is not zero here.
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        text += u'.' + QStringLiteral("%1").arg(fraction, digits, 10, QChar(u'0'));
    }
    return text;
}

bool CanonicalTimestamp(QStringView text, qint64& bits)
{
    qint64 day = 0, micros = 0;
    // The time is read with dayTime set, so it stays below one day and FormatTimestamp can split
    // the sum back into the same day and time.
    if (text.size() < 19 || text[10] != u' ' || !CanonicalDate(text.left(10), day)
        || !CanonicalTime(text.mid(11), true, micros))
        return false;
    bits = day * kMicrosPerDay + micros;
    return true;
}

QString FormatTimestamp(qint64 bits)
{
    qint64 day = bits / kMicrosPerDay;
    qint64 micros = bits % kMicrosPerDay;
    // Division rounds toward zero, so a negative value leaves a negative remainder. Borrowing a
    // day corrects that: -1 becomes day -1 with 86,399,999,999 microseconds.
    if (micros < 0) {
        micros += kMicrosPerDay;
        --day;
    }
    return FormatDate(day) + u' ' + FormatTime(micros);
}

// Typed dates: year (1 to 4 digits), month and day, with '-' or '/'; a value the calendar does
// not hold is no date. Spellings of the servers' own values beyond the calendar (a zero date,
// infinity, a date before Christ) are kept as typed, and with zeroInDate a zero year, month or
// day (MariaDB's "2024-02-00") as four, two and two digits.
std::optional<QString> NormalizeDate(QStringView text, bool zeroInDate)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{1,4})[-/](\d{1,2})[-/](\d{1,2})$)"));
    static const QRegularExpression special(
        QStringLiteral(R"(^(0{4}-00-00|-?infinity|\d{4}-\d{2}-\d{2} BC)$)"),
        QRegularExpression::CaseInsensitiveOption);
    // These spellings are tried before the calendar check, which would refuse them. Lowering the
    // case also lowers the era, so " BC" is put back in capitals afterwards.
    if (special.match(text).hasMatch())
        return text.toString().toLower().replace(QStringLiteral(" bc"), QStringLiteral(" BC"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int y = match.captured(1).toInt(), m = match.captured(2).toInt(),
              d = match.captured(3).toInt();
    // A zero part makes QDate invalid, so such dates are checked by hand and never reach it:
    // "2024-2-0" becomes "2024-02-00". With month zero there is no month length to ask for, so
    // days up to 31 pass.
    if (zeroInDate && (y == 0 || m == 0 || d == 0)) {
        // Any day of a month in a leap year; the server decides what its mode allows.
        if (m > 12 || d > (m == 0 ? 31 : QDate(2000, m, 1).daysInMonth()))
            return std::nullopt;
        return QStringLiteral("%1-%2-%3")
            .arg(y, 4, 10, QChar(u'0'))
            .arg(m, 2, 10, QChar(u'0'))
            .arg(d, 2, 10, QChar(u'0'));
    }
    const QDate date(y, m, d);
    if (!date.isValid() || date.year() < 1)
        return std::nullopt;
    return FormatDate(date.toJulianDay());
}

// Typed times: [-]H:MM[:SS[.fraction]], up to nine fraction digits (nanoseconds travel as
// text), the fraction as typed.
std::optional<QString> NormalizeTime(QStringView text, bool dayTime)
{
    // Seconds may be left out and count as zero, so "7:05" becomes "07:05:00". Since the fraction
    // stays as typed, the result need not be canonical: CanonicalTime refuses "07:05:00.50", and
    // such a value remains text.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(-?)(\d{1,9}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 hours = match.captured(2).toLongLong();
    const int m = match.captured(3).toInt();
    const int s = match.hasCaptured(4) ? match.captured(4).toInt() : 0;
    if (m > 59 || s > 59 || (dayTime && (hours > 23 || !match.captured(1).isEmpty())))
        return std::nullopt;
    const QString fraction = match.captured(5);
    QString result = QStringLiteral("%1%2:%3:%4")
                         .arg(match.captured(1))
                         .arg(hours, 2, 10, QChar(u'0'))
                         .arg(m, 2, 10, QChar(u'0'))
                         .arg(s, 2, 10, QChar(u'0'));
    if (!fraction.isEmpty())
        result += u'.' + fraction;
    if (result.startsWith(u'-')
        && !QStringView(result).mid(1).contains(QRegularExpression(QStringLiteral("[1-9]"))))
        result.remove(0, 1);  // "-00:00:00" is midnight
    return result;
}

// Cuts the text at its first space or 'T' and normalizes both halves; a date alone gets midnight.
// "2024-1-5T7:05" becomes "2024-01-05 07:05:00".
std::optional<QString> NormalizeTimestamp(QStringView text, bool zeroInDate)
{
    static const QRegularExpression split(QStringLiteral("[ T]"));
    static const QRegularExpression special(QStringLiteral(R"(^(0{4}-00-00 00:00:00|-?infinity)$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (special.match(text).hasMatch())
        return text.toString().toLower();
    QStringView rest = text;
    bool bc = false;
    // The era follows the time, so it is cut off before the split and put back at the very end.
    // Otherwise the space before it could be taken for the one between date and time.
    if (rest.endsWith(QStringLiteral(" BC"), Qt::CaseInsensitive)) {
        bc = true;
        rest.chop(3);
    }
    const qsizetype at = rest.indexOf(split);
    const auto date = NormalizeDate(at < 0 ? rest : rest.left(at), zeroInDate);
    // NormalizeDate also accepts "infinity", which cannot be followed by a time. Its spellings are
    // shorter than ten characters, so the length tells them from a real date.
    if (!date || date->size() != 10)
        return std::nullopt;
    QString time = QStringLiteral("00:00:00");
    if (at >= 0) {
        const auto typed = NormalizeTime(rest.mid(at + 1).trimmed(), true);
        if (!typed)
            return std::nullopt;
        time = *typed;
    }
    return *date + u' ' + time + (bc ? QStringLiteral(" BC") : QString());
}

// ---- numbers ---------------------------------------------------------------------------------

// "-123", "0": no sign but '-', no leading zeros, not "-0"; in range for the field.
bool CanonicalInteger(QStringView text, bool isUnsigned, qint64& bits)
{
    const bool negative = !text.isEmpty() && text[0] == u'-';
    const QStringView digits = negative ? text.mid(1) : text;
    // The largest quint64, 18446744073709551615, has 20 digits, so longer text is refused at once;
    // a 20-digit one may still overflow and is checked in the loop.
    if (digits.isEmpty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == u'0')
        || (negative && (isUnsigned || digits == u"0")))
        return false;
    quint64 value = 0;
    for (QChar c : digits) {
        if (!IsDigit(c))
            return false;
        const quint64 digit = c.unicode() - '0';
        // Tested before the multiplication, because unsigned arithmetic would wrap silently and
        // leave a wrong but plausible number.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (isUnsigned) {
        // Unsigned values keep their bit pattern in the signed variable, so those above the qint64
        // maximum look negative there: 18446744073709551615 is held as -1.
        bits = qint64(value);
        return true;
    }
    // The negative side reaches one further than the positive. Negating as unsigned below lets
    // -9223372036854775808 through without signed overflow.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    if (value > limit)
        return false;
    bits = negative ? qint64(0 - value) : qint64(value);
    return true;
}

QString FormatInteger(qint64 bits, bool isUnsigned)
{
    // The flag must be the one the text was read with: bits of -1 show as 18446744073709551615
    // when unsigned and as "-1" otherwise.
    return isUnsigned ? QString::number(quint64(bits)) : QString::number(bits);
}

std::optional<QString> NormalizeInteger(QStringView text, bool isUnsigned)
{
    // An exponent spelling stands for an integer only where no digit but zeros follows the point
    // ("2.5E3", not "1.5e0" or "1e-3").
    const std::optional<QString> plain = WithoutExponent(text);
    // Declared outside the block because t below is a view into it and does not keep the text
    // alive.
    QString whole;
    if (plain) {
        const qsizetype point = plain->indexOf(u'.');
        if (point >= 0
            && plain->mid(point + 1).contains(QRegularExpression(QStringLiteral("[1-9]"))))
            return std::nullopt;
        whole = point >= 0 ? plain->left(point) : *plain;
    }
    // Sign and leading zeros are stripped by hand, so "+007" becomes "7" and "-0" becomes "0".
    // CanonicalInteger then checks digits and range, and its number is thrown away.
    QStringView t = plain ? QStringView(whole) : text;
    bool negative = false;
    if (!t.isEmpty() && (t[0] == u'+' || t[0] == u'-')) {
        negative = t[0] == u'-';
        t = t.mid(1);
    }
    while (t.size() > 1 && t[0] == u'0')
        t = t.mid(1);
    const QString candidate =
        (negative && t != u"0" ? QStringLiteral("-") : QString()) + t.toString();
    qint64 bits = 0;
    if (!CanonicalInteger(candidate, isUnsigned, bits))
        return std::nullopt;
    return candidate;
}

// Decimals: "-12.50", "0", "0.001", at most 18 digits; any other spelling stays text.
bool CanonicalDecimal(QStringView text, qint64& mantissa, qint8& scale)
{
    // The point is dropped and the digits after it are counted: "-12.50" gives mantissa -1250 and
    // scale 2, so trailing zeros survive. A zero before the point counts toward the 18 digits too.
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == u'-';
    if (negative)
        ++i;
    const qsizetype intStart = i;
    qint64 value = 0;
    int digits = 0;
    int fraction = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        // A second point fails this test, falls through to the digit check and is refused there.
        if (c == u'.' && !point) {
            point = true;
            if (i == intStart)
                return false;
            continue;
        }
        if (!IsDigit(c))
            return false;
        // Checked before the product, which 19 digits would overflow.
        if (++digits > 18)
            return false;
        value = value * 10 + (c.unicode() - '0');
        if (point)
            ++fraction;
    }
    const qsizetype intLength = (point ? text.indexOf(u'.') : text.size()) - intStart;
    // Refuses what FormatDecimal would not write back: "01.5" for its leading zero, "5." for its
    // empty fraction, "-0.00" for a sign that a zero mantissa cannot carry.
    if (intLength <= 0 || (intLength > 1 && text[intStart] == u'0') || (point && fraction == 0)
        || (negative && value == 0))
        return false;
    mantissa = negative ? -value : value;
    scale = qint8(fraction);
    return true;
}

QString FormatDecimal(qint64 mantissa, int scale)
{
    QString digits = QString::number(mantissa < 0 ? -quint64(mantissa) : quint64(mantissa));
    if (scale > 0) {
        // There must be one digit more than the scale, so that a zero stands before the point:
        // mantissa 1 with scale 3 is padded to "0001" and becomes "0.001".
        if (digits.size() <= scale)
            digits = QString(scale + 1 - digits.size(), u'0') + digits;
        digits.insert(digits.size() - scale, u'.');
    }
    return mantissa < 0 ? u'-' + digits : digits;
}

// Apart from exponents and a leading '+', the digits stay as typed and without a length limit. The
// result may therefore be one CanonicalDecimal refuses, such as ".5" or a number of 30 digits.
std::optional<QString> NormalizeDecimal(QStringView text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[-+]?(\d+(\.\d*)?|\.\d+)$)"));
    if (text.compare(u"nan", Qt::CaseInsensitive) == 0)
        return QStringLiteral("NaN");
    if (text.compare(u"infinity", Qt::CaseInsensitive) == 0
        || text.compare(u"+infinity", Qt::CaseInsensitive) == 0)
        return QStringLiteral("Infinity");
    if (text.compare(u"-infinity", Qt::CaseInsensitive) == 0)
        return QStringLiteral("-Infinity");
    if (const auto plain = WithoutExponent(text))
        return plain;
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return text.startsWith(u'+') ? text.mid(1).toString() : text.toString();
}

// Doubles: the text reads as a finite double. On SQLite, whose driver rounds reals to 15
// digits, only a text that is the value's own shortest spelling stands for it; any other is kept.
std::optional<double> ReadDouble(QStringView text, bool single)
{
    // The limit keeps the text inside the 401-byte buffer below, which is needed because
    // std::from_chars reads char and not QChar.
    if (text.isEmpty() || text.size() > 400)
        return std::nullopt;
    std::array<char, 401> ascii{};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 127)
            return std::nullopt;
        ascii[std::size_t(i)] = char(c);
    }
    const char* first = ascii.data();
    const char* last = first + text.size();
    // std::from_chars does not accept a leading plus sign.
    if (*first == '+')
        ++first;
    double value = 0;
    // Reading straight into a float rounds once, to the nearest float. Going through a double
    // first would round twice and could end on a neighbouring value.
    if (single) {
        float f = 0;
        const auto [end, ec] = std::from_chars(first, last, f);
        if (ec != std::errc() || end != last)
            return std::nullopt;
        value = f;
    } else {
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last)
            return std::nullopt;
    }
    // std::from_chars also reads "inf" and "nan", which must not count as finite numbers here.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

bool CanonicalDouble(QStringView text, bool single, bool exactTextOnly, qint64& bits)
{
    const auto value = ReadDouble(text, single);
    if (!value)
        return false;
    // The number is spelled again and compared character by character: "0.50" reads as 0.5, which
    // is spelled "0.5", so it is refused. Without the flag it is accepted and later shown as
    // "0.5".
    if (exactTextOnly) {
        char spelled[64];
        const std::size_t n = FormatDoubleAscii(*value, single, spelled);
        if (qsizetype(n) != text.size())
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (text[qsizetype(i)].unicode() != char16_t(spelled[i]))
                return false;
        }
    }
    // The bits are those of a double even for a single field, so a reader must turn them back into
    // a double, not a float.
    bits = std::bit_cast<qint64>(*value);
    return true;
}

std::optional<QString> NormalizeDouble(QStringView text, bool single)
{
    if (text.compare(u"nan", Qt::CaseInsensitive) == 0)
        return QStringLiteral("NaN");
    if (text.compare(u"infinity", Qt::CaseInsensitive) == 0
        || text.compare(u"inf", Qt::CaseInsensitive) == 0)
        return QStringLiteral("Infinity");
    if (text.compare(u"-infinity", Qt::CaseInsensitive) == 0
        || text.compare(u"-inf", Qt::CaseInsensitive) == 0)
        return QStringLiteral("-Infinity");
    // A number too large for a double is refused rather than stored as infinity.
    const auto value = ReadDouble(text, single);
    if (!value)
        return std::nullopt;
    return FormatDouble(*value, single);
}

// ---- bytes -----------------------------------------------------------------------------------

QString FormatGuid(const QByteArray& bytes)
{
    // The bytes are shown in the order they are stored, grouped 8-4-4-4-12. Anything but 16 bytes
    // is shown as plain hex without hyphens.
    const QString hex = QString::fromLatin1(bytes.toHex());
    if (hex.size() != 32)
        return hex;
    return hex.left(8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-'
           + hex.mid(20);
}

std::optional<QByteArray> ParseHex(QStringView text)
{
    QStringView hex = text;
    if (hex.startsWith(u"0x", Qt::CaseInsensitive) || hex.startsWith(u"\\x"))
        hex = hex.mid(2);
    if (hex.size() % 2 != 0)
        return std::nullopt;
    // Checked here because QByteArray::fromHex skips characters that are not hex digits instead of
    // failing. Empty text, or a prefix alone, gives an empty array.
    for (QChar c : hex) {
        if (!(IsDigit(c) || (c.toLower() >= u'a' && c.toLower() <= u'f')))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex.toLatin1());
}

std::optional<QByteArray> ParseGuid(QStringView text)
{
    QString hex = text.toString();
    if (hex.startsWith(u'{') && hex.endsWith(u'}'))
        hex = hex.mid(1, hex.size() - 2);
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9a-fA-F]{8}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{12}$"));
    // Each hyphen is optional by itself. A match guarantees 32 hex digits, so the result has 16
    // bytes, in the order FormatGuid shows them.
    if (!pattern.match(hex).hasMatch())
        return std::nullopt;
    hex.remove(u'-');
    return QByteArray::fromHex(hex.toLatin1());
}

// Bit strings: as many binary digits as the column has bits.
static int BitWidth(const FieldDescription& field, const QByteArray& bytes)
{
    const int stored = int(bytes.size()) * 8;
    // The width never exceeds the bits present, which keeps the index in FormatBits from going
    // negative. Without a positive size, all stored bits count.
    return field.Size > 0 && field.Size <= stored ? int(field.Size) : stored;
}

QString FormatBits(const FieldDescription& field, const QByteArray& bytes)
{
    const int width = BitWidth(field, bytes);
    QString text(width, u'0');
    const int total = int(bytes.size()) * 8;
    for (int i = 0; i < width; ++i) {
        // The value sits at the low end of the bytes, with unused bits in front. For 10 bits in 2
        // bytes the first digit is bit 16 - 10 = 6, mask 0x02 of the first byte.
        const int bit = total - width + i;  // counted from the most significant bit
        if (quint8(bytes[bit / 8]) & (0x80 >> (bit % 8)))
            text[i] = u'1';
    }
    return text;
}

std::optional<QByteArray> ParseBits(const FieldDescription& field, QStringView text)
{
    // Shorter text is filled with zeros on the left: "101" for a 10-bit column sets bits 13 and 15
    // of 16, giving bytes 00 05. Without a column size the text sets the width itself.
    const int width = field.Size > 0 ? int(field.Size) : int(text.size());
    if (text.isEmpty() || text.size() > width)
        return std::nullopt;
    QByteArray bytes((width + 7) / 8, '\0');
    const int total = int(bytes.size()) * 8;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'0' && text[i] != u'1')
            return std::nullopt;
        const int bit = total - int(text.size()) + int(i);
        if (text[i] == u'1')
            bytes[bit / 8] = char(quint8(bytes[bit / 8]) | (0x80 >> (bit % 8)));
    }
    return bytes;
}

QString FormatDouble(double value, bool single)
{
    char buffer[64];
    return QString::fromLatin1(buffer, qsizetype(FormatDoubleAscii(value, single, buffer)));
}

// Writes at most 63 characters and no terminating zero, so the caller must offer that much room
// and use the returned length.
std::size_t FormatDoubleAscii(double value, bool single, char* out)
{
    auto copy = [out](const char* text) {
        const std::size_t n = std::strlen(text);
        std::memcpy(out, text, n);
        return n;
    };
    if (std::isnan(value))
        return copy("NaN");
    if (std::isinf(value))
        return copy(value < 0 ? "-Infinity" : "Infinity");
    // The shortest digits that read back as the same value; positional unless that would run
    // well past the seventeen digits a double has.
    char* const end = out + 63;
    // A single value goes through float so that the shortest digits are those of a float: 0.1
    // gives "0.1", not "0.10000000149011612".
    const auto scientific =
        single ? std::to_chars(out, end, float(value), std::chars_format::scientific)
               : std::to_chars(out, end, value, std::chars_format::scientific);
    const char* e = std::find(out, scientific.ptr, 'e');
    int exponent = 0;
    // The plus sign is skipped because std::from_chars refuses it, while a minus is left for it to
    // read.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), scientific.ptr, exponent);
    // 1e16 is written out in full and 1e17 stays "1e+17"; at the small end 1e-7 becomes
    // "0.0000001" and 1e-8 stays "1e-08". The positional form overwrites the same buffer, so the
    // exponent has to be read before that.
    if (exponent < -7 || exponent >= 17)
        return std::size_t(scientific.ptr - out);
    const auto fixed = single ? std::to_chars(out, end, float(value), std::chars_format::fixed)
                              : std::to_chars(out, end, value, std::chars_format::fixed);
    return std::size_t(fixed.ptr - out);
}

}  // namespace ValueSpelling
