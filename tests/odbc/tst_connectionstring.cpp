// The connection-string grammar: building, reading, and the ODBC attribute string.
#include "odbc/driver/ConnectionString.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcDiagnostics.h"

#include <QRandomGenerator>
#include <QtTest/QTest>

#include <optional>

using Pairs = QList<QPair<QString, QString>>;
// A DriverKind travels through the table of forTheDriver_data() as a QVariant, so the meta-type
// system has to know it. Pairs needs no such line: Qt covers QList and QPair of known types by
// itself.
Q_DECLARE_METATYPE(ConnectionString::DriverKind)

namespace {

// Texts made of pieces of every class the grammars treat apart: letters and digits, blanks and
// control characters, '=', ';', braces, quotes, non-ASCII (a pair outside the BMP, an ideographic
// space), NUL, and runs of them; first the edges that broke values before, then random ones from
// a fixed seed, so that a failure comes back.
QStringList generatedValues()
{
    // Some pieces are already doubled ("==", "}}", "\"\""), because doubling is how both grammars
    // escape a character. Left to single pieces, such runs would turn up far less often.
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
    // These 19 fixed values take the indices 0 to 18, ahead of the 3000 random ones, which makes
    // 3019 in all. The callers pair values by index, so inserting one here changes which values
    // meet in a test.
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
    // One generator serves both the lengths and the pieces. Adding a piece or another draw
    // therefore changes the random values that follow, and a failure seen before may move to
    // another index or vanish.
    QRandomGenerator random(20261221);
    for (int i = 0; i < 3000; ++i) {
        QString value;
        // The length is drawn once, when the loop starts: bounded(9) gives 0 to 8 pieces. A draw
        // of 0 leaves the value empty, so empty and repeated values are normal in this list.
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
    // Pairs are kept in the order read, duplicates included. A value that broke out and formed a
    // second PWD would show up as an extra pair in the comparison. Empty text gives an empty list,
    // which is a success and not the failure value.
    Pairs pairs;
    qsizetype i = 0;
    while (i < text.size()) {
        // The key runs to the first '=' from i on. In "DSN=d;UID=u" the first round finds it at 3,
        // takes "DSN" and goes on at 4. Any later '=' belongs to the value.
        const qsizetype equals = text.indexOf(u'=', i);
        if (equals < 0)
            return std::nullopt;
        const QString key = text.sliced(i, equals - i);
        QString value;
        i = equals + 1;
        if (i < text.size() && text.at(i) == u'{') {
            // The loop has no end condition: it leaves at the closing brace, or fails when the
            // text runs out first. For "{a}}b}" it takes 'a', reads "}}" as one '}', takes 'b' and
            // stops at the last brace, giving "a}b".
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt;
                if (text.at(i) == u'}') {
                    // The bound is tested before looking ahead, since the closing brace may be the
                    // last character of the text. For a doubled brace i moves twice, here and in
                    // the loop header, so that the second '}' isn't taken for the end.
                    if (i + 1 < text.size() && text.at(i + 1) == u'}') {
                        value += u'}';
                        ++i;
                        continue;
                    }
                    // Steps over the closing brace, so that i rests on the ';' or at the end of
                    // the text, just where the plain branch leaves it. The separator check below
                    // relies on that.
                    ++i;
                    break;
                }
                value += text.at(i);
            }
        } else {
            // A plain value ends at the next ';' or with the text. With "UID=" at the very end i
            // equals the size, and the slice is empty but still valid.
            const qsizetype end = text.indexOf(u';', i);
            value = text.sliced(i, (end < 0 ? text.size() : end) - i);
            // Drivers trim blanks and control characters off plain values, and read '{' at the
            // start as a brace.
            const auto blank = [](QChar c) { return c.unicode() <= 0x20; };
            // Such a value would not reach a driver whole, so it counts as unreadable although it
            // could be sliced out. Blank means code 0x20 or below, so an ideographic space at an
            // end is accepted. A '}' anywhere in a plain value fails as well, since the standard
            // form puts it in braces.
            if ((!value.isEmpty() && (blank(value.front()) || blank(value.back())))
                || value.startsWith(u'{') || value.contains(u'}'))
                return std::nullopt;
            i += value.size();
        }
        pairs.append({key, value});
        // After a value comes either the end or a ';'. This catches text behind a closing brace,
        // as in "{a}b". One ';' at the very end is accepted and adds no pair.
        if (i < text.size()) {
            if (text.at(i) != u';')
                return std::nullopt;
            ++i;
        }
    }
    return pairs;
}

}  // namespace

// Tests the way of a connection string from three typed values to the text a driver gets, and back
// out of the driver's messages. Build() joins the values and Parse() splits them again;
// ToOdbcAttributes() turns the string into ODBC attributes and notes where the password stands,
// and Scrub() uses that place to blank it in a message. Tables of fixed cases pin the exact forms,
// while two tests run over the generated values. Qt Test pairs a slot with its table by name, so
// build() and build_data() must be renamed together.
class TestConnectionString : public QObject {
    Q_OBJECT

private slots:
    // The rows show when Build() quotes a value: for a ';' anywhere, for a quote or '=' at the
    // start, for a blank at either end. It uses double quotes and doubles those inside, so "pw
    // with a leading double quote becomes """pw". Inner blanks, braces and a later '=' need
    // nothing.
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
        QTest::newRow("inner blank and specials stay plain")
            << "my db"
            << "a=b"
            << "x}y{z'"
            << "Data Source=my db;User ID=a=b;Password=x}y{z'";
        QTest::newRow("semicolon") << "orcl"
                                   << "SCOTT"
                                   << "a;b"
                                   << "Data Source=orcl;User ID=SCOTT;Password=\"a;b\"";
        QTest::newRow("leading double quote")
            << "orcl"
            << "SCOTT"
            << "\"pw"
            << "Data Source=orcl;User ID=SCOTT;Password=\"\"\"pw\"";
        QTest::newRow("leading single quote") << "orcl"
                                              << "SCOTT"
                                              << "'pw"
                                              << "Data Source=orcl;User ID=SCOTT;Password=\"'pw\"";
        QTest::newRow("blanks at the ends")
            << " orcl"
            << "SCOTT "
            << "pw"
            << "Data Source=\" orcl\";User ID=\"SCOTT \";Password=pw";
        // A leading '=' has to be quoted because Parse() takes "==" in a keyword for one '='.
        // Unquoted, Password==secret=rest would read as the keyword "Password=secret" with the
        // value "rest".
        QTest::newRow("leading equals")
            << "=orcl"
            << "=SCOTT"
            << "=secret=rest"
            << "Data Source=\"=orcl\";User ID=\"=SCOTT\";Password=\"=secret=rest\"";
        // No quotes are needed here: the first single '=' has already ended the keyword, and
        // everything up to the ';' is value, further '=' included.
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
        QCOMPARE(ConnectionString::Parse(built), expectedPairs);
    }

    // Any three values come back from Parse(Build()) as they were, and reach the driver as the
    // same three attributes, each whole.
    void roundTripOverGeneratedValues()
    {
        const QStringList values = generatedValues();
        // The strides mix the values without trying all triples. For i = 0 they pick the indices
        // 0, 3 and 5, for i = 1 they pick 1, 10 and 18. As 7 and 13 share no factor with 3019,
        // each value stands once in each of the three places. A list whose size is a multiple of 7
        // or 13 would leave some out.
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QString& ds = values.at(i);
            const QString& uid = values.at((i * 7 + 3) % values.size());
            const QString& pwd = values.at((i * 13 + 5) % values.size());
            const QString built = ConnectionString::Build(ds, uid, pwd);
            const Pairs expected{{"Data Source", ds}, {"User ID", uid}, {"Password", pwd}};
            QCOMPARE(ConnectionString::Parse(built), expected);

            // Build() and Parse() carry a NUL like any other character, which the comparison above
            // has just checked; only the step to ODBC refuses it. There is no attribute string to
            // look at then, so the round ends here.
            if (ds.contains(QChar(0)) || uid.contains(QChar(0)) || pwd.contains(QChar(0))) {
                QVERIFY_THROWS_EXCEPTION(EDatabaseError, ConnectionString::ToOdbc(built));
                continue;
            }
            const ConnectionString::OdbcAttributes odbc = ConnectionString::ToOdbcAttributes(built);
            QCOMPARE(odbc.password, pwd);
            QCOMPARE(odbc.dataSource, ds);
            // The noted place covers the braced form, with its braces and doubled '}', not the
            // bare password. With an empty data source, user "u" and password "a}b", the text is
            // UID=u;PWD={a}}b}, the place begins at 10 and is 6 long.
            QCOMPARE(odbc.text.sliced(odbc.passwordBegin, odbc.passwordLength),
                     ConnectionString::Braced(pwd));
            // The order matters, since lists are compared: DSN, UID, PWD. An empty data source
            // name gives no DSN at all, while an empty user ID or password still gives its
            // attribute.
            Pairs attributes{{"UID", uid}, {"PWD", pwd}};
            if (!ds.isEmpty())
                attributes.prepend({"DSN", ds});
            const std::optional<Pairs> read = readOdbc(odbc.text);
            // Must stay ahead of the comparison: on failure it leaves the test, so an empty
            // optional is never dereferenced.
            QVERIFY2(read, qPrintable(odbc.text));
            QCOMPARE(*read, attributes);
        }
    }

    // A driver that echoes the attribute string in a message: the password's value, found by
    // its place, is the only thing taken out, whatever the user ID holds (a crafted "PWD='"
    // too); every other word stays, also the password's text where it is a word of the message.
    void messageOverGeneratedValues()
    {
        const QStringList values = generatedValues();
        // 400 generated values and 5 crafted ones make 405 user IDs, taken in turn. A crafted one
        // at index 400 comes up at i = 400, 805 and so on to 2830, so each of the five meets seven
        // different passwords, less those skipped for a NUL.
        QStringList users = values.mid(0, 400);
        users << "x;PWD='"
              << "PWD='"
              << "a;PWD={"
              << "PWD=\"x"
              << "Password='";
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QString& pwd = values.at(i);
            const QString& uid = users.at(i % users.size());
            if (pwd.contains(QChar(0)) || uid.contains(QChar(0)))
                continue;
            const ConnectionString::OdbcAttributes odbc = ConnectionString::ToOdbcAttributes(
                ConnectionString::Build("conntest_pg", uid, pwd));
            const OdbcDiagnostics::Secret secret{odbc.text, odbc.passwordBegin, odbc.passwordLength,
                                                 odbc.password};
            const QString before = QStringLiteral("[Driver]invalid string \"");
            // Repeats the bare password outside the attribute string. Scrub() has to leave it
            // there, so a plain search and replace of the password would fail this test.
            const QString after = QStringLiteral("\" for user \"SCOTT\" (%1) failed.\n").arg(pwd);
            QString echoed = odbc.text;
            // The expected text is cut by position and not by searching, because the user ID may
            // hold the same characters as the password's value.
            echoed.replace(odbc.passwordBegin, odbc.passwordLength, QStringLiteral("****"));
            QCOMPARE(OdbcDiagnostics::Scrub(before + odbc.text + after, secret),
                     before + echoed + after);
            // Cut short anywhere inside the value: nothing of it shows.
            const QString cut = odbc.text.first(odbc.passwordBegin + odbc.passwordLength / 2);
            QCOMPARE(OdbcDiagnostics::Scrub(before + cut, secret),
                     before + odbc.text.first(odbc.passwordBegin) + QStringLiteral("****"));
        }
    }

    void scrub_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::newRow("password as a word stays")
            << "FATAL:  password authentication failed for user \"SCOTT\""
            << "u"
            << "fail"
            << "FATAL:  password authentication failed for user \"SCOTT\"";
        QTest::newRow("password the user's name stays")
            << "Access denied for user 'SCOTT'@'localhost' (using password: YES)"
            << "SCOTT"
            << "SCOTT"
            << "Access denied for user 'SCOTT'@'localhost' (using password: YES)";
        QTest::newRow("echoed attribute string") << "bad: DSN=d;UID=u;PWD={tiger};X=1"
                                                 << "u"
                                                 << "tiger"
                                                 << "bad: DSN=d;UID=u;PWD=****;X=1";
        // A search for the first PWD= would start inside the user ID, and its quote would seem to
        // close at the one in se'cret. The user ID has to come through unchanged.
        QTest::newRow("crafted PWD=' in the user ID")
            << "bad: DSN=d;UID={x;PWD='};PWD={se'cret}; end"
            << "x;PWD='"
            << "se'cret"
            << "bad: DSN=d;UID={x;PWD='};PWD=****; end";
        QTest::newRow("the attribute alone, any case, as sent or typed")
            << "pwd=tiger and Password ={tiger}"
            << "u"
            << "tiger"
            << "pwd=**** and Password =****";
        // PWD stands first here, so the message doesn't hold the attribute string as built. The
        // value is found by its attribute name and matched in escaped form: {a;b}}c} stands for
        // a;b}c.
        QTest::newRow("braced, with ; and }}") << "PWD={a;b}}c};UID=u"
                                               << "u"
                                               << "a;b}c"
                                               << "PWD=****;UID=u";
        // The attribute name alone is not enough: its value must also be the password of this
        // connection.
        QTest::newRow("another password stays") << "PWD=other;UID=u"
                                                << "u"
                                                << "tiger"
                                                << "PWD=other;UID=u";
        QTest::newRow("part of a longer word stays") << "SPWD=tiger;Passwords=tiger"
                                                     << "u"
                                                     << "tiger"
                                                     << "SPWD=tiger;Passwords=tiger";
        QTest::newRow("empty password") << "DSN=d;UID=u;PWD={}"
                                        << "u"
                                        << ""
                                        << "DSN=d;UID=u;PWD=****";
    }
    void scrub()
    {
        QFETCH(QString, text);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        // The data source is always "d", so a row meant as an echo of the built string must
        // contain DSN=d and the user ID in the form ToOdbcAttributes() gives it.
        const ConnectionString::OdbcAttributes odbc =
            ConnectionString::ToOdbcAttributes(ConnectionString::Build("d", user, password));
        QCOMPARE(OdbcDiagnostics::Scrub(
                     text, {odbc.text, odbc.passwordBegin, odbc.passwordLength, odbc.password}),
                 expected);
    }

    void parse_data()
    {
        // Keywords come back as typed, "user id" included, and Parse() takes unknown ones such as
        // "a=b". Matching the case and refusing unknown keywords is left to ToOdbc().
        QTest::addColumn<QString>("text");
        QTest::addColumn<Pairs>("expected");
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
        // Each text breaks the grammar at a different point and has the marker word right there,
        // where a message quoting the faulty part would show it.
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
            static_cast<void>(ConnectionString::Parse(text));
            QFAIL("accepted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(!e.Message().contains(u"SECRETVALUE"), qPrintable(e.Message()));
            QVERIFY(e.Message().startsWith(u"接続文字列"));
        }
    }

    void toOdbc_data()
    {
        // The attributes come out as DSN, UID, PWD whatever the order typed. A keyword that is
        // absent gives no attribute, unlike one with an empty value, which for the user ID still
        // gives "UID=".
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Data Source=orcl;User ID=SCOTT;Password=TIGER"
                               << "DSN=orcl;UID=SCOTT;PWD={TIGER}";
        QTest::newRow("keywords in any case and order") << "password=p;USER ID=u;data source=d"
                                                        << "DSN=d;UID=u;PWD={p}";
        // The password always in braces, '}' doubled (psqlODBC URL-decodes a plain one); another
        // value that could end or open an attribute is braced too: no value can add an attribute
        // of its own.
        QTest::newRow("semicolon")
            << ConnectionString::Build("d", "u", "a;DRIVER=x") << "DSN=d;UID=u;PWD={a;DRIVER=x}";
        // Only '}' is doubled: }x{ becomes an opening brace, "}}", "x{" and a closing brace, so
        // {}}x{}.
        QTest::newRow("braces") << ConnectionString::Build("d", "u", "}x{")
                                << "DSN=d;UID=u;PWD={}}x{}";
        QTest::newRow("equals") << ConnectionString::Build("d", "u", "a=b")
                                << "DSN=d;UID=u;PWD={a=b}";
        QTest::newRow("plus and percent")
            << ConnectionString::Build("d", "a+b%41", "a+b%41") << "DSN=d;UID=a+b%41;PWD={a+b%41}";
        QTest::newRow("quote stays plain")
            << ConnectionString::Build("d", "u", "a\"b'") << "DSN=d;UID=u;PWD={a\"b'}";
        QTest::newRow("blank at the start")
            << ConnectionString::Build("d", "u", " p") << "DSN=d;UID=u;PWD={ p}";
        // An empty data source name asks the driver manager for its default data source.
        QTest::newRow("empty values") << "Data Source=;User ID=;Password="
                                      << "UID=;PWD={}";
        QTest::newRow("last one wins") << "Password=a;Password=b"
                                       << "PWD={b}";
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
            static_cast<void>(
                ConnectionString::ToOdbc("Data Source=d;Persist Security Info=SECRETVALUE"));
            QFAIL("accepted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.Message().contains(u"\"Persist Security Info\""), qPrintable(e.Message()));
            QVERIFY(!e.Message().contains(u"SECRETVALUE"));
        }
    }

    // Each value in the form the data source's driver reads as typed; values no form would bring
    // whole to that driver are refused, naming the data source, the driver and the keyword but
    // never the value.
    void forTheDriver_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ConnectionString::DriverKind>("kind");
        QTest::addColumn<QString>("expected");  // the message, or the attribute string
        using K = ConnectionString::DriverKind;
        // The places are the data source, the reason and the keyword. One arg() call fills all
        // three in a single pass, so a '%' in an inserted text is not taken for a place. The
        // driver's name "X" has to match what driverOf returns in forTheDriver().
        const QString refused =
            QStringLiteral("データソース \"%1\" のドライバ \"X\" は%2 \"%3\" の値は使用できません");
        const QString splits = QStringLiteral("括弧の中の \";\" でも値を区切るため、\";\" を含む");
        const QString trims = QStringLiteral("値の両端の空白を取り除くため、両端に空白のある");
        const QString psql = QStringLiteral(
            "ユーザIDを括弧で囲めず、\";\" を含む値や \"{\" で始まり \"}\" で閉じない値を読み違えるため、その形の");
        QTest::newRow("sqliteodbc: password with ;")
            << ConnectionString::Build("lite", "u", "x;Database=SECRETVALUE")
            << K::SplitsAtSemicolon << refused.arg("lite", splits, "Password");
        QTest::newRow("sqliteodbc: user ID with ;")
            << ConnectionString::Build("lite", "a;SECRETVALUE", "p") << K::SplitsAtSemicolon
            << refused.arg("lite", splits, "User ID");
        // With an empty name the driver is still looked up, and the message calls the data source
        // "Default".
        QTest::newRow("sqliteodbc: default data source")
            << ConnectionString::Build("", "u", "a;SECRETVALUE") << K::SplitsAtSemicolon
            << refused.arg("Default", splits, "Password");
        // Braces in the value are no obstacle for this driver kind: {a=b} has its '}' doubled and
        // is wrapped, which gives three closing braces in a row.
        QTest::newRow("sqliteodbc: no ;, braced as usual")
            << ConnectionString::Build("lite", "u", "{a=b}") << K::SplitsAtSemicolon
            << "DSN=lite;UID=u;PWD={{a=b}}}";
        QTest::newRow("standard: braces where needed")
            << ConnectionString::Build("pg", "a;b", "a;b") << K::Standard
            << "DSN=pg;UID={a;b};PWD={a;b}";
        // The standard form would brace this value for its '}' and its outer blanks. For this
        // driver kind the user ID must go bare, because braces would not be taken off.
        QTest::newRow("psqlODBC: user ID plain, whatever it holds but ;")
            << ConnectionString::Build("pg", " a=b}{+%41 ", "p") << K::PsqlOdbc
            << "DSN=pg;UID= a=b}{+%41 ;PWD={p}";
        // The value is itself one complete brace group: its inner '}' is doubled and the last
        // brace closes it. The ';' therefore doesn't end it, and it goes out exactly as typed.
        QTest::newRow("psqlODBC: user ID of one brace group, ; inside")
            << ConnectionString::Build("pg", "{a;b}}c}", "p") << K::PsqlOdbc
            << "DSN=pg;UID={a;b}}c};PWD={p}";
        QTest::newRow("psqlODBC: user ID with ;")
            << ConnectionString::Build("pg", "a;SECRETVALUE", "p") << K::PsqlOdbc
            << refused.arg("pg", psql, "User ID");
        QTest::newRow("psqlODBC: user ID opening a brace it does not close last")
            << ConnectionString::Build("pg", "{SECRET}VALUE", "p") << K::PsqlOdbc
            << refused.arg("pg", psql, "User ID");
        // This reason serves two driver kinds, PsqlOdbc and SplitsAtSemicolon. Both get the data
        // source name bare, so a ';' or a leading '{' has no form that works, while "pg=x}"
        // passes. MariaDb gets the name in braces instead.
        const QString name = QStringLiteral(
            "データソース名の括弧を名前の一部として読むため、\";\" を含む名前や \"{\" で始まる名前の");
        QTest::newRow("psqlODBC: data source name plain")
            << ConnectionString::Build("pg=x}", "u", "p") << K::PsqlOdbc
            << "DSN=pg=x};UID=u;PWD={p}";
        QTest::newRow("psqlODBC: data source name with ;")
            << ConnectionString::Build("pg;x", "u", "p") << K::PsqlOdbc
            << refused.arg("pg;x", name, "Data Source");
        QTest::newRow("psqlODBC: data source name opening a brace")
            << ConnectionString::Build("{pg}", "u", "p") << K::PsqlOdbc
            << refused.arg("{pg}", name, "Data Source");
        QTest::newRow("sqliteodbc: data source name plain")
            << ConnectionString::Build("lite=x", "u", "p") << K::SplitsAtSemicolon
            << "DSN=lite=x;UID=u;PWD={p}";
        QTest::newRow("sqliteodbc: data source name opening a brace")
            << ConnectionString::Build("{lite}", "u", "p") << K::SplitsAtSemicolon
            << refused.arg("{lite}", name, "Data Source");
        QTest::newRow("MariaDB: data source name braced")
            << ConnectionString::Build("my=x", "u", "p") << K::MariaDb
            << "DSN={my=x};UID=u;PWD={p}";
        QTest::newRow("psqlODBC: password with ; and blanks, braced")
            << ConnectionString::Build("pg", "u", " a;b ") << K::PsqlOdbc
            << "DSN=pg;UID=u;PWD={ a;b }";
        QTest::newRow("MariaDB: braces honoured") << ConnectionString::Build("my", "a}b", "a;b")
                                                  << K::MariaDb << "DSN=my;UID={a}}b};PWD={a;b}";
        // Braces don't help here, as this driver kind trims inside them too. The same blanks in a
        // password are fine for PsqlOdbc, as the row with " a;b " shows.
        QTest::newRow("MariaDB: blank at the end of the password")
            << ConnectionString::Build("my", "u", "SECRETVALUE ") << K::MariaDb
            << refused.arg("my", trims, "Password");
        QTest::newRow("MariaDB: tab at the start of the user ID")
            << ConnectionString::Build("my", "\tSECRETVALUE", "p") << K::MariaDb
            << refused.arg("my", trims, "User ID");
        // Refused for the Standard kind as well, with a message that names the keyword but neither
        // data source nor driver.
        QTest::newRow("NUL in a value")
            << ConnectionString::Build("pg", "u", QStringLiteral("SECRET") + QChar(0) + "VALUE")
            << K::Standard << "接続文字列のキーワード \"Password\" の値に NUL 文字があります";
    }
    void forTheDriver()
    {
        QFETCH(QString, text);
        QFETCH(ConnectionString::DriverKind, kind);
        QFETCH(QString, expected);
        QStringList asked;
        const auto driverOf = [&](const QString& dataSource) {
            asked << dataSource;
            return ConnectionString::Driver{QStringLiteral("X"), kind};
        };
        QString result;
        try {
            result = ConnectionString::ToOdbcAttributes(text, driverOf).text;
        } catch (const EDatabaseError& e) {
            result = e.Message();
            // The two halves are looked for separately, because some rows split the marker with a
            // brace or a NUL and the whole word would never match.
            QVERIFY2(!result.contains(u"SECRET") && !result.contains(u"VALUE"), qPrintable(result));
        }
        QCOMPARE(result, expected);
        // One look-up has to do for all the values of a string. None at all is fine too, when no
        // value depends on the driver.
        QVERIFY(asked.size() <= 1);
    }

    // Values every driver reads alike never cost a look-up of the driver.
    void driverNotAskedForPlainValues()
    {
        bool asked = false;
        // The two passwords differ only in the final ';', so that character alone decides about
        // the look-up. The default Driver returned must be of a kind that accepts a ';' in braces,
        // or this call would throw.
        const auto split = ConnectionString::ToOdbcAttributes(
            ConnectionString::Build("pg", "SCOTT", "a+b%41 {}=;"), [&](const QString&) {
                asked = true;
                return ConnectionString::Driver{};
            });
        Q_UNUSED(split);
        QVERIFY(asked);  // ';' in the password: sqliteodbc would split it
        // Without this reset the answer of the first call would carry over and fail the last
        // check.
        asked = false;
        const auto plain = ConnectionString::ToOdbcAttributes(
            ConnectionString::Build("pg", "SCOTT", "a+b%41 {}="), [&](const QString&) {
                asked = true;
                return ConnectionString::Driver{};
            });
        Q_UNUSED(plain);
        QVERIFY(!asked);
    }

    void trimMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Full stops and blanks are taken off the end in any mixture, not just one of each. Only
        // the ASCII full stop counts; the Japanese one stays, and a text of nothing but stops
        // becomes empty.
        QTest::newRow("full stops and blanks") << "failed. . \n"
                                               << "failed";
        QTest::newRow("inner stops stay") << "a.b"
                                          << "a.b";
        QTest::newRow("Japanese") << "失敗しました。"
                                  << "失敗しました。";
        QTest::newRow("only stops") << "..."
                                    << "";
    }
    void trimMessage()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The constructor has to trim just as the static function does, and what() has to give the
        // same text as UTF-8. The pointer from what() belongs to a temporary, so it is converted
        // within the same expression.
        QCOMPARE(EDatabaseError::TrimMessage(text), expected);
        QCOMPARE(EDatabaseError(text).Message(), expected);
        QCOMPARE(QString::fromUtf8(EDatabaseError(text).what()), expected);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include that follows
// is required because a class with Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
