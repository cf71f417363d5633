// Text to and from the drivers whatever the locale: a process started under the POSIX locale
// (an empty LANG, as in a login shell or a CI container) sends and shows Japanese text whole.
#include "DataTest.h"

#include "ScratchTable.h"

#include <clocale>
#include <langinfo.h>
#include <string>

using TestDb::Kind;

namespace {

// The character type of the POSIX locale for the life of the object, the previous one after.
class PosixCharacterType {
public:
    PosixCharacterType() : previous_(std::setlocale(LC_CTYPE, nullptr))
    {
        std::setlocale(LC_CTYPE, "C");
    }
    ~PosixCharacterType() { std::setlocale(LC_CTYPE, previous_.c_str()); }
    PosixCharacterType(const PosixCharacterType&) = delete;
    PosixCharacterType& operator=(const PosixCharacterType&) = delete;

private:
    std::string previous_;
};

}  // namespace

class TestLocale : public QObject {
    Q_OBJECT

private slots:
    // The connection opens under the POSIX character type; a literal in the statement, a
    // fetched value and a value written back all keep their Japanese text.
    void japaneseTextUnderPosix_data() { addKinds(); }
    void japaneseTextUnderPosix()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("LOCALE_TEXT"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(40)"));
        db.exec(QStringLiteral("INSERT INTO LOCALE_TEXT VALUES (1, '山田太郎')"));

        {
            PosixCharacterType posix;
            QCOMPARE(QByteArray(nl_langinfo(CODESET)), QByteArray("ANSI_X3.4-1968"));
            Session s(kind);
            TADOQuery& q =
                s.open(QStringLiteral("SELECT ID, V FROM LOCALE_TEXT WHERE V = '山田太郎'"));
            QCOMPARE(q.RecordCount(), 1);
            QCOMPARE(s.field("V").AsString(), QStringLiteral("山田太郎"));
            q.Edit();
            s.field("V").SetAsString(QStringLiteral("鈴木花子"));
            q.Post();
            QCOMPARE(s.field("V").AsString(), QStringLiteral("鈴木花子"));
            q.Close();
        }
        QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM LOCALE_TEXT WHERE ID = 1")),
                 QStringLiteral("鈴木花子"));
    }

    // Text beyond the Basic Multilingual Plane (UTF-16 surrogate pairs) read, matched and
    // written back whole on every driver, also on one the driver manager talks to in narrow text.
    void textBeyondTheBmp_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        const struct {
            const char* name;
            const char* stored;
            const char* typed;
        } texts[] = {
            {"cjk extension b", "a\U0002000Bb", "\U0002000B\U00020B9F"},
            {"emoji", "\U0001F600", "x\U0001F389y"},
            {"bmp only", "山田", "鈴木"},
        };
        for (Kind kind : {Kind::SQLite, Kind::PostgreSQL, Kind::MariaDB})
            for (const auto& t : texts)
                QTest::addRow("%s, %s", TestDb::name(kind), t.name)
                    << kind << QString::fromUtf8(t.stored) << QString::fromUtf8(t.typed);
    }
    void textBeyondTheBmp()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("WIDE_TEXT"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, V VARCHAR(40)"));
        db.exec(QStringLiteral("INSERT INTO WIDE_TEXT VALUES (1, '%1')").arg(stored));
        QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM WIDE_TEXT WHERE ID = 1")), stored);

        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT ID, V FROM WIDE_TEXT"));
        QCOMPARE(q.RecordCount(), 1);
        QCOMPARE(s.field("V").AsString(), stored);
        q.Edit();
        s.field("V").SetAsString(typed);
        q.Post();
        QCOMPARE(s.field("V").AsString(), typed);
        q.Append();
        s.field("ID").SetAsString(QStringLiteral("2"));
        s.field("V").SetAsString(stored);
        q.Post();
        q.Close();
        QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM WIDE_TEXT WHERE ID = 1")), typed);
        QCOMPARE(db.scalar(QStringLiteral("SELECT V FROM WIDE_TEXT WHERE ID = 2")), stored);
    }

    // Names the program reads from the driver and writes into statements of its own, in the
    // BMP and beyond it: the column keeps its name, the row is written by it, and a driver's
    // message naming a table says its name. (MariaDB allows no character beyond the BMP in a
    // name.)
    void namesAsTyped_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("name");
        for (Kind kind : {Kind::SQLite, Kind::PostgreSQL, Kind::MariaDB}) {
            QTest::addRow("%s, japanese", TestDb::name(kind)) << kind << QStringLiteral("名前");
            if (kind != Kind::MariaDB)
                QTest::addRow("%s, beyond the bmp", TestDb::name(kind))
                    << kind << QString::fromUtf8("V\U0002000B");
        }
    }
    void namesAsTyped()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, name);
        TESTDB_REQUIRE(kind);
        const QString column = kind == Kind::MariaDB ? u'`' + name + u'`' : u'"' + name + u'"';
        TestDb::Direct db(kind);
        ScratchTable table(db, QStringLiteral("WIDE_NAME"),
                           QStringLiteral("ID INTEGER PRIMARY KEY, %1 VARCHAR(40)").arg(column));
        db.exec(QStringLiteral("INSERT INTO WIDE_NAME VALUES (1, 'a')"));

        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WIDE_NAME"));
        QCOMPARE(q.Fields(1)->FieldName, name);
        q.Edit();
        q.Fields(1)->SetAsString(QStringLiteral("b"));
        q.Post();
        q.Close();
        QCOMPARE(db.scalar(QStringLiteral("SELECT %1 FROM WIDE_NAME WHERE ID = 1").arg(column)),
                 QStringLiteral("b"));

        // unixODBC keeps a driver's messages in its own store and can't give back a character
        // beyond the BMP of a driver without wide entry points.
        if (kind == Kind::SQLite && name.size() != name.toUcs4().size())
            return;
        try {
            s.open(QStringLiteral("SELECT * FROM NO_%1").arg(name));
            QFAIL("a missing table was opened");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.Message().contains(QStringLiteral("NO_") + name, Qt::CaseInsensitive),
                     qPrintable(e.Message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestLocale)
#include "tst_locale.moc"
