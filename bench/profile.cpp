// Times what the connection dialog does when it opens on a large Login.ini: the three reads of
// its show handler (the password unsealed), and one save, on a file of about --mb MiB (default 60)
// in CP932 or, with --utf8, UTF-8, whose section [DBInfo] comes last after many sections of
// Japanese names and values. Usage: profile [--mb N] [--utf8] [--runs N]
#include "settings/DataProtection.h"
#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

// Builds the file's text in memory, writes it to a temporary folder, then in each run times the
// reads followed by a save to the same file, so a later run reads what the run before it saved.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qsizetype megabytes = 60;
    bool utf8 = false;
    int runs = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // A value option that comes last, with nothing after it, fails this test and ends in the
        // usage message.
        if (args[i] == u"--mb" && i + 1 < args.size())
            megabytes = args[++i].toLongLong();
        else if (args[i] == u"--utf8")
            utf8 = true;
        else if (args[i] == u"--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else {
            std::fprintf(stderr, "usage: profile [--mb N] [--utf8] [--runs N]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    // Set before the first call to Protect(), so that whatever looks up its folder through this
    // variable lands in the temporary one.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString path = dir.filePath(QStringLiteral("Login.ini"));

    QStringEncoder encoder(utf8 ? "UTF-8" : "windows-31j");
    QByteArray text;
    text.reserve(megabytes << 20);
    // The size is tested only between whole sections, so the text ends slightly above the target:
    // 60 << 20 is 62,914,560 bytes.
    for (int section = 0; text.size() < (megabytes << 20); ++section) {
        QString lines = QStringLiteral("[設定%1]\r\n").arg(section);
        for (int key = 0; key < 100; ++key)
            lines += QStringLiteral("項目%1=値は日本語のテキスト%2\r\n").arg(key).arg(section);
        text += encoder(lines);
    }
    // The key is spelled PassWord here but read as Password below, so the check on values[2] also
    // relies on names matching regardless of case.
    text +=
        encoder(QStringLiteral("[DBInfo]\r\nDataBase=ＤＢ\r\nUserID=利用者\r\nPassWord=")
                + DataProtection::Protect(QStringLiteral("パスワード")) + QStringLiteral("\r\n"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    // Closing flushes QFile's buffer, which must happen before TIniFile opens the path by itself.
    file.close();

    std::vector<double> shows, saves;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const TIniFile ini(path);
        const QString section = QStringLiteral("DBInfo");
        const QString values[] = {ini.ReadString(section, QStringLiteral("DataBase"), QString()),
                                  ini.ReadString(section, QStringLiteral("UserID"), QString()),
                                  ini.ReadString(section, QStringLiteral("Password"), QString(),
                                                 DataProtection::Unprotect)};
        shows.push_back(double(timer.nsecsElapsed()) / 1e9);
        // Checked after the time is taken, so the comparison isn't measured; a wrong password
        // means the reads timed weren't the real work.
        if (values[2] != u"パスワード")
            return 1;
        timer.restart();
        // The run number makes each value differ from the stored one (利用者, then 利用者0, 利用者1), so
        // every save has a change to write.
        TIniFile(path).WriteString(QStringLiteral("DBInfo"), QStringLiteral("UserID"),
                                   QStringLiteral("利用者%1").arg(run));
        saves.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    // Sorted so that the middle element is the median: index 2 of 5 runs, or the upper of the two
    // middle ones for an even count.
    std::sort(shows.begin(), shows.end());
    std::sort(saves.begin(), saves.end());
    std::printf("%s, %.1f MiB: the dialog's three reads %.3f s, one save %.3f s (medians of %d)\n",
                utf8 ? "UTF-8" : "CP932", double(text.size()) / (1 << 20), shows[shows.size() / 2],
                saves[saves.size() / 2], runs);
    return 0;
}
