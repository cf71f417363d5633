/*
 * Converts field values between their typed QVariant form and text, by field type. Format writes a
 * typed value as text and Parse reads text back, with stricter pattern and range checks than Qt's
 * own conversions. Convert takes other QVariant types: strings go straight to Parse, and whole
 * numbers reach it as decimal text, so the same limits hold for both. A failed conversion is
 * std::nullopt, while an invalid QVariant inside the optional means NULL.
 */
#include "ValueText.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <cmath>
#include <limits>

namespace {

// toLongLong already refuses what does not fit 64 bits; the narrower types are then checked
// against their own range, so 32768 fails for ftSmallint but passes for ftInteger.
std::optional<qint64> ParseInteger(TFieldType type, const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    if (type == TFieldType::ftSmallint && (value < -32768 || value > 32767))
        return std::nullopt;
    if (type == TFieldType::ftInteger
        && (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return value;
}

std::optional<QDate> ParseDate(QStringView text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(-?\d{1,4})[-/](\d{1,2})[-/](\d{1,2})$)"));
    const auto match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern checks only the shape; QDate refuses days that do not exist, such as 2023-02-30.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Microseconds since midnight.
std::optional<qint64> ParseTime(QStringView text)
{
    // Seconds are optional, and a fraction is accepted only after seconds: 9:05 and 9:05:07.25
    // match, 9:05.25 does not.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?$)"));
    const auto match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const int h = match.captured(1).toInt();
    const int m = match.captured(2).toInt();
    const int s = match.hasCaptured(3) ? match.captured(3).toInt() : 0;
    if (h > 23 || m > 59 || s > 59)
        return std::nullopt;
    qint64 fraction = 0;
    if (match.hasCaptured(4)) {
        QString digits = match.captured(4);
        // Padding on the right gives the digits their place value: ".5" becomes 500000
        // microseconds, where the bare digit would count as 5.
        digits = digits.leftJustified(6, u'0');
        fraction = digits.toLongLong();
    }
    // 60LL makes the sum 64 bits wide, as a day in microseconds overflows an int. 01:02:03.5 gives
    // 3723 seconds, so 3,723,500,000.
    return ((h * 60LL + m) * 60 + s) * 1'000'000 + fraction;
}

// Qt::UTC keeps the clock reading as given; in local time it could fall into the hour skipped by
// daylight saving. Digits below a millisecond are dropped, as QTime holds none.
QDateTime MakeDateTime(const QDate& date, qint64 microsOfDay)
{
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(microsOfDay / 1000)), Qt::UTC);
}

}  // namespace

namespace ValueText {

QString FormatDate(qint64 julianDay)
{
    const QDate date = QDate::fromJulianDay(julianDay);
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QChar(u'0'))
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'));
}

// The reverse of ParseTime: 3,723,500,000 splits into 3723 seconds and 500,000 microseconds and
// reads 01:02:03.500. With one microsecond more, the fraction needs six digits: .500001.
QString FormatTime(qint64 microsOfDay)
{
    const qint64 seconds = microsOfDay / 1'000'000;
    const qint64 micros = microsOfDay % 1'000'000;
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(seconds / 3600, 2, 10, QChar(u'0'))
                       .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                       .arg(seconds % 60, 2, 10, QChar(u'0'));
    if (micros != 0) {
        if (micros % 1000 == 0)
            text += QStringLiteral(".%1").arg(micros / 1000, 3, 10, QChar(u'0'));
        else
            text += QStringLiteral(".%1").arg(micros, 6, 10, QChar(u'0'));
    }
    return text;
}

QString FormatFloat(double value)
{
    // The shortest digits that read back as the same double, so 0.1 shows as 0.1 without a
    // rounding tail.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString Format(TFieldType type, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (type) {
    case TFieldType::ftBoolean:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return QString::number(value.toLongLong());
    case TFieldType::ftFloat:
        return FormatFloat(value.toDouble());
    case TFieldType::ftDate:
        return FormatDate(value.toDate().toJulianDay());
    case TFieldType::ftTime:
        // QTime counts milliseconds, so the scaled value shows three fraction digits at most.
        return FormatTime(value.toTime().msecsSinceStartOfDay() * 1000LL);
    case TFieldType::ftDateTime: {
        const QDateTime dt = value.toDateTime();
        return FormatDate(dt.date().toJulianDay()) + u' '
            + FormatTime(dt.time().msecsSinceStartOfDay() * 1000LL);
    }
    case TFieldType::ftBytes:
        return QString::fromLatin1(value.toByteArray().toHex());
    default:
        return value.toString();
    }
}

// Digits are counted on both sides of the point together, so "5." and ".5" pass but "." and "-" do
// not. A leading '+' passes too; exponents and blanks fail because the scan must reach the end.
// The limit of 128 shuts out digits of other scripts, which isDigit accepts.
bool IsDecimal(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    qsizetype digits = 0;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            ++digits;
        }
    }
    return digits > 0 && i == text.size();
}

std::optional<QVariant> Parse(TFieldType type, const QString& text, bool nullable)
{
    const QString trimmed = text.trimmed();
    // Blanks are content for ftString and ftUnknown, so those two skip this test and keep even an
    // empty text.
    if (type != TFieldType::ftString && type != TFieldType::ftUnknown && trimmed.isEmpty()) {
        if (nullable)
            return QVariant();
        return std::nullopt;
    }
    switch (type) {
    case TFieldType::ftBoolean: {
        const QString lower = trimmed.toLower();
        if (lower == u"1" || lower == u"true")
            return QVariant(true);
        if (lower == u"0" || lower == u"false")
            return QVariant(false);
        return std::nullopt;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: {
        const auto value = ParseInteger(type, trimmed);
        if (!value)
            return std::nullopt;
        // The cast to int loses nothing: ParseInteger has already held the value to the range of
        // its type.
        return type == TFieldType::ftLargeint ? QVariant(qlonglong(*value)) : QVariant(int(*value));
    }
    case TFieldType::ftFloat: {
        bool ok = false;
        // The C locale makes the point the decimal sign whatever the user's locale is.
        const double value = QLocale::c().toDouble(trimmed, &ok);
        if (!ok)
            return std::nullopt;
        return QVariant(value);
    }
    case TFieldType::ftBCD: {
        if (!IsDecimal(trimmed))
            return std::nullopt;
        // The number stays text, so that no digit is lost to a double; only a leading '+' is
        // removed.
        QString value = trimmed.startsWith(u'+') ? trimmed.mid(1) : trimmed;
        return QVariant(value);
    }
    case TFieldType::ftDate: {
        const auto date = ParseDate(trimmed);
        if (!date)
            return std::nullopt;
        return QVariant(*date);
    }
    case TFieldType::ftTime: {
        const auto micros = ParseTime(trimmed);
        if (!micros)
            return std::nullopt;
        return QVariant(QTime::fromMSecsSinceStartOfDay(int(*micros / 1000)));
    }
    case TFieldType::ftDateTime: {
        // In "2024-03-05T10:20" the split is at 10: the ten characters before it are the date, the
        // rest is the time. Without a separator the time is midnight, but a separator followed by
        // a bad time refuses the whole text.
        const qsizetype split = trimmed.indexOf(QRegularExpression(QStringLiteral("[ T]")));
        const auto date = ParseDate(split < 0 ? QStringView(trimmed) : QStringView(trimmed).left(split));
        if (!date)
            return std::nullopt;
        qint64 micros = 0;
        if (split >= 0) {
            const auto time = ParseTime(QStringView(trimmed).mid(split + 1).trimmed());
            if (!time)
                return std::nullopt;
            micros = *time;
        }
        return QVariant(MakeDateTime(*date, micros));
    }
    case TFieldType::ftBytes: {
        QString hex = trimmed;
        if (hex.startsWith(u"0x", Qt::CaseInsensitive))
            hex = hex.mid(2);
        if (hex.size() % 2 != 0)
            return std::nullopt;
        // QByteArray::fromHex skips characters that are not hex digits, so a mistyped one would
        // vanish unnoticed without this check. A character beyond ASCII is replaced by 'x', which
        // isxdigit refuses.
        for (QChar c : hex) {
            if (!isxdigit(c.unicode() < 128 ? c.toLatin1() : 'x'))
                return std::nullopt;
        }
        return QVariant(QByteArray::fromHex(hex.toLatin1()));
    }
    default:
        // The untrimmed text, as blanks at either end belong to the value.
        return QVariant(text);
    }
}

std::optional<QVariant> Convert(TFieldType type, const QVariant& value, bool nullable)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    const int id = value.metaType().id();
    if (id == QMetaType::QString)
        return Parse(type, value.toString(), nullable);
    switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        return QVariant(value.toString());
    case TFieldType::ftBoolean:
        if (id == QMetaType::Bool || value.canConvert<qlonglong>())
            return QVariant(value.toBool());
        return std::nullopt;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftBCD: {
        if (id == QMetaType::Double || id == QMetaType::Float) {
            const double d = value.toDouble();
            if (type == TFieldType::ftBCD)
                return std::isfinite(d) ? std::optional<QVariant>(QVariant(FormatFloat(d))) : std::nullopt;
            // A fraction is refused here because toLongLong would round it, turning 2.5 into 3.
            if (d != std::floor(d))
                return std::nullopt;
        }
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        // Going through text applies the range check of ParseInteger, so 40000 is refused for
        // ftSmallint; for ftBCD the digits themselves become the value.
        return Parse(type, QString::number(n), nullable);
    }
    case TFieldType::ftFloat: {
        bool ok = false;
        const double d = value.toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(d)) : std::nullopt;
    }
    case TFieldType::ftDate:
        // A QDateTime gives up its time of day here, and its date in the ftTime case below.
        if (id == QMetaType::QDate || id == QMetaType::QDateTime)
            return QVariant(value.toDate());
        return std::nullopt;
    case TFieldType::ftTime:
        if (id == QMetaType::QTime || id == QMetaType::QDateTime)
            return QVariant(value.toTime());
        return std::nullopt;
    case TFieldType::ftDateTime:
        if (id == QMetaType::QDateTime) {
            const QDateTime dt = value.toDateTime();
            // Takes over the date and time as the value shows them and labels them UTC, without
            // shifting between zones.
            return QVariant(MakeDateTime(dt.date(), dt.time().msecsSinceStartOfDay() * 1000LL));
        }
        if (id == QMetaType::QDate)
            return QVariant(MakeDateTime(value.toDate(), 0));
        return std::nullopt;
    case TFieldType::ftBytes:
        if (id == QMetaType::QByteArray)
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ValueText
