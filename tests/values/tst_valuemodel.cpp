// The value model, kind by kind: what a driver's text becomes (a number in canonical form, or the
// text itself), what the cell shows, that the shown text typed back is the same value, and what
// typed text turns into or is refused.
#include "data/Field.h"
#include "values/FieldColumn.h"
#include "values/ValueModel.h"
#include "values/ValueSpelling.h"

#include <QtTest/QTest>
#include <sql.h>
#include <sqlext.h>

namespace {

// A field of the given kind. flags: "sqlite" (values not bound by the declared type), "unsigned",
// "single" (a single-precision real), "bits8" (an 8-bit bit string), "psql" (dates as psqlODBC
// spells them), "utc" (a timestamptz of a UTC session), "zero" (dates with a zero month or day,
// MariaDB), "money" (PostgreSQL's money).
struct Column {
    TField field{nullptr, 0};
    // Flags are matched as substrings, so one string can carry several: "psql utc" sets both
    // MangledDates and UtcOffset. A word that matches none is ignored without a complaint, so a
    // misspelt flag in a row leaves a plain field of that type.
    Column(TFieldType type, const QString& flags)
    {
        field.DataType = type;
        field.Dynamic = flags.contains(u"sqlite");
        field.Unsigned = flags.contains(u"unsigned");
        field.Single = flags.contains(u"single");
        // Gives bit strings a width to be padded to: with Size 8, a typed "101" is expected to
        // come out as "00000101".
        if (flags.contains(u"bits8"))
            field.Size = 8;
        field.MangledDates = flags.contains(u"psql");
        field.UtcOffset = flags.contains(u"utc");
        field.ZeroInDates = flags.contains(u"zero");
        if (flags.contains(u"money"))
            field.TypeName = QStringLiteral("money");
        // The column has to be reset to the same type as the field before a test stores into it.
        // It starts empty, so the first value stored is record 0, which is the one the tests read
        // back.
        field.Column().Reset(type);
    }
};

// Takes the same path as a driver's bytes, with an explicit length rather than a terminator. Only
// Latin-1 characters survive the conversion, which is enough for the ASCII texts the fetch tests
// send; a row with other characters would need UTF-8 here.
FieldValue Fetched(const TField& field, const QString& text)
{
    const QByteArray ascii = text.toLatin1();
    return ValueModel::FromFetched(field, ascii.constData(), std::size_t(ascii.size()));
}

}  // namespace

// The class has no members and no setup: a test builds its fields, columns and values as locals,
// so rows don't depend on one another or on their order. Qt Test runs each private slot as a test
// and calls the slot of the same name ending in _data first to get its rows.
class TestValueModel : public QObject {
    Q_OBJECT

private slots:
    // clang-format off
    void fetchedValues_data()
    {
        // The values of a row must follow the order and the exact types of these columns, and
        // QFETCH finds them by the same names. Where `number` is true, `shown` may differ from
        // `sent`, because the cell is spelt from the number; where it is false, the rows expect
        // the text back unchanged.
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("number");   // kept as a canonical number rather than its text
        QTest::addColumn<QString>("shown");
        using T = TFieldType;
        QTest::newRow("integer past 32 bits") << T::ftLargeint << "sqlite" << "9999999999" << true << "9999999999";
        QTest::newRow("smallest integer") << T::ftLargeint << "" << "-9223372036854775808" << true << "-9223372036854775808";
        // This is 2^64 - 1, about twice the largest signed 64-bit integer, so it can be kept as a
        // number only because the field is marked unsigned.
        QTest::newRow("largest unsigned") << T::ftLargeint << "unsigned" << "18446744073709551615" << true << "18446744073709551615";
        QTest::newRow("real in an integer column") << T::ftLargeint << "sqlite" << "1.5" << false << "1.5";
        QTest::newRow("text in an integer column") << T::ftLargeint << "sqlite" << "abc" << false << "abc";
        QTest::newRow("round double") << T::ftFloat << "sqlite" << "1000000" << true << "1000000";
        QTest::newRow("double in exponent form") << T::ftFloat << "" << "1e+06" << true << "1000000";
        QTest::newRow("small double") << T::ftFloat << "" << "1e-04" << true << "0.0001";
        // All 17 digits are needed: rounded to 16, the text would read back as 0.3, which is a
        // different double.
        QTest::newRow("17 digits") << T::ftFloat << "" << "0.30000000000000004" << true << "0.30000000000000004";
        QTest::newRow("huge double") << T::ftFloat << "" << "1e+300" << true << "1e+300";
        // The sign must survive although -0 and 0 compare equal as doubles.
        QTest::newRow("negative zero") << T::ftFloat << "" << "-0" << true << "-0";
        QTest::newRow("NaN") << T::ftFloat << "" << "NaN" << false << "NaN";
        // Rounding to 15 digits went upwards: 1.79769313486232e+308 is above the largest double,
        // 1.7976931348623157e+308, and would overflow when read. It therefore stays text.
        QTest::newRow("SQLite's rounded largest double") << T::ftFloat << "sqlite" << "1.79769313486232e+308" << false << "1.79769313486232e+308";
        // 9007199254740993 is 2^53 + 1, which no double can hold; as a number it would turn into
        // 9007199254740992.
        QTest::newRow("SQLite's integer beyond 2^53") << T::ftFloat << "sqlite" << "9007199254740993" << false << "9007199254740993";
        // The point is followed by 99 zeros and a 1, so the value is 1e-100. It checks that a text
        // of 102 characters is still read as a number and shown in its short form.
        QTest::newRow("long spelling of a double") << T::ftFloat << "" << "0." + QString(99, u'0') + "1" << true << "1e-100";
        // The nearest single to 0.1, widened to a double, is 0.10000000149011612. The cell must
        // show the shortest text for the single instead.
        QTest::newRow("single 0.1") << T::ftFloat << "single" << "0.1" << true << "0.1";
        QTest::newRow("decimal") << T::ftBCD << "" << "950.50" << true << "950.50";
        // 9999999999999999999 is above 2^63 - 1 = 9223372036854775807, so it doesn't fit a signed
        // 64-bit integer, and the digits are kept as text.
        QTest::newRow("decimal of 19 digits") << T::ftBCD << "" << "9999999999999999999" << false << "9999999999999999999";
        QTest::newRow("decimal of 20 digits with fraction") << T::ftBCD << "" << "9999999999999999999.99" << false << "9999999999999999999.99";
        QTest::newRow("decimal NaN") << T::ftBCD << "" << "NaN" << false << "NaN";
        QTest::newRow("date") << T::ftDate << "" << "2020-01-01" << true << "2020-01-01";
        QTest::newRow("zero date") << T::ftDate << "" << "0000-00-00" << false << "0000-00-00";
        QTest::newRow("date infinity") << T::ftDate << "" << "infinity" << false << "infinity";
        QTest::newRow("negative duration") << T::ftTime << "" << "-01:00:00.5" << true << "-01:00:00.5";
        QTest::newRow("longest duration") << T::ftTime << "" << "838:59:59" << true << "838:59:59";
        // A number shows its fraction without padding, as ".5" does in the negative duration
        // above. Kept as a number, this value would come back as 10:00:00.5, so it stays text to
        // keep the driver's spelling.
        QTest::newRow("time with padded fraction") << T::ftTime << "" << "10:00:00.500000" << false << "10:00:00.500000";
        QTest::newRow("microseconds") << T::ftDateTime << "" << "2020-01-01 10:00:00.123456" << true << "2020-01-01 10:00:00.123456";
        QTest::newRow("first microsecond") << T::ftDateTime << "" << "0001-01-01 00:00:00.000001" << true << "0001-01-01 00:00:00.000001";
        // Nine fractional digits are finer than the microseconds kept as a number two rows above;
        // text is what keeps the last three.
        QTest::newRow("nanoseconds") << T::ftDateTime << "" << "2020-01-01 10:00:00.123456789" << false << "2020-01-01 10:00:00.123456789";
        QTest::newRow("timestamp without seconds") << T::ftDateTime << "sqlite" << "2020-01-01 10:00" << false << "2020-01-01 10:00";
        QTest::newRow("zero timestamp") << T::ftDateTime << "" << "0000-00-00 00:00:00" << false << "0000-00-00 00:00:00";
    }
    // clang-format on
    void fetchedValues()
    {
        QFETCH(TFieldType, type);
        QFETCH(QString, flags);
        QFETCH(QString, sent);
        QFETCH(bool, number);
        QFETCH(QString, shown);
        Column c(type, flags);
        const FieldValue value = Fetched(c.field, sent);
        QCOMPARE(value.IsNumber(), number);
        QCOMPARE(ValueModel::Format(c.field, value), shown);
        // What is shown, typed back unchanged, is the same value; SQLite's values of another
        // kind than the column's are not typed anew (the field keeps a text it shows as it is).
        const auto typed = ValueModel::Parse(c.field, shown);
        // Parse may refuse the shown text, but that passes only for a SQLite field holding a text,
        // such as "abc" in an integer column. For the other fields it must succeed even where the
        // value is no number: NaN, infinity, the zero date and nanoseconds have to parse to a
        // value equal to the fetched one.
        if (typed)
            QVERIFY(*typed == value);
        else
            QVERIFY(c.field.Dynamic && value.IsText());
        // Storage keeps it as it is.
        const QByteArray ascii = sent.toLatin1();
        // Store appends to the column the constructor reset, so the value is read back as record
        // 0. It goes from the bytes to storage by itself and must end up equal to what FromFetched
        // made of them.
        ValueModel::Store(c.field, c.field.Column(), ascii.constData(), std::size_t(ascii.size()));
        QVERIFY(c.field.Column().Get(0) == value);
    }

    // clang-format off
    void typedText_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");   // as shown afterwards; "!" when refused
        using T = TFieldType;
        // An ftInteger field takes the whole signed 64-bit range when typed into, not just 32
        // bits.
        QTest::newRow("largest integer") << T::ftInteger << "" << "9223372036854775807" << "9223372036854775807";
        QTest::newRow("integer with sign and zeros") << T::ftLargeint << "" << " +007 " << "7";
        QTest::newRow("integer overflow") << T::ftLargeint << "" << "9223372036854775808" << "!";
        QTest::newRow("letters in an integer") << T::ftLargeint << "" << "12a" << "!";
        // An exponent is fine in an integer as long as the result is whole. 2.5E3 moves the point
        // three places and gives 2500; -1.500e1 below gives -15.00, whose remaining decimals are
        // zeros; 1.5e0 leaves a real fraction and is refused.
        QTest::newRow("integer in exponent form") << T::ftInteger << "" << "2.5E3" << "2500";
        QTest::newRow("integer, zeros after the point") << T::ftSmallint << "" << "-1.500e1" << "-15";
        QTest::newRow("integer, exponent leaving a fraction") << T::ftInteger << "" << "1.5e0" << "!";
        QTest::newRow("integer, negative exponent") << T::ftInteger << "" << "1e-3" << "!";
        QTest::newRow("integer, exponent past 64 bits") << T::ftLargeint << "" << "1e400" << "!";
        // The 19 decimals are moved by exactly 19 places, giving 2^64 - 1. This has to be done on
        // the digits: a double would round the value to 18446744073709551616, one past the
        // unsigned range.
        QTest::newRow("unsigned integer in exponent form") << T::ftLargeint << "unsigned" << "1.8446744073709551615e19" << "18446744073709551615";
        QTest::newRow("SQLite takes an integer's exponent form as the integer") << T::ftLargeint << "sqlite" << "1e5" << "100000";
        QTest::newRow("SQLite refuses NaN") << T::ftFloat << "sqlite" << "NaN" << "!";
        QTest::newRow("SQLite refuses infinity") << T::ftFloat << "sqlite" << "-inf" << "!";
        // Only ASCII digits count. Unicode classes full-width and Arabic-Indic characters as
        // decimal digits too, so a check that asks for any digit would let these three rows
        // through.
        QTest::newRow("full-width digits in a decimal") << T::ftBCD << "" << QStringLiteral("１２") << "!";
        QTest::newRow("Arabic-Indic digits in an exponent") << T::ftBCD << "" << QStringLiteral("1e٥") << "!";
        QTest::newRow("full-width zero date where dates have them") << T::ftDate << "zero" << QStringLiteral("２０２４-０２-００") << "!";
        // A SQLite field keeps the typed spelling of a number, trailing zero included, while "1e6"
        // in a plain double field is respelt as 1000000.
        QTest::newRow("SQLite keeps a number as typed") << T::ftFloat << "sqlite" << "1.50" << "1.50";
        QTest::newRow("SQLite refuses letters") << T::ftLargeint << "sqlite" << "12x" << "!";
        QTest::newRow("negative unsigned") << T::ftLargeint << "unsigned" << "-1" << "!";
        QTest::newRow("double in exponent form") << T::ftFloat << "" << "1e6" << "1000000";
        QTest::newRow("double overflow") << T::ftFloat << "" << "1e400" << "!";
        QTest::newRow("infinity") << T::ftFloat << "" << "infinity" << "Infinity";
        QTest::newRow("decimal NaN") << T::ftBCD << "" << "nan" << "NaN";
        QTest::newRow("decimal with plus") << T::ftBCD << "" << "+1.50" << "1.50";
        QTest::newRow("decimal of 30 digits") << T::ftBCD << "" << "123456789012345678901234567890" << "123456789012345678901234567890";
        QTest::newRow("decimal in exponent form") << T::ftBCD << "" << "1e5" << "100000";
        QTest::newRow("small decimal in exponent form") << T::ftBCD << "" << "-2.5E-3" << "-0.0025";
        QTest::newRow("decimal with a fraction and an exponent") << T::ftBCD << "" << "1.25e1" << "12.5";
        // Decimals are written out in full, so this one would need a 1 and 5000 zeros. The
        // exponent has to be limited before the text is expanded.
        QTest::newRow("decimal exponent past the servers") << T::ftBCD << "" << "1e5000" << "!";
        QTest::newRow("money is read by the server") << T::ftFloat << "money" << "12.34" << "!";
        QTest::newRow("zero day where dates have them") << T::ftDate << "zero" << "2024-2-0" << "2024-02-00";
        QTest::newRow("zero month and day in a timestamp") << T::ftDateTime << "zero" << "2024-00-00 10:00" << "2024-00-00 10:00:00";
        QTest::newRow("zero day elsewhere") << T::ftDate << "" << "2024-02-00" << "!";
        // With month zero there is no month length to check the day against, yet 32 is still
        // refused because no month has so many days.
        QTest::newRow("zero month, day past any month") << T::ftDate << "zero" << "2024-00-32" << "!";
        QTest::newRow("SQLite respells a date") << T::ftDate << "sqlite" << "2024/2/29" << "2024-02-29";
        // SQLite's date functions read a T between date and time and do without seconds, so the
        // text may stay as typed. They don't read slashes or a one-digit month, which is why the
        // next row is respelt in full.
        QTest::newRow("SQLite keeps a timestamp it reads") << T::ftDateTime << "sqlite" << "2024-02-29T10:00" << "2024-02-29T10:00";
        QTest::newRow("SQLite respells a timestamp it can't read") << T::ftDateTime << "sqlite" << "2024/2/29 10:00" << "2024-02-29 10:00:00";
        QTest::newRow("SQLite respells truth") << T::ftBoolean << "sqlite" << "true" << "1";
        QTest::newRow("date with slashes") << T::ftDate << "" << "2020/1/2" << "2020-01-02";
        QTest::newRow("no such day") << T::ftDate << "" << "1981-02-30" << "!";
        // The date of zeros only is accepted on a plain field, whereas "2024-02-00" above, with
        // just its day zero, needs the flag for zeros in dates.
        QTest::newRow("zero date") << T::ftDate << "" << "0000-00-00" << "0000-00-00";
        // Two parts are hours and minutes, so this is minus one hour, not minus one minute.
        QTest::newRow("short duration") << T::ftTime << "" << "-1:00" << "-01:00:00";
        QTest::newRow("time, nanoseconds") << T::ftTime << "" << "10:00:00.123456789" << "10:00:00.123456789";
        QTest::newRow("time, padded fraction") << T::ftTime << "" << "10:00:00.250000" << "10:00:00.250000";
        QTest::newRow("timestamp with T") << T::ftDateTime << "" << "2020-01-01T10:00:00.123456" << "2020-01-01 10:00:00.123456";
        QTest::newRow("timestamp, date only") << T::ftDateTime << "" << "2020-01-01" << "2020-01-01 00:00:00";
        QTest::newRow("timestamp, hour 24") << T::ftDateTime << "" << "2020-01-01 24:00:00" << "!";
        QTest::newRow("uuid in braces") << T::ftGuid << "" << "{0E0F1A2B-0000-1111-2222-333344445555}" << "0e0f1a2b-0000-1111-2222-333344445555";
        QTest::newRow("uuid too short") << T::ftGuid << "" << "0e0f1a2b" << "!";
        QTest::newRow("bit string") << T::ftBits << "bits8" << "10100101" << "10100101";
        // Padding goes on the left, so the bits keep their value: 101 becomes 00000101, still 5.
        QTest::newRow("short bit string") << T::ftBits << "bits8" << "101" << "00000101";
        QTest::newRow("not a bit string") << T::ftBits << "bits8" << "102" << "!";
        QTest::newRow("hex") << T::ftBytes << "" << "0x00FF" << "00ff";
        QTest::newRow("odd hex") << T::ftBytes << "" << "abc" << "!";
        // The length of 5 has to be given, since the text holds a NUL and would otherwise end
        // after " a".
        QTest::newRow("text keeps NUL and blanks") << T::ftString << "" << QString::fromUtf16(u" a\0b ", 5) << QString::fromUtf16(u" a\0b ", 5);
        QTest::newRow("empty is NULL") << T::ftDate << "" << "" << "";
        QTest::newRow("empty binary is a value") << T::ftBytes << "" << "" << "";
        QTest::newRow("empty text is a value") << T::ftString << "" << "" << "";
    }
    // clang-format on
    void typedText()
    {
        QFETCH(TFieldType, type);
        QFETCH(QString, flags);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Column c(type, flags);
        const auto value = ValueModel::Parse(c.field, typed);
        if (stored == u"!") {
            // A refused row ends here, so the checks below may dereference the value.
            QVERIFY(!value);
            return;
        }
        QVERIFY(value);
        QCOMPARE(ValueModel::Format(c.field, *value), stored);
        // Format shows NULL and an empty value alike as an empty text, so the comparison above
        // can't tell them apart. This one does: typing nothing gives NULL for a date but a real
        // empty value for text and binary.
        QCOMPARE(value->IsNull(), typed.isEmpty() && !c.field.HasEmptyValue());
        QCOMPARE(c.field.HasEmptyValue(),
                 type == TFieldType::ftBytes || type == TFieldType::ftString);
    }

    // sqliteodbc's types become the kind SQLite's affinity gives the declared type: a number
    // type it has no name for is a number as NUMERIC is; other names keep their text.
    // clang-format off
    void sqliteKinds_data()
    {
        // The codes are cast to short in the rows because the SQL_ macros are plain ints, and Qt
        // Test demands that a value has exactly the type its column was declared with.
        QTest::addColumn<short>("sqlType");  // as sqliteodbc reports the declared type
        QTest::addColumn<QString>("declared");
        QTest::addColumn<TFieldType>("type");
        using T = TFieldType;
        QTest::newRow("NUMERIC") << short(SQL_DOUBLE) << "NUMERIC" << T::ftFloat;
        QTest::newRow("DECIMAL(10,2)") << short(SQL_VARCHAR) << "DECIMAL" << T::ftFloat;
        QTest::newRow("DEC") << short(SQL_VARCHAR) << "DEC" << T::ftFloat;
        QTest::newRow("NUMBER") << short(SQL_VARCHAR) << "NUMBER" << T::ftFloat;
        // SQLite gives integer affinity to a declared type containing INT in either case. The
        // lower-case name checks that the match doesn't depend on case.
        QTest::newRow("UNSIGNED BIG INT") << short(SQL_VARCHAR) << "unsigned big int" << T::ftLargeint;
        QTest::newRow("BOOLEAN") << short(SQL_BIT) << "BOOLEAN" << T::ftBoolean;
        QTest::newRow("DATE") << short(SQL_TYPE_DATE) << "DATE" << T::ftDate;
        QTest::newRow("NVARCHAR") << short(SQL_VARCHAR) << "NVARCHAR" << T::ftString;
        QTest::newRow("JSON") << short(SQL_VARCHAR) << "JSON" << T::ftString;
        QTest::newRow("ANY") << short(SQL_VARCHAR) << "ANY" << T::ftString;
        QTest::newRow("no type, no row yet") << short(SQL_VARCHAR) << "varchar" << T::ftString;
    }
    // clang-format on
    void sqliteKinds()
    {
        QFETCH(short, sqlType);
        QFETCH(QString, declared);
        QFETCH(TFieldType, type);
        FieldDescription sqlite;
        sqlite.SqlType = sqlType;
        sqlite.TypeName = declared;
        ValueModel::Driver driver;
        driver.SQLite = true;
        ValueModel::Describe(sqlite, false, driver);
        QCOMPARE(sqlite.DataType, type);
        // Elsewhere the driver's type stands.
        FieldDescription other;
        other.SqlType = sqlType;
        other.TypeName = declared;
        ValueModel::Describe(other, false, ValueModel::Driver{});
        // With a default Driver the declared name must have no effect: DECIMAL reported as
        // SQL_VARCHAR is a string here, though the same pair is ftFloat for SQLite.
        QCOMPARE(other.DataType == TFieldType::ftString, sqlType == SQL_VARCHAR);
    }

    // Where SQLite keeps every value's storage class, a text is bound as the number whose cell
    // would show it, else as the text: for ANY in a STRICT table, and for a column the write-back
    // knows to have no declared type.
    // clang-format off
    void numbersWithoutAffinity_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<short>("cType");
        // A text is bound as a number only if SQLite would show that number with exactly the same
        // characters. "7" passes as an integer and "7.0" as a real, since SQLite writes whole
        // reals with ".0"; "007", "+7" and "-0" would come back changed and so stay text.
        QTest::newRow("integer") << "7" << short(SQL_C_SBIGINT);
        QTest::newRow("smallest integer") << "-9223372036854775808" << short(SQL_C_SBIGINT);
        QTest::newRow("integer past 64 bits") << "9223372036854775808" << short(SQL_C_WCHAR);
        QTest::newRow("leading zeros") << "007" << short(SQL_C_WCHAR);
        QTest::newRow("plus sign") << "+7" << short(SQL_C_WCHAR);
        QTest::newRow("negative zero") << "-0" << short(SQL_C_WCHAR);
        QTest::newRow("real") << "1.5" << short(SQL_C_DOUBLE);
        QTest::newRow("whole real") << "7.0" << short(SQL_C_DOUBLE);
        QTest::newRow("large real") << "1.0e+300" << short(SQL_C_DOUBLE);
        QTest::newRow("small real") << "-1.23e-05" << short(SQL_C_DOUBLE);
        // SQLite writes this real as 1.0e+300, the spelling of the row two above, so without the
        // ".0" the text must stay text.
        QTest::newRow("real without its point") << "1e+300" << short(SQL_C_WCHAR);
        QTest::newRow("real with a trailing zero") << "1.50" << short(SQL_C_WCHAR);
        // Shown with 15 digits this real would read 0.3, so binding it as a number would change
        // what the cell shows.
        QTest::newRow("real past 15 digits") << "0.30000000000000004" << short(SQL_C_WCHAR);
        QTest::newRow("exponent") << "1e5" << short(SQL_C_WCHAR);
        QTest::newRow("NaN") << "NaN" << short(SQL_C_WCHAR);
        QTest::newRow("blank") << " 7" << short(SQL_C_WCHAR);
        QTest::newRow("letters") << "abc" << short(SQL_C_WCHAR);
    }
    // clang-format on
    void numbersWithoutAffinity()
    {
        QFETCH(QString, typed);
        QFETCH(short, cType);
        Column any(TFieldType::ftString, QStringLiteral("sqlite"));
        any.field.TypeName = QStringLiteral("ANY");
        const FieldValue value = FieldValue::Text(typed);
        QCOMPARE(ValueModel::Bind(any.field, value, false).CType, cType);
        Column untyped(TFieldType::ftString, QStringLiteral("sqlite"));
        untyped.field.TypeName = QStringLiteral("varchar");
        // The field itself looks like an ordinary varchar, as sqliteodbc reports a column without
        // a type. Only the caller can know better, and it says so by calling this function instead
        // of Bind, which must still give text for the same field.
        QCOMPARE(ValueModel::BindWithoutAffinity(untyped.field, value, false).CType, cType);
        // A column of a declared type binds text as text.
        QCOMPARE(ValueModel::Bind(untyped.field, value, false).CType, short(SQL_C_WCHAR));
        if (cType == SQL_C_DOUBLE) {
            double real = 0;
            std::memcpy(&real, ValueModel::Bind(any.field, value, false).Data.data(), sizeof real);
            QCOMPARE(real, typed.toDouble());
        }
    }

    // clang-format off
    void shortestDoubles_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("million") << 1e6 << "1000000";
        QTest::newRow("tenth") << 0.1 << "0.1";
        // The four rows from here pin down where plain digits give way to an exponent: 1e16 is
        // still written out and 1e17 is not, 1e-7 is and 1e-8 is not. An exponent has at least two
        // digits, hence 1e-08.
        QTest::newRow("1e16") << 1e16 << "10000000000000000";
        QTest::newRow("1e17") << 1e17 << "1e+17";
        QTest::newRow("1e-7") << 1e-7 << "0.0000001";
        QTest::newRow("1e-8") << 1e-8 << "1e-08";
        QTest::newRow("largest") << 1.7976931348623157e308 << "1.7976931348623157e+308";
        QTest::newRow("negative") << -2.5 << "-2.5";
    }
    // clang-format on
    void shortestDoubles()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(ValueSpelling::FormatDouble(value, false), text);
    }

    // The same value through the fetch and through typing compares equal, a different one not.
    void bindingsCarryTheExactValue()
    {
        Column ts(TFieldType::ftDateTime, QString());
        const auto b = ValueModel::Bind(
            ts.field, Fetched(ts.field, QStringLiteral("2020-01-01 10:00:00.123456")), false);
        // A timestamp is bound as text. Building the QByteArray from the bare pointer reads up to
        // a NUL, so this also relies on the bound data being terminated.
        QCOMPARE(QByteArray(b.Data.data()), QByteArray("2020-01-01 10:00:00.123456"));
        Column big(TFieldType::ftLargeint, QString());
        // 2^63 - 1 shows up any detour through a double, which would round it to 2^63. The bound
        // data is the eight bytes of the integer itself.
        const auto i = ValueModel::Bind(
            big.field, Fetched(big.field, QStringLiteral("9223372036854775807")), false);
        qint64 bits = 0;
        std::memcpy(&bits, i.Data.data(), sizeof bits);
        QCOMPARE(bits, std::numeric_limits<qint64>::max());
    }

    // psqlODBC's spellings: what it makes of values beyond its range is marked inexact (and kept
    // by storage so), a UTC session's timestamptz carries its offset.
    // clang-format off
    void driverSpellings_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("inexact");
        QTest::addColumn<QString>("shown");
        using T = TFieldType;
        QTest::newRow("date") << T::ftDate << "psql" << "2020-01-01" << false << "2020-01-01";
        QTest::newRow("date infinity") << T::ftDate << "psql" << "0000-00-00" << true << "0000-00-00";
        QTest::newRow("date past 9999") << T::ftDate << "psql" << "1234-00-00" << true << "1234-00-00";
        // The driver sends infinity as this very second, so a genuine timestamp of that second
        // can't be told from it and is marked inexact as well. With a fraction, as in the next
        // row, the text is unambiguous and stays exact.
        QTest::newRow("timestamp infinity") << T::ftDateTime << "psql" << "9999-12-31 23:59:59" << true << "9999-12-31 23:59:59";
        QTest::newRow("last microsecond of 9999") << T::ftDateTime << "psql" << "9999-12-31 23:59:59.999999" << false << "9999-12-31 23:59:59.999999";
        QTest::newRow("timestamp -infinity") << T::ftDateTime << "psql" << "9999-01-01 00:00:00 BC" << true << "9999-01-01 00:00:00 BC";
        QTest::newRow("timestamp before Christ") << T::ftDateTime << "psql" << "0044-03-15 00:00:00 BC" << false << "0044-03-15 00:00:00 BC";
        QTest::newRow("timestamp past 9999") << T::ftDateTime << "psql" << "0000-00-00 00:00:00" << true << "0000-00-00 00:00:00";
        QTest::newRow("timestamptz") << T::ftDateTime << "psql utc" << "2026-10-25 00:30:00" << false << "2026-10-25 00:30:00+00";
        // The offset belongs to the time, so it goes after the fraction and before the BC, not at
        // the end of the text.
        QTest::newRow("timestamptz before Christ") << T::ftDateTime << "psql utc" << "0044-03-15 12:00:00.5 BC" << false << "0044-03-15 12:00:00.5+00 BC";
        // The same text as psqlODBC's date infinity above, but without the "psql" flag it stands
        // for itself and is exact.
        QTest::newRow("zero date elsewhere") << T::ftDate << "" << "0000-00-00" << false << "0000-00-00";
    }
    // clang-format on
    void driverSpellings()
    {
        QFETCH(TFieldType, type);
        QFETCH(QString, flags);
        QFETCH(QString, sent);
        QFETCH(bool, inexact);
        QFETCH(QString, shown);
        Column c(type, flags);
        const FieldValue value = Fetched(c.field, sent);
        QCOMPARE(value.IsInexact(), inexact);
        QCOMPARE(ValueModel::Format(c.field, value), shown);
        const QByteArray ascii = sent.toLatin1();
        ValueModel::Store(c.field, c.field.Column(), ascii.constData(), std::size_t(ascii.size()));
        // Equality takes the inexact mark into account, as the last check of this test shows, so
        // this also proves that storage kept the mark and not just the characters.
        QCOMPARE(c.field.Column().Get(0), value);
        QCOMPARE(c.field.Column().HasInexact(), inexact);
        // An exact value stored over it leaves the column without inexact values.
        c.field.Column().Set(0, FieldValue::Text(QStringLiteral("x")));
        // The mark of the column has to follow its present contents: replacing its only inexact
        // value must clear it, so it can't be a flag that is set once and stays.
        QVERIFY(!c.field.Column().HasInexact());
        QVERIFY(FieldValue::Text(sent) != FieldValue::Text(sent).AsInexact());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestValueModel)
#include "tst_valuemodel.moc"
