#include "SettingsTest.h"

using namespace SettingsTest;

// How Login.ini is saved (SettingsFile, TempFile): where it is replaced and where rewritten in
// place, links, leftovers, a full disk, saves racing each other.
class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void writeFails_data();
    void writeFails();
    void savesWhereAllowed_data();
    void savesWhereAllowed();
    void removesLeftovers();
    void followsSymlink();
    void linksKept_data();
    void linksKept();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void racingSavesStayWhole_data();
    void racingSavesStayWhole();
};

void TestSettingsFile::writeFails_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("value");
    QTest::newRow("read-only file") << Setup::ReadOnlyFile << "v";
    QTest::newRow("folder named Login.ini") << Setup::FolderNamedLoginIni << "v";
    QTest::newRow("missing folder") << Setup::MissingFolder << "v";
    QTest::newRow("read-only folder, no file yet") << Setup::ReadOnlyFolderNoFile << "v";
    QTest::newRow("unreadable file") << Setup::UnreadableFile << "v";
    QTest::newRow("LF in value") << Setup::PlainFile << "a\n[Other]\nKey=injected";
    QTest::newRow("CR LF in value") << Setup::PlainFile << "a\r\nb";
    QTest::newRow("CR in value") << Setup::PlainFile << "a\rb";
    // Neither may hang or fill the memory, when saving or when reading.
    QTest::newRow("FIFO") << Setup::Fifo << "v";
    QTest::newRow("link to /dev/zero") << Setup::LinkToDevice << "v";
    QTest::newRow("larger than 64 MiB") << Setup::TooLarge << "v";
}

// A failed write raises the one message, with the path, and leaves the file and its folder as
// they were: no half-written file, no temporary file left behind. What is not a plain file reads
// as a missing key.
void TestSettingsFile::writeFails()
{
    QFETCH(Setup, setup);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString folder =
        setup == Setup::MissingFolder ? dir.filePath(QStringLiteral("missing")) : dir.path();
    const QString path = folder + QStringLiteral("/Login.ini");
    const QByteArray original = contents(dataFile(QStringLiteral("basic-crlf.ini")));
    const QByteArray name = QFile::encodeName(path);
    switch (setup) {
    case Setup::FolderNamedLoginIni:
        QVERIFY(QDir().mkdir(path));
        break;
    case Setup::MissingFolder:
    case Setup::ReadOnlyFolderNoFile:
        break;
    case Setup::Fifo:
        QVERIFY(::mkfifo(name.constData(), 0644) == 0);
        break;
    case Setup::LinkToDevice:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case Setup::TooLarge:
        QVERIFY(writeBytes(path, original));
        QVERIFY(::truncate(name.constData(), (off_t(64) << 20) + 1) == 0);  // sparse: costs no disk
        break;
    default:
        QVERIFY(writeBytes(path, original));
    }
    const bool plainFile =
        setup != Setup::TooLarge && QFileInfo(path).isFile() && !QFileInfo(path).isSymLink();
    const mode_t mode = setup == Setup::ReadOnlyFile     ? 0444
                        : setup == Setup::UnreadableFile ? 0200
                                                         : 0644;
    if (plainFile)
        QVERIFY(chmodPath(path, mode));
    if (setup == Setup::ReadOnlyFolderNoFile)
        QVERIFY(chmodPath(folder, 0555));
    const QStringList before = entries(dir.path());
    const struct stat statusBefore = statOf(path);

    if (!plainFile)
        QCOMPARE(
            TIniFile(path).ReadString(QStringLiteral("DBInfo"), QStringLiteral("UserID"), kDefault),
            kDefault);
    const auto write = [&] {
        try {
            TIniFile(path).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"), value);
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    QString message;
    if (isRoot() && (setup == Setup::ReadOnlyFolderNoFile || setup == Setup::UnreadableFile)) {
        // Root reads and writes regardless of these modes: the write is an ordinary user's.
        QString error;
        QVERIFY2(TestUser::giveToOrdinaryUser(dir.path(), &error), qPrintable(error));
        QVERIFY2(TestUser::runAsOrdinaryUser(write, &message, &error), qPrintable(error));
    } else {
        message = write();
    }
    chmodPath(folder, 0700);

    QCOMPARE(message, path + QStringLiteral(" に書き込めません"));
    QCOMPARE(entries(dir.path()), before);
    const struct stat statusAfter = statOf(path);
    QCOMPARE(statusAfter.st_ino, statusBefore.st_ino);
    QCOMPARE(statusAfter.st_size, statusBefore.st_size);
    if (setup == Setup::FolderNamedLoginIni) {
        QVERIFY(entries(path).isEmpty());
    } else if (plainFile) {
        QCOMPARE(modeOf(path), mode);
        QVERIFY(chmodPath(path, 0600));
        QCOMPARE(contents(path), original);
    }
}

void TestSettingsFile::savesWhereAllowed_data()
{
    QTest::addColumn<Access>("access");
    QTest::addColumn<bool>("renamed");
    QTest::newRow("own file: replaced atomically") << Access::OwnFile << true;
    QTest::newRow("root saves another user's file: replaced, owner kept")
        << Access::OtherUsersFileAsRoot << true;
    QTest::newRow("read-only folder, writable file: rewritten") << Access::ReadOnlyFolder << false;
    QTest::newRow("another user's writable file: rewritten, owner kept")
        << Access::OtherUsersFile << false;
    QTest::newRow("sticky folder, another user's file: rewritten") << Access::StickyFolder << false;
}

// A file the user may write is saved wherever it lies, keeping its owner, group and mode: by
// renaming a new file over it where the folder allows that and the new file can take the old
// one's owner, otherwise in place.
void TestSettingsFile::savesWhereAllowed()
{
    QFETCH(Access, access);
    QFETCH(bool, renamed);
    const bool needsRoot = access == Access::OtherUsersFileAsRoot
                           || access == Access::OtherUsersFile || access == Access::StickyFolder;
    if (needsRoot && !isRoot())
        QSKIP("needs root to give the file to another user");

    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("basic-lf.ini")), path));
    // Saved as root, the file is nobody's; saved as nobody (or an ordinary user), it is root's.
    mode_t mode = 0640;
    mode_t folderMode = 0700;
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    switch (access) {
    case Access::OwnFile:
        break;
    case Access::OtherUsersFileAsRoot:
        owner = group = kNobody;
        break;
    case Access::ReadOnlyFolder:
        folderMode = 0555;
        if (isRoot())
            owner = group = kNobody;  // saved by nobody
        mode = 0644;
        break;
    case Access::OtherUsersFile:
        folderMode = 0777;
        mode = 0666;
        break;
    case Access::StickyFolder:
        folderMode = 01777;
        mode = 0666;
        break;
    }
    QVERIFY(chownPath(path, owner, group));
    QVERIFY(chmodPath(path, mode));
    QVERIFY(chmodPath(folder, folderMode));
    const ino_t inode = statOf(path).st_ino;

    {
        const bool asOther = access != Access::OwnFile && access != Access::OtherUsersFileAsRoot;
        std::optional<AsOtherUser> other;
        if (asOther)
            other.emplace();
        QVERIFY(!other || other->active());
        TIniFile(path).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"),
                                   QStringLiteral("NewSecret"));
    }
    chmodPath(folder, 0700);

    QCOMPARE(contents(path), contents(dataFile(QStringLiteral("basic-lf.golden"))));
    const struct stat st = statOf(path);
    QCOMPARE(st.st_mode & 07777, mode);
    QCOMPARE(st.st_uid, owner);
    QCOMPARE(st.st_gid, group);
    QCOMPARE(st.st_ino != inode, renamed);
    QCOMPARE(entries(folder), QStringList{QStringLiteral("Login.ini")});
}

// A save removes the temporary files that killed saves left, and only those: not one a save in
// progress holds, not another user's, not a name of another pattern.
void TestSettingsFile::removesLeftovers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("basic-lf.ini")), path));
    const QString stale1 = tempName("0123456789abcdef");
    const QString stale2 = tempName("fedcba9876543210");
    const QString held = tempName("00000000000000aa");
    const QString othersStale = tempName("00000000000000bb");
    const QString otherPattern = QStringLiteral(".Login.ini.notmine.tmp");
    const QString otherFile =
        tempName("00000000000000cc")
            .replace(QStringLiteral("Login.ini"), QStringLiteral("Other.ini"));
    for (const QString& name : {stale1, stale2, held, othersStale, otherPattern, otherFile})
        QVERIFY(writeBytes(dir.filePath(name), "[DBInfo]\nPassWord=half"));
    if (isRoot())
        QVERIFY(chownPath(dir.filePath(othersStale), kNobody, kNobody));
    QFile holder(dir.filePath(held));
    QVERIFY(holder.open(QIODevice::ReadOnly));
    QVERIFY(::flock(holder.handle(), LOCK_EX | LOCK_NB) == 0);

    TIniFile(path).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"),
                               QStringLiteral("NewSecret"));

    QStringList expected{QStringLiteral("Login.ini"), held, otherPattern, otherFile};
    if (isRoot())
        expected << othersStale;
    expected.sort();
    QStringList left = entries(dir.path());
    left.sort();
    QCOMPARE(left, expected);
    QCOMPARE(contents(path), contents(dataFile(QStringLiteral("basic-lf.golden"))));
}

void TestSettingsFile::followsSymlink()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString target = dir.filePath(QStringLiteral("real/Login.ini"));
    const QString link = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("basic-lf.ini")), target));
    QVERIFY(QFile::link(QStringLiteral("real/Login.ini"), link));

    TIniFile(link).WriteString(QStringLiteral("DbInfo"), QStringLiteral("PassWord"),
                               QStringLiteral("NewSecret"));

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(target), contents(dataFile(QStringLiteral("basic-lf.golden"))));
    QCOMPARE(entries(dir.filePath(QStringLiteral("real"))),
             QStringList{QStringLiteral("Login.ini")});
}

void TestSettingsFile::linksKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("hard link") << "hard";
    QTest::newRow("dangling symbolic link") << "dangling";
}

// A hard link stays a link to the same file; a dangling symbolic link gets its target made and
// stays a link.
void TestSettingsFile::linksKept()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("Login.ini"));
    const QString target = dir.filePath(QStringLiteral("elsewhere.ini"));
    if (kind == u"hard") {
        QVERIFY(writeBytes(target, "[DBInfo]\nDataBase=old\n"));
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData())
                == 0);
    } else {
        QVERIFY(QFile::link(QStringLiteral("elsewhere.ini"), link));
    }
    TIniFile(link).WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"),
                               QStringLiteral("new"));
    QCOMPARE(TIniFile(target).ReadString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"), {}),
             QStringLiteral("new"));
    if (kind == u"hard")
        QCOMPARE(statOf(link).st_ino, statOf(target).st_ino);
    else
        QVERIFY(QFileInfo(link).isSymLink());
}

namespace {

// Runs step in a child process with a mount namespace of its own in which folder is a tmpfs of
// the given size; the child's exit status is step's result (0: passed). A reason to skip when
// that can't be had.
QString inSmallFileSystem(const QString& folder, const char* size, const std::function<int()>& step,
                          int* status)
{
    if (!isRoot())
        return QStringLiteral("mounting a small file system needs root");
    const pid_t child = ::fork();
    if (child < 0)
        return QStringLiteral("fork failed");
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(100);
        const QByteArray options = QByteArray("size=") + size;
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData())
            != 0)
            ::_exit(100);
        ::_exit(step());
    }
    int raw = 0;
    ::waitpid(child, &raw, 0);
    if (!WIFEXITED(raw))
        return QStringLiteral("the child did not finish");
    if (WEXITSTATUS(raw) == 100)
        return QStringLiteral("no private mount namespace here (unshare or mount refused)");
    *status = WEXITSTATUS(raw);
    return QString();
}

}  // namespace

void TestSettingsFile::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("renamed into place") << false;
    QTest::newRow("rewritten in place (a hard link)") << true;
}

// A save on a full disk leaves the old file whole, every round, on either path.
void TestSettingsFile::fullDiskKeepsTheOldFile()
{
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    const QString folder = dir.path();
    int status = -1;
    const QString skip = inSmallFileSystem(
        folder, "256k",
        [&]() -> int {
            const QString path = folder + QStringLiteral("/Login.ini");
            QByteArray old = "[DBInfo]\nDataBase=db\nUserID=u\n[Other]\n";
            old += "Big=" + QByteArray(60000, 'x') + "\n";
            if (!writeBytes(path, old))
                return 1;
            if (inPlace
                && ::link(QFile::encodeName(path).constData(),
                          QFile::encodeName(folder + "/link.ini").constData())
                       != 0)
                return 2;
            // Fill the rest of the file system.
            QFile filler(folder + QStringLiteral("/filler"));
            if (!filler.open(QIODevice::WriteOnly))
                return 3;
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            for (int round = 0; round < 20; ++round) {
                try {
                    TIniFile(path).WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"),
                                               QString(20000 + round * 1000, u'n'));
                    return 4;  // it fitted: the test did not fill the disk
                } catch (const std::runtime_error&) {
                }
                if (contents(path) != old)
                    return 5;
            }
            // Once there is room again, the save goes through.
            QFile::remove(folder + QStringLiteral("/filler"));
            TIniFile(path).WriteString(QStringLiteral("DBInfo"), QStringLiteral("DataBase"),
                                       QStringLiteral("new"));
            return TIniFile(path)
                               .ReadString(QStringLiteral("Other"), QStringLiteral("Big"), {})
                               .size()
                           == 2047
                       ? 0
                       : 6;
        },
        &status);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QCOMPARE(status, 0);
}

void TestSettingsFile::racingSavesStayWhole_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("renamed into place") << false;
    QTest::newRow("rewritten in place (a hard link)") << true;
}

// Two processes saving at once, and one reading meanwhile, over many rounds: every read sees a
// whole file, and each key holds the last value its writer saved.
void TestSettingsFile::racingSavesStayWhole()
{
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Login.ini"));
    QVERIFY(writeBytes(path, "[DBInfo]\nA=start\nB=start\n"));
    if (inPlace)
        QVERIFY(::link(QFile::encodeName(path).constData(),
                       QFile::encodeName(dir.filePath("link.ini")).constData())
                == 0);
    constexpr int kRounds = 150;
    const auto valueOf = [](char key, int round) {
        // Lengths that go up and down, so the file grows and shrinks.
        return QString(1 + (round * 37) % 300, QLatin1Char(key)) + QString::number(round);
    };
    const auto run = [&](const std::function<int()>& work) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(work());
        return child;
    };
    std::vector<pid_t> children;
    for (const char key : {'A', 'B'}) {
        children.push_back(run([&, key]() -> int {
            for (int round = 0; round < kRounds; ++round) {
                try {
                    TIniFile(path).WriteString(QStringLiteral("DBInfo"), QString(QLatin1Char(key)),
                                               valueOf(key, round));
                } catch (const std::exception&) {
                    return 1;
                }
            }
            return 0;
        }));
    }
    children.push_back(run([&]() -> int {
        for (int round = 0; round < kRounds * 4; ++round) {
            // As the program reads: under the lock that in-place saves take.
            const auto file = SettingsFile::Read(path);
            const QByteArray bytes = file ? file->bytes : QByteArray();
            if (!bytes.startsWith("[DBInfo]\n") || !bytes.endsWith('\n') || bytes.contains('\0')
                || bytes.count('\n') != 3)
                return 2;
            for (const QString& key : {QStringLiteral("A"), QStringLiteral("B")}) {
                const QString value = TIniFile(path).ReadString(QStringLiteral("DBInfo"), key, {});
                if (value != u"start" && !value.startsWith(key))
                    return 3;
            }
        }
        return 0;
    }));
    for (const pid_t child : children) {
        int raw = 0;
        QCOMPARE(::waitpid(child, &raw, 0), child);
        QVERIFY(WIFEXITED(raw));
        QCOMPARE(WEXITSTATUS(raw), 0);
    }
    TIniFile ini(path);
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("A"), {}),
             valueOf('A', kRounds - 1));
    QCOMPARE(ini.ReadString(QStringLiteral("DBInfo"), QStringLiteral("B"), {}),
             valueOf('B', kRounds - 1));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
