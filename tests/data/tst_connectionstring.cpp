// The connection-string grammar: building, reading, and the ODBC attribute string.
#include "data/ConnectionString.h"
#include "data/DatabaseError.h"
#include "data/OdbcDiagnostics.h"

#include <QRandomGenerator>
#include <QtTest/QTest>

#include <optional>

using Pairs = QList<QPair<QString, QString>>;

namespace {

// Texts made of pieces of every class the grammars treat apart: letters and digits, blanks and
// control characters, '=', ';', braces, quotes, non-ASCII (a pair outside the BMP, an ideographic
// space), NUL, and runs of them; first the edges that broke values before, then random ones from
// a fixed seed, so that a failure comes back.
QStringList generatedValues()
{
    // One generated value chains up to eight of these, so a special character turns up first, last
    // and beside others. The doubled pieces make escaped forms more frequent than chance would.
    // NUL is made from a QChar because a plain literal would end there.
    static const QStringList pieces{
        "a",
        "Z",
        "9",
        " ",
        "\t",
        QString(QChar(1)),
        QString(QChar(0x1f)),
        QString(QChar(0x7f)),
        "=",
        "==",
        ";",
        "{",
        "}",
        "}}",
        "{}",
        "\"",
        "\"\"",
        "'",
        "ア",
        "😀",
        "　",
        QString(QChar(0)),
    };
    // These edges stay at the front of the list, so a failure on a simple value shows before the
    // same failure on a random one.
    QStringList values{"",
                       "=",
                       "==",
                       "=secret=rest",
                       "=Secret1",
                       "secret=",
                       "=x=",
                       ";",
                       "x;Database=other.db",
                       "{",
                       "}",
                       "{x}",
                       "\"",
                       "'",
                       "\"x\"",
                       " ",
                       " =x",
                       "x= ",
                       "= ;{}\"' "};
    QRandomGenerator random(20261221);
    for (int i = 0; i < 3000; ++i) {
        QString value;
        // The upper bound is exclusive: zero to eight pieces, so empty values also come up among
        // the random ones.
        for (int n = random.bounded(9); n > 0; --n)
            value += pieces.at(random.bounded(int(pieces.size())));
        values << value;
    }
    return values;
}

// The ODBC attribute string read by the usual grammar: "key=value" separated by ';', a value in
// braces with "}}" for '}'. Nothing, and a failure, when it does not read.
std::optional<Pairs> readOdbc(const QString& text)
{
    Pairs pairs;
    qsizetype i = 0;
    while (i < text.size()) {
        // The key takes everything up to the next '=', even a ';'. A value that spilled out of its
        // attribute therefore shows up as a wrong key or as no key: "PWD=a;b" gives PWD with "a",
        // then "b" has no '=' and the read fails.
        const qsizetype equals = text.indexOf(u'=', i);
        if (equals < 0)
            return std::nullopt;
        const QString key = text.sliced(i, equals - i);
        QString value;
        i = equals + 1;
        // The size is tested first because a string may end right after '=', as "PWD=" does; that
        // is an empty plain value and not a failure.
        if (i < text.size() && text.at(i) == u'{') {
            // The loop has no end condition of its own: it is left by the closing brace, or by the
            // return when the text runs out inside the braces.
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt;
                if (text.at(i) == u'}') {
                    // Two braces in a row stand for one and do not close the value. For "{}}x{}"
                    // the pair gives '}', then 'x' and '{' are taken as they are, and the last '}'
                    // has no partner and closes: the value is "}x{".
                    if (i + 1 < text.size() && text.at(i + 1) == u'}') {
                        value += u'}';
                        ++i;
                        continue;
                    }
                    // Steps over the closing brace, so that the separator check after both
                    // branches sees ';' or the end of the text.
                    ++i;
                    break;
                }
                value += text.at(i);
            }
        } else {
            // A plain value runs to the next ';', or to the end of the text when there is none.
            const qsizetype end = text.indexOf(u';', i);
            value = text.sliced(i, (end < 0 ? text.size() : end) - i);
            // Drivers trim blanks and control characters off plain values, and read '{' at the
            // start as a brace.
            const auto blank = [](QChar c) { return c.unicode() <= 0x20; };
            // The empty test guards front() and back(), which need at least one character. An
            // empty plain value passes.
            if ((!value.isEmpty() && (blank(value.front()) || blank(value.back())))
                || value.startsWith(u'{') || value.contains(u'}'))
                return std::nullopt;
            i += value.size();
        }
        pairs.append({key, value});
        // After a value only ';' or the end may follow, so "{a}b" does not read. One ';' at the
        // very end is accepted and adds no pair.
        if (i < text.size()) {
            if (text.at(i) != u';')
                return std::nullopt;
            ++i;
        }
    }
    return pairs;
}

}  // namespace

// Qt Test runs the private slots by name. A slot ending in _data fills a table, and the slot
// without that ending then runs once for each row, reading it with QFETCH. The column names and
// types in the two must agree, or the fetch aborts the test.
class TestConnectionString : public QObject {
    Q_OBJECT

private slots:
    // The expected column holds the exact text, so these rows fix the order of the keywords and
    // the least quoting, which a round trip alone would not notice.
    void build_data()
    {
        QTest::addColumn<QString>("ds");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "orcl"
                               << "SCOTT"
                               << "TIGER"
                               << "Data Source=orcl;User ID=SCOTT;Password=TIGER";
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "Data Source=;User ID=;Password=";
        // None of these characters is at the start of its value. An '=' after the one that ended
        // the keyword is plain text, and braces mean nothing in this grammar.
        QTest::newRow("inner blank and specials stay plain")
            << "my db"
            << "a=b"
            << "x}y{z'"
            << "Data Source=my db;User ID=a=b;Password=x}y{z'";
        // A bare ';' would end the pair, and "b" would be read as a new keyword.
        QTest::newRow("semicolon") << "orcl"
                                   << "SCOTT"
                                   << "a;b"
                                   << "Data Source=orcl;User ID=SCOTT;Password=\"a;b\"";
        // Of the three quotes in front, the first opens the value and the next two stand for the
        // one that was typed.
        QTest::newRow("leading double quote")
            << "orcl"
            << "SCOTT"
            << "\"pw"
            << "Data Source=orcl;User ID=SCOTT;Password=\"\"\"pw\"";
        // Parse takes a single quote at the start as an opening quote too. Wrapped in double
        // quotes it is ordinary text and is not doubled.
        QTest::newRow("leading single quote") << "orcl"
                                              << "SCOTT"
                                              << "'pw"
                                              << "Data Source=orcl;User ID=SCOTT;Password=\"'pw\"";
        // Parse trims blanks around plain values, so without quotes these would be lost.
        QTest::newRow("blanks at the ends")
            << " orcl"
            << "SCOTT "
            << "pw"
            << "Data Source=\" orcl\";User ID=\"SCOTT \";Password=pw";
        // Unquoted, "Password==secret" would put two '=' in a row after the keyword, which Parse
        // reads as an '=' belonging to the keyword.
        QTest::newRow("leading equals")
            << "=orcl"
            << "=SCOTT"
            << "=secret=rest"
            << "Data Source=\"=orcl\";User ID=\"=SCOTT\";Password=\"=secret=rest\"";
        QTest::newRow("trailing equals stays plain")
            << "orcl="
            << "SCOTT"
            << "secret="
            << "Data Source=orcl=;User ID=SCOTT;Password=secret=";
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
        // Pairs compare in order and with the keywords spelled as Build writes them, not just by
        // their values.
        QCOMPARE(ConnectionString::Parse(built), expectedPairs);
    }

    // Any three values come back from Parse(Build()) as they were, and reach the driver as the
    // same three attributes, each whole.
    void roundTripOverGeneratedValues()
    {
        const QStringList values = generatedValues();
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QString& ds = values.at(i);
            // The steps 7 and 13 share no factor with the 3019 values, so each value takes each of
            // the three places exactly once, in changing company. A change in the number of values
            // should keep it free of these factors.
            const QString& uid = values.at((i * 7 + 3) % values.size());
            const QString& pwd = values.at((i * 13 + 5) % values.size());
            const QString built = ConnectionString::Build(ds, uid, pwd);
            const Pairs expected{{"Data Source", ds}, {"User ID", uid}, {"Password", pwd}};
            QCOMPARE(ConnectionString::Parse(built), expected);

            // NUL survives Build and Parse, as the comparison above has shown, but cannot go into
            // an attribute string, so here the refusal is the expected result.
            if (ds.contains(QChar(0)) || uid.contains(QChar(0)) || pwd.contains(QChar(0))) {
                QVERIFY_THROWS_EXCEPTION(EDatabaseError, ConnectionString::ToOdbc(built));
                continue;
            }
            QString password;
            // The second argument receives the password as the user gave it, without the braces it
            // may have in the attribute string.
            const QString odbc = ConnectionString::ToOdbc(built, &password);
            QCOMPARE(password, pwd);
            // The list is ordered: DSN comes first when there is a data source name, and is left
            // out altogether when the name is empty, while UID and PWD stay even with empty
            // values.
            Pairs attributes{{"UID", uid}, {"PWD", pwd}};
            if (!ds.isEmpty())
                attributes.prepend({"DSN", ds});
            // The reader above shares no code with ToOdbc, so a mistake in the writer cannot be
            // undone by the same mistake in reading. The check below has to come before the
            // dereference, as it leaves the slot when nothing was read.
            const std::optional<Pairs> read = readOdbc(odbc);
            QVERIFY2(read, qPrintable(odbc));
            QCOMPARE(*read, attributes);
        }
    }

    // A driver that echoes the attribute string in a message: its password attribute is the only
    // thing taken out, every other word stays, also the password's text where it is a word of the
    // message and not an attribute.
    void messageOverGeneratedPasswords()
    {
        for (const QString& pwd : generatedValues()) {
            // ToOdbc throws for a value with NUL, so there would be no attribute string to echo.
            if (pwd.contains(QChar(0)))
                continue;
            const QString odbc =
                ConnectionString::ToOdbc(ConnectionString::Build("conntest_pg", "SCOTT", pwd));
            const QString before = QStringLiteral("[Driver]invalid string \"");
            // The password comes a second time here, in parentheses and without a keyword, and has
            // to survive. The quote right after the echo also shows whether the masking stops
            // where the value ends.
            const QString after = QStringLiteral("\" for user \"SCOTT\" (%1) failed.\n").arg(pwd);
            const QString expected =
                before + QStringLiteral("DSN=conntest_pg;UID=SCOTT;PWD=****") + after;
            // Both spellings of the password are passed, as typed and as OdbcValue writes it,
            // because the attribute may carry the second.
            QCOMPARE(OdbcDiagnostics::Scrub(before + odbc + after,
                                            {pwd, ConnectionString::OdbcValue(pwd)}),
                     expected);
        }
    }

    void scrub_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("expected");
        // Two traps in one text: "fail" is part of "failed", and the keyword "password" is there
        // but no '=' follows it.
        QTest::newRow("password as a word stays")
            << "FATAL:  password authentication failed for user \"SCOTT\""
            << "fail"
            << "FATAL:  password authentication failed for user \"SCOTT\"";
        // Here a colon follows the keyword, which does not make it an attribute either.
        QTest::newRow("password the user's name stays")
            << "Access denied for user 'SCOTT'@'localhost' (using password: YES)"
            << "SCOTT"
            << "Access denied for user 'SCOTT'@'localhost' (using password: YES)";
        QTest::newRow("echoed attribute") << "bad: DSN=d;UID=u;PWD=tiger;X=1"
                                          << "tiger"
                                          << "bad: DSN=d;UID=u;PWD=****;X=1";
        // The keyword keeps its case and the blank before '=' stays; just the value is replaced.
        QTest::newRow("keyword in any case, blanks before =") << "pwd=tiger and Password =tiger"
                                                              << "tiger"
                                                              << "pwd=**** and Password =****";
        // The ';' inside the braces does not end the value and "}}" does not close it, so the mask
        // covers everything from the first brace to the last.
        QTest::newRow("braced, with ; and }}") << "PWD={a;b}}c};UID=u"
                                               << "a;b}c"
                                               << "PWD=****;UID=u";
        // A plain value has no end mark of its own in running text. The password passed in tells
        // that "a b'c" belongs to it and " is wrong" does not.
        QTest::newRow("plain with inner blank and quote") << "PWD=a b'c is wrong"
                                                          << "a b'c"
                                                          << "PWD=**** is wrong";
        QTest::newRow("quoted") << "Password=\"x;y\" is wrong"
                                << "x;y"
                                << "Password=**** is wrong";
        // The value is masked because of its keyword, even though it is not the password that was
        // passed in.
        QTest::newRow("another password, plain") << "PWD=other;UID=u"
                                                 << "tiger"
                                                 << "PWD=****;UID=u";
        QTest::newRow("another password, braced") << "PWD={o;ther} x"
                                                  << "tiger"
                                                  << "PWD=**** x";
        // With no closing brace nothing tells where the value ends, so the rest of the text goes.
        QTest::newRow("unclosed brace runs to the end") << "PWD={tig"
                                                        << "tiger"
                                                        << "PWD=****";
        // The keyword has to be a whole word: a letter before it or after it makes it another
        // name.
        QTest::newRow("part of a longer word stays") << "SPWD=x;Passwords=y"
                                                     << "x"
                                                     << "SPWD=x;Passwords=y";
        QTest::newRow("keyword without =") << "PWD is missing"
                                           << "x"
                                           << "PWD is missing";
        // An empty password gets the same mask, so the result does not show that it was empty.
        QTest::newRow("empty value") << "PWD=;UID=u"
                                     << ""
                                     << "PWD=****;UID=u";
    }
    void scrub()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        QFETCH(QString, expected);
        QCOMPARE(OdbcDiagnostics::Scrub(text, {secret, ConnectionString::OdbcValue(secret)}),
                 expected);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Pairs>("expected");
        // Parse trims the keywords but keeps their spelling, here "user id". Matching them in any
        // case is left to ToOdbc.
        QTest::newRow("blanks around keywords and values")
            << "  Data Source = orcl ;  user id=SCOTT"
            << Pairs{{"Data Source", "orcl"}, {"user id", "SCOTT"}};
        QTest::newRow("empty pairs and trailing semicolon")
            << ";;Password=x;;" << Pairs{{"Password", "x"}};
        QTest::newRow("double-quoted with doubled quote")
            << "Password=\"a;b\"\"c\"" << Pairs{{"Password", "a;b\"c"}};
        QTest::newRow("single-quoted keeps blanks")
            << "Password=' a; '" << Pairs{{"Password", " a; "}};
        QTest::newRow("other quote inside") << "Password=\"it's\"" << Pairs{{"Password", "it's"}};
        QTest::newRow("equals in value") << "Password=a=b" << Pairs{{"Password", "a=b"}};
        // In a keyword "==" stands for one '=', and the first single '=' ends it: "a==b=c" gives
        // the keyword "a=b" and the value "c". This is why Build has to quote a value that starts
        // with '='.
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
        // In each row the marker stands where reading fails, which is where a message quoting the
        // text would show it.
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
            // By default QFAIL records the failure and returns, without throwing, so it does not
            // end up in the handler below.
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
        // The attributes come out in one fixed order, whatever the order of the keywords in the
        // text.
        QTest::newRow("keywords in any case and order") << "password=p;USER ID=u;data source=d"
                                                        << "DSN=d;UID=u;PWD=p";
        // A value that could end or open an attribute is braced, '}' doubled: no value can add
        // an attribute of its own.
        QTest::newRow("semicolon")
            << ConnectionString::Build("d", "u", "a;DRIVER=x") << "DSN=d;UID=u;PWD={a;DRIVER=x}";
        // The value "}x{" has its '}' doubled and its '{' left alone, with one brace added at each
        // end.
        QTest::newRow("braces") << ConnectionString::Build("d", "u", "}x{")
                                << "DSN=d;UID=u;PWD={}}x{}";
        QTest::newRow("equals") << ConnectionString::Build("d", "u", "a=b")
                                << "DSN=d;UID=u;PWD={a=b}";
        QTest::newRow("quote stays plain")
            << ConnectionString::Build("d", "u", "a\"b'") << "DSN=d;UID=u;PWD=a\"b'";
        QTest::newRow("blank at the start")
            << ConnectionString::Build("d", "u", " p") << "DSN=d;UID=u;PWD={ p}";
        // An empty data source name asks the driver manager for its default data source.
        QTest::newRow("empty values") << "Data Source=;User ID=;Password="
                                      << "UID=;PWD=";
        // The later value replaces the earlier one. Keywords missing from the text add nothing,
        // whereas an empty User ID in the row above still gives "UID=".
        QTest::newRow("last one wins") << "Password=a;Password=b"
                                       << "PWD=b";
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
            // The keyword is shown so that the user can find it; the value is not, as it may be a
            // secret.
            ConnectionString::ToOdbc("Data Source=d;Persist Security Info=SECRETVALUE");
            QFAIL("accepted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.Message().contains(u"\"Persist Security Info\""), qPrintable(e.Message()));
            QVERIFY(!e.Message().contains(u"SECRETVALUE"));
        }
    }

    // Values no form would bring whole to the data source's driver are refused, naming the
    // keyword and the driver but never the value; others go on as for any driver.
    void refusedForTheDriver_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("splitting");  // the driver that splits at ';', or none
        QTest::addColumn<QString>("expected");  // the message, or the attribute string
        // %1 is the data source and %2 the keyword as Build writes it. The comparison is with the
        // whole message, so a change of its wording has to be made here too.
        const QString refused = QStringLiteral(
            "データソース \"%1\" のドライバ \"SQLite3\" は括弧の中の \";\" でも値を区切るため、"
            "\";\" を含む \"%2\" の値は使用できません");
        QTest::newRow("password with ;")
            << ConnectionString::Build("lite", "u", "x;Database=SECRETVALUE") << "SQLite3"
            << refused.arg("lite", "Password");
        QTest::newRow("user ID with ;") << ConnectionString::Build("lite", "a;SECRETVALUE", "p")
                                        << "SQLite3" << refused.arg("lite", "User ID");
        // With no data source name the message speaks of "Default".
        QTest::newRow("default data source") << ConnectionString::Build("", "u", "a;SECRETVALUE")
                                             << "SQLite3" << refused.arg("Default", "Password");
        // The value itself has braces: its '}' is doubled and the outer pair added, which makes
        // three at the end. Without a ';' the splitting driver is no reason to refuse it.
        QTest::newRow("no ;: braced as usual")
            << ConnectionString::Build("lite", "u", "{a=b}") << "SQLite3"
            << "DSN=lite;UID=u;PWD={{a=b}}}";
        QTest::newRow("driver that honours braces")
            << ConnectionString::Build("pg", "u", "a;b") << ""
            << "DSN=pg;UID=u;PWD={a;b}";
        QTest::newRow("NUL in a value")
            << ConnectionString::Build("pg", "u", QStringLiteral("SECRET") + QChar(0) + "VALUE")
            << ""
            << "接続文字列のキーワード \"Password\" の値に NUL 文字があります";
    }
    void refusedForTheDriver()
    {
        QFETCH(QString, text);
        QFETCH(QString, splitting);
        QFETCH(QString, expected);
        QStringList asked;
        // Stands in for the lookup of a data source's driver: it answers with the row's driver for
        // any name and notes the question.
        const auto driverOf = [&](const QString& dataSource) {
            asked << dataSource;
            return splitting;
        };
        QString result;
        try {
            result = ConnectionString::ToOdbc(text, nullptr, driverOf);
        } catch (const EDatabaseError& e) {
            result = e.Message();
            // The two halves are looked for apart because the NUL row has a NUL between them, and
            // a search for the joined word would miss a leak there.
            QVERIFY2(!result.contains(u"SECRET") && !result.contains(u"VALUE"), qPrintable(result));
        }
        QCOMPARE(result, expected);
        // One conversion may ask for the driver once at most; not asking is fine too.
        QVERIFY(asked.size() <= 1);
    }

    void trimMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Stops, blanks and the line end alternate, so trimming each kind just once would leave
        // some behind.
        QTest::newRow("full stops and blanks") << "failed. . \n"
                                               << "failed";
        QTest::newRow("inner stops stay") << "a.b"
                                          << "a.b";
        // The ideographic full stop is not an ASCII '.', and stays.
        QTest::newRow("Japanese") << "失敗しました。"
                                  << "失敗しました。";
        QTest::newRow("only stops") << "..."
                                    << "";
    }
    void trimMessage()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(EDatabaseError::TrimMessage(text), expected);
        QCOMPARE(EDatabaseError(text).Message(), expected);
        // The temporary exception lives to the end of the full expression, so the pointer from
        // what() is still valid while fromUtf8 copies the text.
        QCOMPARE(QString::fromUtf8(EDatabaseError(text).what()), expected);
    }
};

// The tests need an event loop object but no window system. The class is declared in this source
// file, so the moc output has to be included below it.
QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
