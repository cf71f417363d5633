// The connection-string grammar: building, reading, and the ODBC attribute string.
#include "data/ConnectionString.h"
#include "data/DatabaseError.h"

#include <QtTest/QTest>

using Pairs = QList<QPair<QString, QString>>;

class TestConnectionString : public QObject {
    Q_OBJECT

private slots:
    void build_data()
    {
        QTest::addColumn<QString>("ds");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "orcl" << "SCOTT" << "TIGER"
                               << "Data Source=orcl;User ID=SCOTT;Password=TIGER";
        QTest::newRow("empty") << "" << "" << "" << "Data Source=;User ID=;Password=";
        QTest::newRow("inner blank and specials stay plain")
            << "my db" << "a=b" << "x}y{z'" << "Data Source=my db;User ID=a=b;Password=x}y{z'";
        QTest::newRow("semicolon") << "orcl" << "SCOTT" << "a;b"
                                   << "Data Source=orcl;User ID=SCOTT;Password=\"a;b\"";
        QTest::newRow("leading double quote") << "orcl" << "SCOTT" << "\"pw"
                                              << "Data Source=orcl;User ID=SCOTT;Password=\"\"\"pw\"";
        QTest::newRow("leading single quote") << "orcl" << "SCOTT" << "'pw"
                                              << "Data Source=orcl;User ID=SCOTT;Password=\"'pw\"";
        QTest::newRow("blanks at the ends") << " orcl" << "SCOTT " << "pw"
                                            << "Data Source=\" orcl\";User ID=\"SCOTT \";Password=pw";
    }
    void build()
    {
        QFETCH(QString, ds);
        QFETCH(QString, uid);
        QFETCH(QString, pwd);
        QFETCH(QString, expected);
        const QString built = ConnectionString::Build(ds, uid, pwd);
        QCOMPARE(built, expected);
        // Whatever the values, they read back as the same three values.
        const Pairs expectedPairs{{"Data Source", ds}, {"User ID", uid}, {"Password", pwd}};
        QCOMPARE(ConnectionString::Parse(built), expectedPairs);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Pairs>("expected");
        QTest::newRow("blanks around keywords and values")
            << "  Data Source = orcl ;  user id=SCOTT"
            << Pairs{{"Data Source", "orcl"}, {"user id", "SCOTT"}};
        QTest::newRow("empty pairs and trailing semicolon")
            << ";;Password=x;;" << Pairs{{"Password", "x"}};
        QTest::newRow("double-quoted with doubled quote")
            << "Password=\"a;b\"\"c\"" << Pairs{{"Password", "a;b\"c"}};
        QTest::newRow("single-quoted keeps blanks") << "Password=' a; '" << Pairs{{"Password", " a; "}};
        QTest::newRow("other quote inside") << "Password=\"it's\"" << Pairs{{"Password", "it's"}};
        QTest::newRow("equals in value") << "Password=a=b" << Pairs{{"Password", "a=b"}};
        QTest::newRow("doubled equals in keyword") << "a==b=c" << Pairs{{"a=b", "c"}};
        QTest::newRow("empty value") << "Password=" << Pairs{{"Password", ""}};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(Pairs, expected);
        QCOMPARE(ConnectionString::Parse(text), expected);
    }

    // A malformed string is refused without the value in the message.
    void parseRefuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no equals") << "Data Source=x;SECRETVALUE";
        QTest::newRow("unclosed quote") << "Password=\"SECRETVALUE";
        QTest::newRow("text after quote") << "Password=\"a\"SECRETVALUE";
        QTest::newRow("no keyword") << "=SECRETVALUE";
    }
    void parseRefuses()
    {
        QFETCH(QString, text);
        try {
            ConnectionString::Parse(text);
            QFAIL("accepted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(!e.Message().contains(u"SECRETVALUE"), qPrintable(e.Message()));
            QVERIFY(e.Message().startsWith(u"接続文字列"));
        }
    }

    void toOdbc_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Data Source=orcl;User ID=SCOTT;Password=TIGER"
                               << "DSN=orcl;UID=SCOTT;PWD=TIGER";
        QTest::newRow("keywords in any case and order") << "password=p;USER ID=u;data source=d"
                                                        << "DSN=d;UID=u;PWD=p";
        // A value that could end or open an attribute is braced, '}' doubled: no value can add
        // an attribute of its own.
        QTest::newRow("semicolon") << ConnectionString::Build("d", "u", "a;DRIVER=x")
                                   << "DSN=d;UID=u;PWD={a;DRIVER=x}";
        QTest::newRow("braces") << ConnectionString::Build("d", "u", "}x{") << "DSN=d;UID=u;PWD={}}x{}";
        QTest::newRow("equals") << ConnectionString::Build("d", "u", "a=b") << "DSN=d;UID=u;PWD={a=b}";
        QTest::newRow("quote stays plain") << ConnectionString::Build("d", "u", "a\"b'")
                                           << "DSN=d;UID=u;PWD=a\"b'";
        QTest::newRow("blank at the start") << ConnectionString::Build("d", "u", " p")
                                            << "DSN=d;UID=u;PWD={ p}";
        // An empty data source name asks the driver manager for its default data source.
        QTest::newRow("empty values") << "Data Source=;User ID=;Password=" << "UID=;PWD=";
        QTest::newRow("last one wins") << "Password=a;Password=b" << "PWD=b";
    }
    void toOdbc()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ConnectionString::ToOdbc(text), expected);
    }

    void unknownKeywordIsNamed()
    {
        try {
            ConnectionString::ToOdbc("Data Source=d;Persist Security Info=SECRETVALUE");
            QFAIL("accepted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.Message().contains(u"\"Persist Security Info\""), qPrintable(e.Message()));
            QVERIFY(!e.Message().contains(u"SECRETVALUE"));
        }
    }

    void trimMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full stops and blanks") << "failed. . \n" << "failed";
        QTest::newRow("inner stops stay") << "a.b" << "a.b";
        QTest::newRow("Japanese") << "失敗しました。" << "失敗しました。";
        QTest::newRow("only stops") << "..." << "";
    }
    void trimMessage()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(EDatabaseError::TrimMessage(text), expected);
        QCOMPARE(EDatabaseError(text).Message(), expected);
        QCOMPARE(QString::fromUtf8(EDatabaseError(text).what()), expected);
    }
};

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
