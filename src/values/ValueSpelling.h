#pragma once

#include "FieldDescription.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <optional>

// The spellings of values that the value model keeps as numbers: for each kind, whether a text
// is the canonical spelling of a number (and which), the canonical spelling of a number, and the
// database's spelling of what a user typed. Canonical spellings read back as the very text they
// were made from.
namespace ValueSpelling {

bool CanonicalDate(QStringView text, qint64& julianDay);
QString FormatDate(qint64 julianDay);
bool CanonicalTime(QStringView text, bool dayTime, qint64& micros);
QString FormatTime(qint64 micros);
bool CanonicalTimestamp(QStringView text, qint64& bits);
QString FormatTimestamp(qint64 bits);
std::optional<QString> NormalizeDate(QStringView text, bool zeroInDate = false);
std::optional<QString> NormalizeTime(QStringView text, bool dayTime);
std::optional<QString> NormalizeTimestamp(QStringView text, bool zeroInDate = false);
bool CanonicalInteger(QStringView text, bool isUnsigned, qint64& bits);
QString FormatInteger(qint64 bits, bool isUnsigned);
std::optional<QString> NormalizeInteger(QStringView text, bool isUnsigned);
bool CanonicalDecimal(QStringView text, qint64& mantissa, qint8& scale);
QString FormatDecimal(qint64 mantissa, int scale);
std::optional<QString> NormalizeDecimal(QStringView text);
std::optional<double> ReadDouble(QStringView text, bool single);
bool CanonicalDouble(QStringView text, bool single, bool exactTextOnly, qint64& bits);
std::optional<QString> NormalizeDouble(QStringView text, bool single);
QString FormatGuid(const QByteArray& bytes);
std::optional<QByteArray> ParseHex(QStringView text);
std::optional<QByteArray> ParseGuid(QStringView text);
QString FormatBits(const FieldDescription& field, const QByteArray& bytes);
std::optional<QByteArray> ParseBits(const FieldDescription& field, QStringView text);
QString FormatDouble(double value, bool single);
std::size_t FormatDoubleAscii(double value, bool single, char* out);

}  // namespace ValueSpelling
