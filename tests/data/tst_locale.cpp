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
};

QTEST_GUILESS_MAIN(TestLocale)
#include "tst_locale.moc"
