// Column storage keeps every form of value exactly (numbers, texts of number kinds, text, bytes),
// also when records are replaced in the middle.
#include "odbc/wrapper/DatabaseError.h"
#include "values/FieldColumn.h"
#include "values/Utf8Decoder.h"

#include <QtTest/QTest>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(FieldValue)

namespace {

// A script's value for a column of `type`: "~" NULL; for decimals "mantissa@scale" a number and
// anything else a text kept as such; for binary the bytes of the Latin-1 text; else the text.
FieldValue ScriptValue(TFieldType type, const QString& spelled)
{
    if (spelled == u"~")
        return FieldValue();
    if (type == TFieldType::ftBytes)
        return FieldValue::Bytes(spelled.toLatin1());
    if (type == TFieldType::ftBCD && spelled.contains(u'@'))
        return FieldValue::Number(spelled.section(u'@', 0, 0).toLongLong(),
                                  qint8(spelled.section(u'@', 1).toInt()));
    return FieldValue::Text(spelled);
}

// Appends the value with the calls a fetch makes.
void AppendFetched(FieldColumn& column, const FieldValue& value)
{
    switch (value.GetForm()) {
    case FieldValue::Form::Null:
        column.AppendNull();
        break;
    case FieldValue::Form::Number:
        column.AppendNumber(value.Bits(), value.Scale());
        break;
    case FieldValue::Form::Text:
        column.AppendText(value.TextValue());
        break;
    case FieldValue::Form::Bytes:
        column.AppendBytes(value.BytesValue().constData(), std::size_t(value.BytesValue().size()));
        break;
    }
}

// Appends a text or bytes value through the room API, asking for more room than it needs.
void AppendWritten(FieldColumn& column, const FieldValue& value)
{
    if (value.IsBytes()) {
        const QByteArray& bytes = value.BytesValue();
        std::memcpy(column.BytesRoom(std::size_t(bytes.size()) + 9), bytes.constData(),
                    std::size_t(bytes.size()));
        column.AppendWrittenBytes(std::size_t(bytes.size()));
    } else if (column.KeepsUtf8()) {
        const QByteArray bytes = value.TextValue().toUtf8();
        std::memcpy(column.BytesRoom(std::size_t(bytes.size()) + 9), bytes.constData(),
                    std::size_t(bytes.size()));
        column.AppendWrittenBytes(std::size_t(bytes.size()));
    } else {
        const QString& text = value.TextValue();
        std::memcpy(column.TextRoom(std::size_t(text.size()) + 9), text.utf16(),
                    std::size_t(text.size()) * sizeof(char16_t));
        column.AppendWrittenText(std::size_t(text.size()));
    }
}

// Where the column differs from the model, or an empty string.
QString Difference(const FieldColumn& column, const std::vector<FieldValue>& model)
{
    if (column.Count() != int(model.size()))
        return QStringLiteral("%1 records, not %2").arg(column.Count()).arg(model.size());
    for (int r = 0; r < column.Count(); ++r) {
        const FieldValue& expected = model[std::size_t(r)];
        if (column.IsNull(r) != expected.IsNull() || column.Get(r) != expected)
            return QStringLiteral("record %1").arg(r);
        if (expected.IsText() && column.Get(r).TextValue() != expected.TextValue())
            return QStringLiteral("record %1's text").arg(r);
    }
    return QString();
}

}  // namespace

class TestFieldColumn : public QObject {
    Q_OBJECT

private slots:
    void valuesRoundTrip_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<FieldValue>("value");
        QTest::newRow("text") << TFieldType::ftString
                              << FieldValue::Text(QStringLiteral("山田 𠀋"));
        QTest::newRow("text with NUL")
            << TFieldType::ftString << FieldValue::Text(QString::fromUtf16(u"a\0b", 3));
        QTest::newRow("empty text") << TFieldType::ftString << FieldValue::Text(QString(""));
        QTest::newRow("integer") << TFieldType::ftLargeint
                                 << FieldValue::Number(std::numeric_limits<qint64>::min());
        QTest::newRow("integer kept as text")
            << TFieldType::ftLargeint << FieldValue::Text(QStringLiteral("1.5"));
        QTest::newRow("decimal") << TFieldType::ftBCD << FieldValue::Number(95050, 2);
        QTest::newRow("decimal as text")
            << TFieldType::ftBCD << FieldValue::Text(QStringLiteral("12345678901234567890.5"));
        QTest::newRow("zero date")
            << TFieldType::ftDate << FieldValue::Text(QStringLiteral("0000-00-00"));
        QTest::newRow("bytes") << TFieldType::ftBytes
                               << FieldValue::Bytes(QByteArray("\x00\xff", 2));
        QTest::newRow("empty bytes") << TFieldType::ftBytes << FieldValue::Bytes(QByteArray(""));
        QTest::newRow("inexact date")
            << TFieldType::ftDate << FieldValue::Text(QStringLiteral("0000-00-00")).AsInexact();
        QTest::newRow("inexact text")
            << TFieldType::ftString << FieldValue::Text(QStringLiteral("a")).AsInexact();
    }
    void valuesRoundTrip()
    {
        QFETCH(TFieldType, type);
        QFETCH(FieldValue, value);
        FieldColumn column;
        column.Reset(type);
        column.AppendNull();
        column.Append(value);  // between two NULLs
        column.AppendNull();
        column.Set(0, value);
        column.Set(0, FieldValue());
        QCOMPARE(column.Count(), 3);
        QVERIFY(column.IsNull(0));
        QVERIFY(column.Get(1) == value);
        QVERIFY(column.IsNull(2));
        column.Set(2, value);
        QVERIFY(column.Get(2) == value);
        // Whether any record holds an inexact value follows every change.
        QCOMPARE(column.HasInexact(), value.IsInexact());
        column.Set(1, FieldValue());
        QCOMPARE(column.HasInexact(), value.IsInexact());
        column.Set(2, FieldValue());
        QVERIFY(!column.HasInexact());
    }

    // Numbers and texts of a number kind side by side: replacing one by the other keeps the
    // neighbours in their form.
    void numbersAndTextsMix()
    {
        FieldColumn column;
        column.Reset(TFieldType::ftDateTime);
        column.AppendNumber(42);
        column.AppendText(u"2020-01-01 10:00", 16);
        column.AppendNumber(43);
        column.Set(0, FieldValue::Text(QStringLiteral("infinity")));
        column.Set(1, FieldValue::Number(7));
        column.Append(FieldValue::Text(QStringLiteral("x")));
        QVERIFY(column.Get(0) == FieldValue::Text(QStringLiteral("infinity")));
        QVERIFY(column.Get(1) == FieldValue::Number(7));
        QVERIFY(column.Get(2) == FieldValue::Number(43));
        QVERIFY(column.Get(3) == FieldValue::Text(QStringLiteral("x")));
        column.Set(3, FieldValue::Number(8));
        QVERIFY(column.Get(2) == FieldValue::Number(43));
        QVERIFY(column.Get(3) == FieldValue::Number(8));
    }

    // A script of changes to a column, checked against a model after every step: "+v" appends
    // as a fetch does, "*v" appends as an edit does, "rv" writes a value in place, "=N:v" sets
    // record N (or the last, "=L:v"), "squeeze", and "copy" (checked again at the end, when the
    // column has changed since). Values as ScriptValue spells them.
    void editsKeepEveryValue_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("utf8");
        const std::pair<const char*, QString> both[] = {
            {"appends, NULLs, empty values", "+abc +~ + +de +~ +f rgh r"},
            {"first, middle and last set several times",
             "+a +bb +ccc +dddd +e =0:X =2:YY =4:Z =0: =2:~ =4:ZZ =0:again =2:mid =4:"},
            {"appends after sets", "+a +b =0:longer +c +d *e =L:f +g rh +i =1:j +k"},
            {"inserts as edits make them", "+a +b *c *~ *d =1:~ =1:back *e =L:f =L:g *"},
            {"written in place between sets", "ra =0:b rcd +e =L:x rf =0: rg"},
            {"emptied and filled again", "+abc =0: =0:x =0:~ +y =1: =1:z"},
            {"squeezed and copied",
             "+a +b =0:c squeeze +d copy =1:e +f copy =0:~ squeeze *g =L:h copy +i"},
            {"all NULL, then filled", "+~ +~ +~ =1:a =0:b =2:c +d"},
        };
        for (const auto& [name, script] : both) {
            QTest::addRow("text: %s", name) << TFieldType::ftString << script << false;
            QTest::addRow("UTF-8 text: %s", name) << TFieldType::ftString << script << true;
            QTest::addRow("bytes: %s", name) << TFieldType::ftBytes << script << false;
        }
        QTest::newRow("UTF-8 text beyond ASCII")
            << TFieldType::ftString << "+山田 +𠀋x ré =0:ü *é =L:~ squeeze +a copy =1:漢字" << true;
        QTest::newRow("decimals of one scale")
            << TFieldType::ftBCD << "+1@2 +~ +3@2 *4@2 =0:5@2" << false;
        QTest::newRow("another scale appended")
            << TFieldType::ftBCD << "+1@2 +2@3 +~ +4@2 *5@0 =L:6@2" << false;
        QTest::newRow("another scale set")
            << TFieldType::ftBCD << "+~ +1@2 +2@2 copy =0:5@4 +6@2 =1:7@0 =2:~ +8@2" << false;
        QTest::newRow("first scale set into a NULL")
            << TFieldType::ftBCD << "+~ +~ =1:9@3 +1@3 =0:2@1 squeeze +3@3" << false;
        QTest::newRow("decimals among texts")
            << TFieldType::ftBCD << "+1e400 +1@2 =0:2@5 +NaN =2:3@2 =1:x +4@0" << false;
    }
    void editsKeepEveryValue()
    {
        QFETCH(TFieldType, type);
        QFETCH(QString, script);
        QFETCH(bool, utf8);
        FieldColumn column;
        column.Reset(type, utf8);
        QCOMPARE(column.KeepsUtf8(), utf8);
        std::vector<FieldValue> model;
        std::vector<std::pair<FieldColumn, std::vector<FieldValue>>> copies;
        for (const QString& step : script.split(u' ')) {
            if (step == u"squeeze") {
                column.Squeeze();
            } else if (step == u"copy") {
                copies.emplace_back(column, model);
            } else if (step.startsWith(u'=')) {
                const QString where = step.mid(1).section(u':', 0, 0);
                const int row = where == u"L" ? column.Count() - 1 : where.toInt();
                const FieldValue value = ScriptValue(type, step.section(u':', 1));
                column.Set(row, value);
                model[std::size_t(row)] = value;
            } else {
                const FieldValue value = ScriptValue(type, step.mid(1));
                if (step[0] == u'+')
                    AppendFetched(column, value);
                else if (step[0] == u'*')
                    column.Append(value);
                else
                    AppendWritten(column, value);
                model.push_back(value);
            }
            const QString difference = Difference(column, model);
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QStringLiteral("after %1: %2").arg(step, difference)));
        }
        for (const auto& [copy, then] : copies) {
            const QString difference = Difference(copy, then);
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("a copy: ") + difference));
        }
    }

    // What a fetched column holds beside its values: for text and binary 4 bytes a record, for
    // decimals 8 while their scales agree and 9 once they don't, and a bit or two for the marks.
    void storageBeyondTheValues_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<bool>("scalesDiffer");
        QTest::addColumn<double>("bytesPerRecord");
        QTest::newRow("text") << TFieldType::ftString << false << 4.0;
        QTest::newRow("bytes") << TFieldType::ftBytes << false << 4.0;
        QTest::newRow("decimals of one scale") << TFieldType::ftBCD << false << 8.0;
        QTest::newRow("decimals of two scales") << TFieldType::ftBCD << true << 9.0;
    }
    void storageBeyondTheValues()
    {
        QFETCH(TFieldType, type);
        QFETCH(bool, scalesDiffer);
        QFETCH(double, bytesPerRecord);
        constexpr int kRecords = 200'000;
        FieldColumn column;
        column.Reset(type);
        std::size_t valueBytes = 0;
        for (int r = 0; r < kRecords; ++r) {
            if (r % 10 == 3) {
                column.AppendNull();
            } else if (type == TFieldType::ftBCD) {
                column.AppendNumber(r, scalesDiffer && r == kRecords / 2 ? 3 : 2);
            } else {
                const QString text = QString::number(r);
                valueBytes += std::size_t(text.size()) * (type == TFieldType::ftBytes ? 1 : 2);
                type == TFieldType::ftBytes
                    ? column.AppendBytes(text.toLatin1().constData(), std::size_t(text.size()))
                    : column.AppendText(text);
            }
        }
        column.Squeeze();
        const double beyond = double(column.StoredBytes() - valueBytes) / kRecords;
        QVERIFY2(beyond <= bytesPerRecord + 0.2, qPrintable(QString::number(beyond)));
        if (type == TFieldType::ftBCD)
            QCOMPARE(column.Get(kRecords / 2),
                     FieldValue::Number(kRecords / 2, scalesDiffer ? 3 : 2));
    }

    // A text column holds texts and a binary column bytes: a value of another form is refused,
    // and the record keeps what it held.
    void valueOfAnotherFormIsRefused()
    {
        for (const bool text : {true, false}) {
            FieldColumn column;
            column.Reset(text ? TFieldType::ftString : TFieldType::ftBytes);
            const FieldValue held =
                text ? FieldValue::Text(QStringLiteral("held")) : FieldValue::Bytes("held");
            column.Append(held);
            const FieldValue wrong =
                text ? FieldValue::Bytes("x") : FieldValue::Text(QStringLiteral("x"));
            for (const FieldValue& value : {wrong, FieldValue::Number(7)}) {
                QVERIFY_THROWS_EXCEPTION(EDatabaseError, column.Set(0, value));
                QCOMPARE(column.Get(0), held);
            }
        }
    }

    // Equality is exact: no collation, no numeric equivalence across scales.
    void valuesCompareExactly()
    {
        QVERIFY(FieldValue::Text(QStringLiteral("Smith"))
                != FieldValue::Text(QStringLiteral("SMITH")));
        QVERIFY(FieldValue::Text(QStringLiteral("a ")) != FieldValue::Text(QStringLiteral("a")));
        QVERIFY(FieldValue::Number(150, 2) != FieldValue::Number(15, 1));
        QVERIFY(FieldValue::Number(1) != FieldValue::Text(QStringLiteral("1")));
        QVERIFY(FieldValue() != FieldValue::Text(QString("")));
        QVERIFY(FieldValue() == FieldValue());
    }

    // A text of 2^24 units or more: longer than a number kind's packed reference can say.
    void longTexts()
    {
        for (const TFieldType type : {TFieldType::ftString, TFieldType::ftDateTime}) {
            FieldColumn column;
            column.Reset(type);
            const std::u16string huge((1u << 24) + 3, u'x');
            column.AppendText(u"a", 1);
            column.AppendText(huge.data(), huge.size());
            column.AppendText(u"bc", 2);
            QCOMPARE(column.Get(0).TextValue(), QStringView(u"a"));
            QCOMPARE(std::size_t(column.Get(1).TextValue().size()), huge.size());
            QCOMPARE(column.Get(2).TextValue(), QStringView(u"bc"));
            column.Squeeze();
            QVERIFY(column.StoredBytes() >= huge.size() * 2);
        }
    }

    // A value written in place, as a fetch reads it: room asked for once or in two steps (a first
    // piece, then the whole length the driver reports), a part of it kept, between values
    // appended the usual way; on either side of the mapped size and of the long-length form.
    void valuesWrittenInPlace_data()
    {
        QTest::addColumn<qint64>("firstRoom");
        QTest::addColumn<qint64>("room");
        QTest::addColumn<qint64>("kept");
        QTest::newRow("short, all kept") << qint64(0) << qint64(5) << qint64(5);
        QTest::newRow("short, part kept") << qint64(0) << qint64(100) << qint64(7);
        QTest::newRow("empty") << qint64(0) << qint64(10) << qint64(0);
        QTest::newRow("grown past the mapped size")
            << qint64(32768) << qint64(3'000'000) << qint64(2'999'999);
        QTest::newRow("grown into the long form")
            << qint64(32768) << qint64((1 << 24) + 5) << qint64((1 << 24) + 5);
        QTest::newRow("long room, short value") << qint64(0) << qint64((1 << 24) + 5) << qint64(3);
    }
    void valuesWrittenInPlace()
    {
        QFETCH(qint64, firstRoom);
        QFETCH(qint64, room);
        QFETCH(qint64, kept);
        const auto unit = [](qint64 i) { return char16_t(u'a' + i % 23); };
        for (const bool text : {true, false}) {
            FieldColumn column;
            column.Reset(text ? TFieldType::ftString : TFieldType::ftBytes);
            if (text)
                column.AppendText(u"before", 6);
            else
                column.AppendBytes("before", 6);
            const auto write = [&](qint64 from, qint64 to) {
                if (text) {
                    char16_t* in = column.TextRoom(std::size_t(to));
                    for (qint64 i = from; i < to; ++i)
                        in[i] = unit(i);
                } else {
                    char* in = column.BytesRoom(std::size_t(to));
                    for (qint64 i = from; i < to; ++i)
                        in[i] = char(unit(i));
                }
            };
            write(0, firstRoom);
            write(firstRoom, room);
            if (text)
                column.AppendWrittenText(std::size_t(kept));
            else
                column.AppendWrittenBytes(std::size_t(kept));
            if (text)
                column.AppendText(u"after", 5);
            else
                column.AppendBytes("after", 5);
            QCOMPARE(column.Count(), 3);
            for (const bool squeezed : {false, true}) {
                if (squeezed)
                    column.Squeeze();
                const FieldValue value = column.Get(1);
                if (text) {
                    QCOMPARE(column.Get(0), FieldValue::Text(QStringLiteral("before")));
                    QCOMPARE(column.Get(2), FieldValue::Text(QStringLiteral("after")));
                    const QString got = column.Get(1).TextValue();
                    QCOMPARE(got.size(), kept);
                    for (qint64 i = 0; i < kept; ++i) {
                        if (got[i] != QChar(unit(i)))
                            QFAIL(qPrintable(QStringLiteral("unit %1 differs").arg(i)));
                    }
                } else {
                    QCOMPARE(column.Get(0), FieldValue::Bytes(QByteArray("before")));
                    QCOMPARE(column.Get(2), FieldValue::Bytes(QByteArray("after")));
                    const QByteArray got = value.BytesValue();
                    QCOMPARE(got.size(), kept);
                    for (qint64 i = 0; i < kept; ++i) {
                        if (got[i] != char(unit(i)))
                            QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
                    }
                }
            }
        }
    }

    // A column that keeps the driver's UTF-8 reads as the same texts as one that decodes it when
    // it is stored: NULLs, empty and ill-formed texts, four-byte characters, a leading U+FEFF,
    // values appended whole or written in place; and it holds the bytes as they came.
    void utf8ReadsAsDecodedText()
    {
        const auto cell = [](int row) -> std::optional<QByteArray> {
            if (row % 11 == 0)
                return std::nullopt;
            if (row % 13 == 0)
                return QByteArray();
            QByteArray text = QStringLiteral("%1 行 𠀋 ").arg(row).repeated(row % 7).toUtf8();
            if (row % 17 == 0)
                text += "\xe8\xa1 cut \xff\xc0\x80 overlong \xed\xa0\x80 surrogate";
            if (row % 19 == 0)
                text.prepend("\xef\xbb\xbf");
            return text;
        };
        FieldColumn decoded, kept;
        decoded.Reset(TFieldType::ftString);
        kept.Reset(TFieldType::ftString, true);
        std::size_t bytes = 0;
        for (int row = 0; row < 1000; ++row) {
            const auto text = cell(row);
            for (FieldColumn* c : {&decoded, &kept}) {
                if (!text) {
                    c->AppendNull();
                } else if (row % 2 == 0) {
                    c->AppendUtf8(text->constData(), std::size_t(text->size()));
                } else if (c == &kept) {
                    std::memcpy(kept.BytesRoom(std::size_t(text->size()) + 100), text->constData(),
                                std::size_t(text->size()));
                    kept.AppendWrittenBytes(std::size_t(text->size()));
                } else {
                    decoded.AppendUtf8(text->constData(), std::size_t(text->size()));
                }
            }
            bytes += text ? std::size_t(text->size()) : 0;
        }
        QCOMPARE(kept.Count(), decoded.Count());
        for (int row = 0; row < kept.Count(); ++row) {
            QVERIFY2(kept.Get(row) == decoded.Get(row),
                     qPrintable(QStringLiteral("record %1").arg(row)));
            QCOMPARE(kept.Get(row).TextValue().isNull(), decoded.Get(row).TextValue().isNull());
        }
        QVERIFY(kept.Get(19).TextValue().startsWith(QChar(0xfeff)));
        // The bytes themselves, a span for each record and the null marks: no UTF-16 copy.
        kept.Squeeze();
        QVERIFY(kept.StoredBytes() <= bytes + 4096 + 5 * std::size_t(kept.Count()));
        QVERIFY(kept.StoredBytes() < decoded.StoredBytes());
    }
};

QTEST_GUILESS_MAIN(TestFieldColumn)
#include "tst_fieldcolumn.moc"
