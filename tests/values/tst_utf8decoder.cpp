// UTF-8 from a driver becomes exactly the UTF-16 Qt's decoder makes of it, replacement characters
// and a leading byte-order mark included, wherever a sequence falls against the decoder's blocks;
// and storage keeps what a fetched value reads as.
#include "values/FieldColumn.h"
#include "values/Utf8Decoder.h"
#include "values/ValueModel.h"

#include <QStringDecoder>
#include <QtTest/QTest>
#include <vector>

namespace {

struct Decoded {
    QString text;
    bool wellFormed = false;
};

Decoded ByQt(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                     | QStringDecoder::Flag::ConvertInitialBom);
    Decoded d;
    d.text = decoder.decode(bytes);
    d.wellFormed = !decoder.hasError();
    return d;
}

QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// `sequence` at byte `at` of a text of `length` bytes (when it fits) made of `filler`
// characters, ASCII where a whole one does not fit.
QByteArray Placed(const QByteArray& filler, const QByteArray& sequence, int at, int length)
{
    const auto fill = [&filler](QByteArray& text, int bytes) {
        while (bytes >= filler.size()) {
            text += filler;
            bytes -= int(filler.size());
        }
        text += QByteArray(bytes, 'x');
    };
    QByteArray text;
    fill(text, at);
    text += sequence;
    fill(text, length - int(text.size()));
    return text;
}

}  // namespace

class TestUtf8Decoder : public QObject {
    Q_OBJECT

private slots:
    void sameAsQt_data()
    {
        QTest::addColumn<QList<QByteArray>>("sequences");
        const auto row = [](const char* name, QList<QByteArray> sequences) {
            QTest::newRow(name) << sequences;
        };
        row("ascii, NUL and DEL", {QByteArray("a"), QByteArray("\0", 1), QByteArray("\x7f")});
        row("two bytes", {QByteArray("\xc2\x80"), QByteArray("\xc3\xbc"), QByteArray("\xdf\xbf")});
        row("three bytes",
            {QByteArray("\xe0\xa0\x80"), QByteArray("\xe8\xaa\x9e"), QByteArray("\xed\x9f\xbf"),
             QByteArray("\xee\x80\x80"), QByteArray("\xef\xbf\xbf")});
        row("four bytes", {QByteArray("\xf0\x90\x80\x80"), QByteArray("\xf0\xa0\x80\x8b"),
                           QByteArray("\xf4\x8f\xbf\xbf")});
        row("byte-order mark", {QByteArray("\xef\xbb\xbf")});
        row("overlong", {QByteArray("\xc0\x80"), QByteArray("\xc1\xbf"), QByteArray("\xe0\x80\xaf"),
                         QByteArray("\xe0\x9f\xbf"), QByteArray("\xf0\x80\x80\xaf"),
                         QByteArray("\xf0\x8f\xbf\xbf")});
        row("surrogates", {QByteArray("\xed\xa0\x80"), QByteArray("\xed\xbf\xbf"),
                           QByteArray("\xed\xa0\xbd\xed\xb2\xa9")});
        row("beyond U+10FFFF",
            {QByteArray("\xf4\x90\x80\x80"), QByteArray("\xf5\x80\x80\x80"),
             QByteArray("\xf7\xbf\xbf\xbf"), QByteArray("\xf8\x88\x80\x80\x80")});
        row("cut short", {QByteArray("\xc3"), QByteArray("\xe8"), QByteArray("\xe8\xaa"),
                          QByteArray("\xf0"), QByteArray("\xf0\xa0"), QByteArray("\xf0\xa0\x80")});
        row("wrong continuation", {QByteArray("\xc3\xc3"), QByteArray("\xe8\x41\x9e"),
                                   QByteArray("\xe8\xaa\xe8"), QByteArray("\xf0\xa0\x80\x41")});
        QList<QByteArray> lone;
        for (int b = 0x80; b <= 0xff; ++b)
            lone << QByteArray(1, char(b));
        row("every byte from 0x80 alone", lone);
        row("lone continuations in a row", {QByteArray("\x80\x80\x80"), QByteArray("\xbf\x80")});
    }
    // Each sequence at every place in texts of up to 40 bytes of ASCII, of two-byte and of
    // three-byte characters: the decoder gives Qt's text, and takes the fast path exactly when
    // the text is well-formed. Input and room are exactly as long as the text (AddressSanitizer
    // checks that nothing is read or written past them).
    void sameAsQt()
    {
        QFETCH(QList<QByteArray>, sequences);
        QCOMPARE(Utf8Decoder::Decode(nullptr, 0, nullptr), std::size_t(0));
        const QList<QByteArray> fillers{QByteArray("a"), QByteArray("\xc3\xbc"),
                                        QByteArray("\xe3\x81\xae")};
        for (const QByteArray& filler : fillers) {
            for (const QByteArray& sequence : sequences) {
                for (int length = 0; length <= 40; ++length) {
                    for (int at = 0; at + sequence.size() <= length; ++at) {
                        const QByteArray text = Placed(filler, sequence, at, length);
                        const Decoded qt = ByQt(text);
                        // Exactly as long as the text, with no terminator to read past it.
                        const std::vector<char> input(text.begin(), text.end());
                        const std::size_t bytes = input.size();
                        std::vector<char16_t> room(bytes);
                        std::size_t units = 0;
                        const bool fast = Utf8Decoder::DecodeWellFormed(text.constData(), bytes,
                                                                        room.data(), units);
                        if (fast != qt.wellFormed)
                            QFAIL(qPrintable(Hex(text)));
                        if (fast)
                            QCOMPARE(QStringView(room.data(), qsizetype(units)), qt.text);
                        std::vector<char16_t> portable(bytes);
                        const bool slow = Utf8Decoder::DecodeWellFormedPortable(
                            input.data(), bytes, portable.data(), units);
                        if (slow != qt.wellFormed)
                            QFAIL(qPrintable(Hex(text)));
                        if (slow)
                            QCOMPARE(QStringView(portable.data(), qsizetype(units)), qt.text);
                        std::vector<char16_t> any(Utf8Decoder::RoomFor(bytes));
                        units = Utf8Decoder::Decode(input.data(), bytes, any.data());
                        if (QStringView(any.data(), qsizetype(units)) != qt.text)
                            QFAIL(qPrintable(Hex(text)));
                    }
                }
            }
        }
    }

    // A fetched cell stored in a column reads as the value FromFetched makes of it, which for
    // text is Qt's, whether the column keeps the UTF-8 or decodes it; cells written in place one
    // after the other keep to their own places.
    void storedAsFetched_data()
    {
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<QByteArray>("sent");
        using T = TFieldType;
        const QByteArray japanese = QByteArray("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e").repeated(40);
        QTest::newRow("empty") << T::ftString << QByteArray();
        QTest::newRow("ascii") << T::ftString << QByteArray("plain text");
        QTest::newRow("mixed") << T::ftString
                               << QByteArray("abcdefgh\xc3\xbc"
                                             "abcdefghijklmnopq\xe8\xaa\x9e"
                                             "a\xf0\xa0\x80\x8b");
        QTest::newRow("japanese") << T::ftString << japanese;
        QTest::newRow("byte-order mark") << T::ftString << QByteArray("\xef\xbb\xbfx");
        QTest::newRow("NUL") << T::ftString << QByteArray("a\0b", 3);
        QTest::newRow("ill-formed after japanese") << T::ftString << japanese + "\xed\xa0\x80x";
        QTest::newRow("cut short") << T::ftString << japanese + "\xe8\xaa";
        QTest::newRow("0xff") << T::ftString << QByteArray("\xff\xfe");
        // A room that could hold a value beyond a slot's length field, holding a shorter one.
        QTest::newRow("16 MiB of japanese")
            << T::ftString << QByteArray("\xe8\xaa\x9e").repeated((16 << 20) / 3 + 1);
        QTest::newRow("16 MiB, ill-formed at its end")
            << T::ftString << QByteArray(16 << 20, 'a') + "\x80";
        QTest::newRow("text in an integer column") << T::ftLargeint << QByteArray("abc");
        QTest::newRow("japanese in an integer column") << T::ftLargeint << japanese;
        QTest::newRow("ill-formed in a date column") << T::ftDate << QByteArray("2020-\xff-01");
        QTest::newRow("integer") << T::ftLargeint << QByteArray("-42");
    }
    void storedAsFetched()
    {
        QFETCH(TFieldType, type);
        QFETCH(QByteArray, sent);
        FieldDescription field;
        field.DataType = type;
        field.NarrowText = ValueModel::StorageOf(type) == ValueModel::Storage::Text;
        field.Dynamic = type != TFieldType::ftString;
        const FieldValue value =
            ValueModel::FromFetched(field, sent.constData(), std::size_t(sent.size()));
        if (value.IsText())
            QCOMPARE(value.TextValue(), ByQt(sent).text);
        const QByteArray other("\xe3\x81\xae-");
        const FieldValue otherValue =
            ValueModel::FromFetched(field, other.constData(), std::size_t(other.size()));
        // A column that decodes what it stores and one that keeps the driver's UTF-8.
        for (const bool utf8 : {false, true}) {
            FieldColumn column;
            column.Reset(type, utf8 && ValueModel::StoresUtf8(field));
            for (int i = 0; i < 3; ++i) {
                ValueModel::Store(field, column, sent.constData(), std::size_t(sent.size()));
                column.AppendNull();
                ValueModel::Store(field, column, other.constData(), std::size_t(other.size()));
            }
            for (int i = 0; i < 3; ++i) {
                QVERIFY(column.Get(3 * i) == value);
                QVERIFY(column.IsNull(3 * i + 1));
                QVERIFY(column.Get(3 * i + 2) == otherValue);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestUtf8Decoder)
#include "tst_utf8decoder.moc"
