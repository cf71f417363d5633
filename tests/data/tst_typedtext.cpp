// Typed text is stored as exactly the UTF-8 of what was typed, for every character: an edit and an
// insert through the data set, checked byte for byte from a second connection, in a short and in a
// long text column, for characters of every UTF-16 low byte, beyond the Basic Multilingual Plane,
// combining marks and the empty text; on MariaDB also on a data source that names another
// character set.
#include "DataTest.h"

#include "ScratchTable.h"
#include "TestFiles.h"

#include <QTemporaryDir>

using TestDb::Kind;

namespace {

const QString kMariaDbLatin1 = QStringLiteral("conntest_mariadb_latin1");

// Every code point from `first` on whose UTF-16 low byte is 0x00 to 0xFF in turn, `from` the
// lowest of them.
QString block(char32_t first, int from = 0)
{
    QString text;
    for (int low = from; low < 256; ++low) {
        const char32_t c = first + char32_t(low);
        text += QString::fromUcs4(&c, 1);
    }
    return text;
}

// The stored bytes as hex capitals, or "NULL".
QString storedHex(TestDb::Direct& db, const QString& column, int id)
{
    QString hex;
    switch (db.kind()) {
    case Kind::SQLite:
    case Kind::MariaDB:
        hex = QStringLiteral("HEX(%1)").arg(column);
        break;
    case Kind::PostgreSQL:
        hex = QStringLiteral("encode(convert_to(%1, 'UTF8'), 'hex')").arg(column);
        break;
    }
    return db
        .scalar(
            QStringLiteral("SELECT COALESCE(%1, 'NULL') FROM TT WHERE ID = %2").arg(hex).arg(id))
        .toUpper();
}

QString utf8Hex(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toHex().toUpper());
}

}  // namespace

class TestTypedText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A copy of the data sources with one of MariaDB's that names latin1 as its character set.
        const QString original = qEnvironmentVariable("ODBCINI");
        if (original.isEmpty())
            return;
        QByteArray ini = TestFiles::contents(original);
        const QByteArray header = '[' + TestDb::dsn(Kind::MariaDB).toLatin1() + ']';
        if (const qsizetype from = ini.indexOf(header); from >= 0) {
            const qsizetype end = ini.indexOf("\n[", from);
            QByteArray section = ini.mid(from, end < 0 ? -1 : end + 1 - from).trimmed();
            section.replace(header, '[' + kMariaDbLatin1.toLatin1() + ']');
            ini += "\n" + section + "\nCHARSET = latin1\n";
        }
        QVERIFY(folder_.isValid());
        const QString copy = folder_.filePath(QStringLiteral("odbc.ini"));
        QVERIFY(TestFiles::writeBytes(copy, ini));
        qputenv("ODBCINI", QFile::encodeName(copy));
    }

    void storedAsTyped_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("dataSource");  // empty: the kind's own
        QTest::addColumn<QString>("typed");
        // The lowest byte of the Latin-1 block: a NUL only where the server keeps one.
        const QList<std::pair<const char*, QString>> classes{
            {"U+0000-U+00FF (Ù; NUL on MariaDB only)", QString()},
            {"U+3000-U+30FF (ヘ, ベ)", block(0x3000)},
            {"U+9A00-U+9AFF (高)", block(0x9A00)},
            {"U+D700-U+D7FF", block(0xD700)},
            {"U+E000-U+E0FF, private use", block(0xE000)},
            {"U+FF00-U+FFFF", block(0xFF00)},
            {"U+1F600-U+1F6FF, four bytes", block(0x1F600)},
            {"U+20000-U+200FF, four bytes", block(0x20000)},
            {"U+10FF00-U+10FFFF, four bytes", block(0x10FF00)},
            {"combining marks", block(0x0300).left(0x70)
                                    + QStringLiteral("e\u0301 \u0301x a\u0308\u0304 ")
                                    + QStringLiteral("\u1100\u1161\u11A8")},
            {"empty", QStringLiteral("")},
        };
        const QList<std::pair<Kind, QString>> sources{{Kind::SQLite, QString()},
                                                      {Kind::PostgreSQL, QString()},
                                                      {Kind::MariaDB, QString()},
                                                      {Kind::MariaDB, kMariaDbLatin1}};
        for (const auto& [kind, dataSource] : sources) {
            for (const auto& [name, text] : classes) {
                QString typed = text;
                if (typed.isNull())
                    typed = block(0, kind == Kind::MariaDB ? 0 : 1);
                const QString row = QStringLiteral("%1, %2").arg(
                    dataSource.isEmpty() ? QLatin1String(TestDb::name(kind)) : dataSource,
                    QString::fromUtf8(name));
                QTest::newRow(qPrintable(row)) << kind << dataSource << typed;
            }
        }
    }
    void storedAsTyped()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, dataSource);
        QFETCH(QString, typed);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(
            db, QStringLiteral("TT"),
            QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(300), L %1")
                .arg(kind == Kind::MariaDB ? QStringLiteral("LONGTEXT") : QStringLiteral("TEXT")));
        db.exec(QStringLiteral("INSERT INTO TT VALUES (1, 'x', 'x')"));
        // Past the length where text is bound as long data.
        QString longText = typed.repeated(20);
        if (longText.size() < 4100)
            longText += QStringLiteral("y").repeated(4100);

        Session s(kind);
        if (!dataSource.isEmpty())
            s.connection.SetConnectionString(
                QStringLiteral("Data Source=%1;User ID=SCOTT;Password=MAPLE").arg(dataSource));
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM TT ORDER BY ID"));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        q.Edit();
        s.field(QStringLiteral("V")).SetAsString(typed);
        s.field(QStringLiteral("L")).SetAsString(longText);
        q.Post();
        QCOMPARE(storedHex(db, QStringLiteral("V"), 1), utf8Hex(typed));
        QCOMPARE(storedHex(db, QStringLiteral("L"), 1), utf8Hex(longText));
        QCOMPARE(s.field(QStringLiteral("V")).AsString(), typed);

        q.Append();
        s.field(QStringLiteral("ID")).SetAsString(QStringLiteral("2"));
        s.field(QStringLiteral("V")).SetAsString(typed);
        s.field(QStringLiteral("L")).SetAsString(longText);
        q.Post();
        QCOMPARE(storedHex(db, QStringLiteral("V"), 2), utf8Hex(typed));
        QCOMPARE(storedHex(db, QStringLiteral("L"), 2), utf8Hex(longText));
        QCOMPARE(s.field(QStringLiteral("L")).AsString(), longText);

        // Read back by a query of its own, the text is what was typed.
        TADOQuery& again = s.open(QStringLiteral("SELECT * FROM TT WHERE ID = 2"));
        QCOMPARE(again.RecordCount(), 1);
        QCOMPARE(s.field(QStringLiteral("V")).AsString(), typed);
        QCOMPARE(s.field(QStringLiteral("L")).AsString(), longText);
    }

private:
    QTemporaryDir folder_;
};

QTEST_GUILESS_MAIN(TestTypedText)
#include "tst_typedtext.moc"
