// What decides how a connection is said to be protected besides the server's own answer: a
// setting found in the attribute string the driver was given, and whether the server the data
// source names is this machine.
#include "odbc/wrapper/ProtectionReader.h"

#include <QtTest/QTest>

// Checks two functions of ProtectionReader by tables of inputs and expected answers: one finds the
// value of a keyword in an attribute string, the other tells from a host name or address whether
// it means this machine. Each slot ending in _data lays down the rows, and Qt Test runs the slot
// of the same name without that ending once for each row. Both functions get their whole input as
// arguments, so no connection is opened here and no row depends on another.
class TestProtectionReader : public QObject {
    Q_OBJECT

private slots:
    void attributeValue_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << "DSN=pg;SSLmode=require;UID=S"
                               << "sslmode"
                               << "require" << true;
        QTest::newRow("last") << "DSN=pg;SSLmode=require"
                              << "SSLMODE"
                              << "require" << true;
        QTest::newRow("absent") << "DSN=pg;UID=S"
                                << "SSLmode"
                                << "" << false;
        QTest::newRow("empty value") << "DSN=pg;SSLmode=;UID=S"
                                     << "SSLmode"
                                     << "" << true;
        // A braced value may hold what would end or start an attribute elsewhere.
        QTest::newRow("inside braces is a value")
            << "DSN=pg;PWD={a;SSLmode=disable};SSLmode=verify-full"
            << "SSLmode"
            << "verify-full" << true;
        // Inside braces "}}" stands for one closing brace, so PWD's value runs on to the single
        // "}" and is "x};SSLVERIFY=0". A reader that stopped at the first brace would find the 0
        // before the 1.
        QTest::newRow("doubled brace") << "PWD={x}};SSLVERIFY=0};SSLVERIFY=1"
                                       << "SSLVERIFY"
                                       << "1" << true;
        QTest::newRow("braced") << "SSLCA={/a b;c.pem}"
                                << "SSLCA"
                                << "/a b;c.pem" << true;
        QTest::newRow("given twice, the last") << "CA=allow;CA=verify-ca"
                                               << "CA"
                                               << "verify-ca" << true;
        QTest::newRow("blanks round the keyword") << "DSN=pg; SSLmode =require"
                                                  << "SSLmode"
                                                  << "require" << true;
    }
    void attributeValue()
    {
        QFETCH(QString, attributes);
        QFETCH(QString, keyword);
        QFETCH(QString, value);
        QFETCH(bool, found);
        const QString got = ProtectionReader::AttributeValue(attributes, keyword);
        // A null string means the keyword is absent, an empty one that it is there without a
        // value. QString's comparison takes the two as equal, so the value check below can't tell
        // "absent" from "empty value" and this line has to.
        QCOMPARE(!got.isNull(), found);
        QCOMPARE(got, value);
    }

    void thisMachine_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("local");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("anywhere in 127/8") << "127.45.6.7" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("[::1]") << "[::1]" << true;
        QTest::newRow("IPv4 in IPv6") << "::ffff:127.0.0.1" << true;
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("LOCALHOST.") << "LOCALHOST." << true;
        QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
        QTest::newRow("private address") << "10.0.0.1" << false;
        QTest::newRow("IPv6 address") << "2001:db8::1" << false;
        QTest::newRow("::ffff:10.0.0.1") << "::ffff:10.0.0.1" << false;
        // Only what the name says: a name is not looked up.
        QTest::newRow("a name") << "db.example.com" << false;
        QTest::newRow("localhost as a part") << "localhost.example.com" << false;
    }
    void thisMachine()
    {
        QFETCH(QString, host);
        QFETCH(bool, local);
        QCOMPARE(ProtectionReader::IsThisMachine(host), local);
    }
};

QTEST_GUILESS_MAIN(TestProtectionReader)
#include "tst_protectionreader.moc"
