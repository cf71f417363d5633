/*
 * Reads and writes profile files through TIniFile and compares both the values it returns and the
 * exact bytes it leaves on disk. Reading tests use fixed files from the data folder; writing tests
 * work on a Login.ini in a temporary folder of their own, so rows don't affect each other. After
 * most writes the value is read back, which ties the two sides together: what the reader strips,
 * the writer must guard. The last tests deal with the choice between UTF-8 and the code page
 * CP932, which rests on the file's bytes and can therefore be tipped by a save.
 */
#include "SettingsTest.h"

using namespace SettingsTest;

// Login.ini read and written through TIniFile: the profile format, its encodings, the values.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void readLimit_data();
    void readLimit();
    void writeGolden_data();
    void writeGolden();
    void newFile_data();
    void newFile();
    void storedValue_data();
    void storedValue();
    void invalidNames_data();
    void invalidNames();
    void valueReadBackExactly_data();
    void valueReadBackExactly();
    void encodingNotFlippedByAStrayByte_data();
    void encodingNotFlippedByAStrayByte();
    void utf8StaysUtf8WhenItsLastCharactersGo();
    void codePageKeptOrFileTurnedToUtf8_data();
    void codePageKeptOrFileTurnedToUtf8();
};

// A row that expects kDefault says the key must not be found. The marker differs from an empty
// text, so a missing key and an empty value can be told apart.
void TestIniFile::read_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // The same hand-written file in each line end and encoding.
    for (const char* variant : {"lf", "crlf", "cr", "utf8bom", "utf16le", "utf16be", "cp932"}) {
        // The expected texts are the same for all seven files, so a line end or an encoding that
        // is handled differently fails under its own name.
        const QString file = QStringLiteral("basic-%1.ini").arg(QLatin1String(variant));
        QTest::addRow("%s: blanks around =", variant) << file << "DBInfo"
                                                      << "DataBase"
                                                      << "ORACLEDB";
        QTest::addRow("%s: Japanese value", variant) << file << "DBInfo"
                                                     << "UserID"
                                                     << "スコット";
        QTest::addRow("%s: last key of section", variant) << file << "DBInfo"
                                                          << "Password"
                                                          << "tiger";
        QTest::addRow("%s: same key, other section", variant) << file << "Other"
                                                              << "Password"
                                                              << "unrelated";
        // The key exists in two other sections of the file; a search that ran past the end of
        // [General] would return one of their values.
        QTest::addRow("%s: key of another section", variant) << file << "General"
                                                             << "Password" << kDefault;
    }

    const QString mixed = QStringLiteral("mixed.ini");
    QTest::newRow("tabs and blanks around names and value") << mixed << "DBInfo"
                                                            << "DataBase"
                                                            << "ORACLEDB";
    QTest::newRow("names ignore case") << mixed << "dbINFO"
                                       << "DATABASE"
                                       << "ORACLEDB";
    // The blanks inside the quotes survive because blanks are trimmed around the quotes, before
    // these are taken off.
    QTest::newRow("comment skipped, double quotes keep blanks") << mixed << "DBInfo"
                                                                << "Password"
                                                                << "  spaced secret  ";
    QTest::newRow("single quotes") << mixed << "DBInfo"
                                   << "Single"
                                   << "quoted";
    // Quotes come off only as a pair of the same kind, so both characters stay here.
    QTest::newRow("mismatched quotes stay") << mixed << "DBInfo"
                                            << "Mismatched"
                                            << "\"abc'";
    // One quote has no partner and belongs to the value.
    QTest::newRow("lone quote stays") << mixed << "DBInfo"
                                      << "LoneQuote"
                                      << "\"abc";
    QTest::newRow("inner quotes stay") << mixed << "DBInfo"
                                       << "Inner"
                                       << "say \"hi\"";
    // The key ends at the first "="; the later ones, and the blanks around them, are part of the
    // value.
    QTest::newRow("first = splits") << mixed << "DBInfo"
                                    << "Equals"
                                    << "a=b = c";
    // The key is there with nothing after "=", so the empty text is returned and the default isn't
    // used.
    QTest::newRow("empty value is no default") << mixed << "DBInfo"
                                               << "Empty"
                                               << "";
    QTest::newRow("line without = is no key") << mixed << "DBInfo"
                                              << "NoEquals line" << kDefault;
    // The search stops at the first match, so a later line with the same key has no effect.
    QTest::newRow("first of duplicate keys") << mixed << "DBInfo"
                                             << "UserID"
                                             << "first";
    // Only ASCII blanks and tabs are trimmed; the U+3000 at the end of the value stays.
    QTest::newRow("ideographic space is no blank") << mixed << "DBInfo"
                                                   << "Japanese"
                                                   << "日本語の値　";
    // A line above the first header belongs to no section, not to the one that follows.
    QTest::newRow("key before any section") << mixed << "DBInfo"
                                            << "Stray" << kDefault;
    QTest::newRow("key of the next section") << mixed << "DBInfo"
                                             << "Key" << kDefault;
    QTest::newRow("next section") << mixed << "Other"
                                  << "Key"
                                  << "other";
    // A second [DBInfo] further down isn't merged with the first: a key found only there counts as
    // missing.
    QTest::newRow("duplicate section ignored") << mixed << "DBInfo"
                                               << "Extra" << kDefault;
    QTest::newRow("missing section") << mixed << "Nowhere"
                                     << "Key" << kDefault;
    // A second byte of a CP932 character can be '\\', '[' or ']'.
    QTest::newRow("CP932: second bytes that look like ASCII") << "cp932.ini"
                                                              << "DBInfo"
                                                              << "DataBase"
                                                              << "表示ソース";
    // In CP932 ゾ is 83 5D and ー is 81 5B, and 5D and 5B are "]" and "[" in ASCII. A search for the
    // header's end byte by byte would stop inside the first character.
    QTest::newRow("CP932: ']' as a second byte in a section name") << "cp932.ini"
                                                                   << "ゾーン"
                                                                   << "Key"
                                                                   << "～①ｶﾅ";
    QTest::newRow("empty file") << "empty.ini"
                                << "DBInfo"
                                << "DataBase" << kDefault;
    // Reading a file that doesn't exist is no error; it gives the default, like an empty file.
    QTest::newRow("missing file") << "missing.ini"
                                  << "DBInfo"
                                  << "DataBase" << kDefault;
}

void TestIniFile::read()
{
    QFETCH(QString, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // The object is made anew for each row and the files in the data folder are only read.
    QCOMPARE(TIniFile(dataFile(file)).ReadString(section, key, kDefault), expected);
}

// The limit is 2047 UTF-16 units, counted on the value after decoding and unquoting.
void TestIniFile::readLimit_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("2047 kept") << QString(2047, u'x') << QString(2047, u'x');
    QTest::newRow("2048 cut") << QString(2048, u'x') << QString(2047, u'x');
    // The emoji takes two units, 2046 + 2 = 2048. A cut at 2047 would keep half of the pair, so
    // the whole pair goes and 2046 remain.
    QTest::newRow("pair across the limit")
        << QString(2046, u'x') + QStringLiteral("😀") << QString(2046, u'x');
    // 2049 characters stand in the file. Cutting first would lose the closing quote and leave the
    // opening one in the value; with the quotes off, 2047 remain and nothing is cut.
    QTest::newRow("quotes taken off first")
        << "\"" + QString(2047, u'x') + "\"" << QString(2047, u'x');
}

void TestIniFile::readLimit()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    // Written as bytes and not through WriteString, so the reader is checked apart from the
    // writer.
    QVERIFY(writeBytes(path, "[DBInfo]\nDataBase=" + value.toUtf8() + "\n"));
    QCOMPARE(
        TIniFile(path).ReadString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"), kDefault),
        expected);
}

void TestIniFile::writeGolden_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString password = QStringLiteral("PassWord");
    const QString secret = QStringLiteral("NewSecret");
    for (const char* variant : {"lf", "crlf", "cr", "utf8bom", "utf16le", "utf16be", "cp932"})
        QTest::addRow("replace, %s", variant)
            << QStringLiteral("basic-%1").arg(QLatin1String(variant)) << password << secret;
    QTest::newRow("replace quoted value in first section") << "mixed" << password << secret;
    // A new key goes right after the section's last key, so comments that follow keep their place
    // at the end.
    QTest::newRow("insert after last key, before comment") << "insert-crlf" << password << secret;
    // The last line has no line end, so one must be added before the new key, or the two would run
    // together.
    QTest::newRow("insert after unterminated last line") << "insert-noeol" << password << secret;
    // With no key to follow, the new line goes below the header, with the CR line end the file
    // uses.
    QTest::newRow("insert into section without keys, CR")
        << "insert-emptysection-cr" << password << secret;
    // The section is missing and is added at the end. Both the line end that closes the last line
    // and the new text have to be in UTF-16.
    QTest::newRow("new section, UTF-16, unterminated")
        << "newsection-utf16le" << password << secret;
    // The value has a form in CP932, so the file stays in that code page.
    QTest::newRow("Japanese value written back in CP932") << "cp932"
                                                          << "UserID"
                                                          << "新しい名前～";
}

// Each source holds a hand-written file; its golden twin differs from it only in the line of the
// value written, under the names the dialog uses.
void TestIniFile::writeGolden()
{
    QFETCH(QString, source);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    // The write goes to a copy, so the source in the data folder stays as it is for other rows and
    // tests.
    QVERIFY(QFile::copy(dataFile(source + ".ini"), path));

    TIniFile ini(path);
    // Sections are matched without regard to case: written as DbInfo, read below as DBInfo. A
    // match by exact case would add a second section and miss the golden file.
    ini.WriteString(QStringLiteral("DbInfo"), key, value);

    // Compared as bytes, so line ends, marks, comments and spacing elsewhere in the file count
    // too.
    QCOMPARE(contents(path), contents(dataFile(source + ".golden")));
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), key, kDefault), value);
    // The listing includes hidden files, so a temporary file left from the save would be found.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Login.ini")});
}

void TestIniFile::newFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("no file") << false;
    QTest::newRow("empty file") << true;
}

void TestIniFile::newFile()
{
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    // An existing empty file has no line end or encoding to follow, so the result must be the same
    // as for a new one.
    if (exists)
        QVERIFY(writeBytes(path, {}));

    TIniFile ini(path);
    // The first write makes the section; the next two must find it again and add their keys in
    // order, although the last one spells it DbInfo.
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"),
                    QStringLiteral("ORACLEDB"));
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), QStringLiteral("スコット"));
    ini.WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), QStringLiteral("MAPLE"));

    // The defaults for a file with nothing to go by: LF line ends and UTF-8 without a mark.
    QCOMPARE(
        contents(path),
        QByteArray(
            "[DBInfo]\nDataBase=ORACLEDB\nUserID=\xE3\x82\xB9\xE3\x82\xB3\xE3\x83\x83\xE3\x83\x88\n"
            "PassWord=MAPLE\n"));
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("Password"), kDefault),
             QStringLiteral("MAPLE"));
    if (!exists) {
        // The mask can be read only by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the expected mode is 0666 & ~022 = 0644. An existing file has a mode of its
        // own and isn't checked.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(modeOf(path), 0666 & ~mask);
    }
}

// The writer adds double quotes only where the reader would otherwise strip something: blanks or
// tabs at the ends, or a matching pair of quotes around the value.
void TestIniFile::storedValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "tiger"
                           << "tiger";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("leading blank") << " tiger"
                                   << "\" tiger\"";
    QTest::newRow("trailing tab") << "tiger\t"
                                  << "\"tiger\t\"";
    QTest::newRow("blanks only") << "   "
                                 << "\"   \"";
    // The reader takes off one pair only, so the outer pair goes and the value's own pair stays.
    QTest::newRow("in double quotes") << "\"tiger\""
                                      << "\"\"tiger\"\"";
    QTest::newRow("in single quotes") << "'tiger'"
                                      << "\"'tiger'\"";
    // The value is a pair itself and needs another around it: four quotes in the file, two when
    // read.
    QTest::newRow("two quotes") << "\"\""
                                << "\"\"\"\"";
    // The reader leaves a quote without a partner alone, so nothing has to be added.
    QTest::newRow("lone quote") << "\"tiger"
                                << "\"tiger";
    QTest::newRow("mismatched quotes") << "'tiger\""
                                       << "'tiger\"";
    // Neither the "=" nor the quotes at the end need care: the line is split at its first "=", and
    // the value doesn't begin with a quote.
    QTest::newRow("equals and inner quotes") << "a=\"b\""
                                             << "a=\"b\"";
    // The line begins with "K=", so the bracket can't make it a header; the same goes for the
    // semicolon in the next row.
    QTest::newRow("looks like a section") << "[Other]"
                                          << "[Other]";
    QTest::newRow("looks like a comment") << ";x"
                                          << ";x";
    // U+3000 isn't trimmed on reading, so no quotes are needed.
    QTest::newRow("Japanese, ideographic spaces") << "　パスワード　"
                                                  << "　パスワード　";
}

// The value replaces an existing one and must read back exactly as given.
void TestIniFile::storedValue()
{
    QFETCH(QString, value);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    // The same key stands in a second section, so a write that missed the bounds of [S] would show
    // in the bytes.
    QVERIFY(writeBytes(path, "[S]\nK=old\n[T]\nK=other\n"));

    TIniFile ini(path);
    ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), value);

    QCOMPARE(contents(path), "[S]\nK=" + stored.toUtf8() + "\n[T]\nK=other\n");
    QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("K"), kDefault), value);
}

// Names the format can't hold. Unlike values they can't be quoted, so WriteString refuses them
// instead of storing something that reads differently.
void TestIniFile::invalidNames_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::newRow("empty section") << ""
                                   << "K";
    // The header "[A]B]" would end at the first "]" and name a section A.
    QTest::newRow("] in section") << "A]B"
                                  << "K";
    QTest::newRow("line break in section") << "A\nB"
                                           << "K";
    QTest::newRow("empty key") << "S"
                               << "";
    // The line "A=B=v" would be read as key A with the value "B=v".
    QTest::newRow("= in key") << "S"
                              << "A=B";
    // The whole line would be a comment and the value would be lost.
    QTest::newRow("key starting with ;") << "S"
                                         << ";K";
    QTest::newRow("key starting with [") << "S"
                                         << "[K";
    // Blanks around a key are trimmed on reading, so the file would hold K and not the name given.
    QTest::newRow("blank around key") << "S"
                                      << " K";
    // A line break would split the name and put a line starting with "[X]" into the file.
    QTest::newRow("line break in key") << "S"
                                       << "K\r\n[X]";
}

void TestIniFile::invalidNames()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             TIniFile(path).WriteString(section, key, QStringLiteral("v")));
    // The refusal must come before anything is made: neither Login.ini nor a temporary file may be
    // in the folder.
    QVERIFY(entries(dir.path()).isEmpty());
}

void TestIniFile::valueReadBackExactly_data()
{
    QTest::addColumn<QByteArray>("file");  // what the file holds before the save
    QTest::addColumn<QString>("value");
    const QByteArray utf8 = "[DBInfo]\nDataBase=x\n";
    // The bytes are テスト in CP932 and not valid UTF-8, which settles the file's encoding as the
    // code page.
    const QByteArray cp932 = "[DBInfo]\nDataBase=\x83\x65\x83\x58\x83\x67\n";
    // The size is given because the text holds zero bytes, at which a plain C string would end:
    // two bytes of mark and four characters of two bytes each. There is no [DBInfo] in it, so the
    // save has to add the section.
    const QByteArray utf16 = QByteArray("\xFF\xFE[\0D\0]\0\n\0", 10);
    // Each value begins with a character that trimming, decoding or parsing might take for
    // something else: a byte order mark, an invisible or wide space, a control character, a quote,
    // or a sign of the format.
    const QStringList values{QStringLiteral("\uFEFFfeff"),  QStringLiteral("\u200Bzero width"),
                             QStringLiteral("\u00A0nbsp"),  QStringLiteral("\u3000ideographic"),
                             QStringLiteral("\x01control"), QStringLiteral("\"quoted\""),
                             QStringLiteral("'x'"),         QStringLiteral(" blank "),
                             QStringLiteral(";semicolon"),  QStringLiteral("=equals"),
                             QStringLiteral("[bracket]"),   QStringLiteral("\"")};
    for (const QString& value : values) {
        // Percent-encoding keeps the row names in plain ASCII and makes the invisible characters
        // visible.
        QTest::addRow("UTF-8: %s", qPrintable(value.toUtf8().toPercentEncoding())) << utf8 << value;
        QTest::addRow("UTF-16: %s", qPrintable(value.toUtf8().toPercentEncoding()))
            << utf16 << value;
        // U+FEFF, U+200B and U+00A0 are left out for the code page, so nine of the twelve values
        // run there.
        if (!value.contains(QChar(0xFEFF)) && !value.contains(QChar(0x200B))
            && !value.contains(QChar(0xA0)))
            QTest::addRow("CP932: %s", qPrintable(value.toUtf8().toPercentEncoding()))
                << cp932 << value;
    }
}

// A value is stored and read back exactly, whatever its first character.
void TestIniFile::valueReadBackExactly()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, file));
    TIniFile ini(path);
    // UserID is in none of the three files, so the value is inserted, while storedValue covers
    // replacing one.
    ini.WriteString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), value);
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), kDefault), value);
}

void TestIniFile::encodingNotFlippedByAStrayByte_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");  // DataBase as read
    // The comment holds two foreign bytes, the value only one UTF-8 character, yet the file must
    // read as UTF-8. The same balance inside values goes to CP932, as the row "one past the tie"
    // further down shows.
    QTest::newRow("UTF-8, stray byte in a comment")
        << QByteArray("; copied from \x93\xFA\n[DBInfo]\nDataBase=\xE3\x83\x86\n")
        << QStringLiteral("テ");
    // ASCII reads the same in both encodings, so this row matters for the saves that follow the
    // first read.
    QTest::newRow("UTF-8, ASCII values, stray byte in a comment")
        << QByteArray("; \xFF\n[DBInfo]\nDataBase=abc\n") << QStringLiteral("abc");
    // Two valid characters, テ and ス, outweigh the single byte FF.
    QTest::newRow("UTF-8, one stray byte in another value")
        << QByteArray("[DBInfo]\nDataBase=\xE3\x83\x86\xE3\x82\xB9\nUserID=a\xFF\n")
        << QStringLiteral("テス");
    // 83 can't begin a UTF-8 character, so nothing here speaks for UTF-8.
    QTest::newRow("CP932 stays CP932")
        << QByteArray("[DBInfo]\nDataBase=\x83\x65\x83\x58\x83\x67\n") << QStringLiteral("テスト");
}

// One foreign byte does not decide the file's encoding, and reading never makes a file that
// can't be saved: the values read are saved again, and a value of the file's own encoding too.
void TestIniFile::encodingNotFlippedByAStrayByte()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, file));
    TIniFile ini(path);
    const QString section = QStringLiteral("DBInfo");
    QCOMPARE(ini.ReadString(section, QStringLiteral("DataBase"), kDefault), expected);
    // Writes back what was just read. Where UserID is missing it reads as empty and is added as a
    // new line at the end.
    for (const QString& key : {QStringLiteral("DataBase"), QStringLiteral("UserID")})
        ini.WriteString(section, key, ini.ReadString(section, key, QString()));
    // Only the old length is compared because of that added line. The stray byte must also survive
    // when the value holding it is saved unchanged.
    QCOMPARE(contents(path).first(file.size()), file);
    // The value has a form in UTF-8 and in CP932, so it can be stored whichever the file uses.
    // DataBase is read once more to show that the addition didn't tip the encoding.
    ini.WriteString(section, QStringLiteral("PassWord"), QStringLiteral("パス"));
    QCOMPARE(ini.ReadString(section, QStringLiteral("Password"), kDefault), QStringLiteral("パス"));
    QCOMPARE(ini.ReadString(section, QStringLiteral("DataBase"), kDefault), expected);
}

// Replacing the only non-ASCII characters of a UTF-8 file that also holds a stray byte would leave
// a file read as CP932: the save marks it as UTF-8 instead.
void TestIniFile::utf8StaysUtf8WhenItsLastCharactersGo()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    // Two valid characters against one foreign byte: read as UTF-8.
    QVERIFY(writeBytes(path, "[DBInfo]\nDataBase=\xE3\x83\x86\xE3\x82\xB9\nUserID=a\xFF\n"));
    TIniFile ini(path);
    const QString section = QStringLiteral("DBInfo");
    // Kept as read before the save; with the encoding tipped, the byte FF would come back as
    // another text.
    const QString userId = ini.ReadString(section, QStringLiteral("UserID"), kDefault);
    // Takes away both valid characters, so zero stand against one foreign byte.
    ini.WriteString(section, QStringLiteral("DataBase"), QStringLiteral("ascii"));
    QCOMPARE(ini.ReadString(section, QStringLiteral("UserID"), kDefault), userId);
    // With the mark at the front the bytes no longer have to be weighed. The rest of the line
    // shows that the value itself was written plainly.
    QVERIFY(contents(path).startsWith("\xEF\xBB\xBF[DBInfo]\nDataBase=ascii\n"));
    // CP932 has no é, so this can be stored only if the file now counts as UTF-8.
    ini.WriteString(section, QStringLiteral("PassWord"), QStringLiteral("é"));
    QCOMPARE(ini.ReadString(section, QStringLiteral("Password"), kDefault), QStringLiteral("é"));
}

// Without a mark, valid UTF-8 characters are weighed against foreign bytes, and a tie goes to
// UTF-8. C3 A9 is é in UTF-8 but the two half-width characters ﾃｩ in CP932, so with one FF beside
// it the file reads as UTF-8, with two as CP932.
void TestIniFile::codePageKeptOrFileTurnedToUtf8_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("value");  // saved as UserID
    QTest::addColumn<QByteArray>("saved");
    // False also for a file that was UTF-8 before the save, as in the row with the tie.
    QTest::addColumn<bool>("turned");  // saved as UTF-8 in place of the file's code page
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray test = "\x83\x65\x83\x58\x83\x67";  // テスト in CP932
    // Only the bytes of UserID differ between the two files; DataBase keeps its CP932 bytes and no
    // mark is added.
    QTest::newRow("CP932, a value it can hold: kept in CP932")
        << "[DBInfo]\r\nDataBase=" + test + "\r\nUserID=SCOTT\r\nPassWord=TIGER\r\n"
        << "スコット"
        << "[DBInfo]\r\nDataBase=" + test
               + "\r\nUserID=\x83\x58\x83\x52\x83\x62\x83\x67\r\n"
                 "PassWord=TIGER\r\n"
        << false;
    // CP932 has no é. Since one file can't mix encodings, DataBase is written anew in UTF-8 too,
    // with its text unchanged.
    QTest::newRow("CP932, a value it can't hold: the whole file in UTF-8")
        << "[DBInfo]\r\nDataBase=" + test + "\r\nUserID=SCOTT\r\nPassWord=TIGER\r\n"
        << "josé" << bom + "[DBInfo]\r\nDataBase=テスト\r\nUserID=jos\xC3\xA9\r\nPassWord=TIGER\r\n"
        << true;
    // The only CP932 characters are replaced. What remains is ASCII, which reads the same in both
    // encodings, so no mark is needed.
    QTest::newRow("CP932 left with ASCII only: plain, no mark")
        << "[DBInfo]\nUserID=" + test + "\nPassWord=TIGER\n"
        << "SCOTT" << QByteArray("[DBInfo]\nUserID=SCOTT\nPassWord=TIGER\n") << false;
    // é in UTF-8 (one valid character) against foreign bytes in the user ID.
    QTest::newRow("tie: read and saved as UTF-8")
        << QByteArray("[DBInfo]\nDataBase=\xC3\xA9\nUserID=\xFF\n") << "テ"
        << QByteArray("[DBInfo]\nDataBase=\xC3\xA9\nUserID=\xE3\x83\x86\n") << false;
    // Read as CP932; テ saved in CP932 (83 65) would leave one foreign byte against one valid
    // character, a file then read as UTF-8, and the user ID as U+FFFD and "e".
    QTest::newRow("one past the tie: CP932 that a save would tip into UTF-8")
        << QByteArray("[DBInfo]\nDataBase=\xC3\xA9\nUserID=\xFF\xFF\n") << "テ"
        << bom + "[DBInfo]\nDataBase=ﾃｩ\nUserID=テ\n"
        << true;
}

// A save keeps the file's code page where the file then reads back so; otherwise the whole file
// is saved as UTF-8 with its mark, every value as it read before.
void TestIniFile::codePageKeptOrFileTurnedToUtf8()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, value);
    QFETCH(QByteArray, saved);
    QFETCH(bool, turned);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, file));
    const QString section = QStringLiteral("DBInfo");
    // The keys that aren't written. Rows without a password line give kDefault for it before and
    // after.
    const QStringList keys{QStringLiteral("DataBase"), QStringLiteral("Password")};
    QStringList before;
    // Read before the save, since the bytes on disk may change their encoding afterwards.
    for (const QString& key : keys)
        before << TIniFile(path).ReadString(section, key, kDefault);

    TIniFile ini(path);
    ini.WriteString(section, QStringLiteral("UserID"), value);

    QCOMPARE(contents(path), saved);
    // Tells whether the write above changed the encoding, so it is asked of the object that wrote,
    // after the write.
    QCOMPARE(ini.TurnedToUtf8(), turned);
    // A new object has to work the encoding out from the file alone, as the next run of the
    // program would.
    const TIniFile again(path);
    QCOMPARE(again.ReadString(section, QStringLiteral("UserID"), kDefault), value);
    // The bytes may have been converted, but as text each neighbour must equal what was read
    // before the save.
    for (qsizetype i = 0; i < keys.size(); ++i)
        QCOMPARE(again.ReadString(section, keys[i], kDefault), before[i]);
}

// Runs on QCoreApplication, without a display; the .moc file after it completes the Q_OBJECT class
// declared in this source.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
