// While the driver makes a command wait (a lock another connection holds, a server that never
// answers), the window goes on repainting, shows its command buttons disabled and says in the
// status line that Escape stops the command, drops what the user does (the close box asks
// whether to stop and close), and Escape ends the command with the report; the program works
// afterwards.
#include <QAbstractButton>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ModalDriver.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "controls/LabeledEdit.h"
#include "controls/RunningCommand.h"
#include "controls/StatusLine.h"
#include "controls/grid/DBGrid.h"
#include "controls/grid/DataSource.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"

using TestDb::Kind;

namespace {

// Drives a command's wait from the window's thread: at every tick it asks the main window for a
// repaint and counts the repaints that came since the last tick; on the ticks given it notes what
// the window shows, posts a click on DisConnect, a close of the window and, last, Escape.
class WaitProbe : public QObject {
public:
    static constexpr int TickMs = 100;
    static constexpr int EscapeTick = 8;

    explicit WaitProbe(TForm1* form) : form_(form)
    {
        form_->installEventFilter(this);
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(TickMs);
    }
    ~WaitProbe() override { form_->removeEventFilter(this); }

    int ticks = 0;
    // Ticks after which the repaint asked for at the tick before had not come.
    int missedPaints = 0;
    bool escapeSent = false;
    // What the window showed at the second tick: whether a command button was enabled, and the
    // status line.
    bool aButtonEnabled = true;
    QString status;
    // Runs at each tick while the command waits, before Escape.
    std::function<void()> during;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == form_ && event->type() == QEvent::Paint)
            painted_ = true;
        return false;
    }

private:
    void Tick()
    {
        if (escapeSent)
            return;
        ++ticks;
        if (ticks > 1 && !painted_)
            ++missedPaints;
        painted_ = false;
        form_->update();
        if (ticks == 2) {
            aButtonEnabled = form_->Button1->isEnabled() || form_->Button2->isEnabled()
                             || form_->Button3->isEnabled();
            status = form_->StatusLine1->FullText();
            QPushButton* button = form_->Button3;
            const QPointF at = QRectF(button->rect()).center();
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(button,
                                            new QMouseEvent(type, at, button->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton, {}));
            QCoreApplication::postEvent(form_, new QCloseEvent);
        }
        if (during)
            during();
        if (ticks == EscapeTick) {
            escapeSent = true;
            QCoreApplication::postEvent(form_->DBGrid1,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
        }
    }

    TForm1* form_;
    QTimer timer_;
    bool painted_ = false;
};

// A port on 127.0.0.1 where the kernel completes every connection and nobody ever reads or
// writes: a server that accepts and never answers.
class SilentListener {
public:
    SilentListener() : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0
            || listen(fd_, 16) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Records the text of every cell the grid draws.
class CellTexts : public QProxyStyle {
public:
    CellTexts() : QProxyStyle(QStringLiteral("Fusion")) {}
    QStringList drawn;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_ItemViewItem)
            if (const auto* cell = qstyleoption_cast<const QStyleOptionViewItem*>(option))
                const_cast<CellTexts*>(this)->drawn << cell->text;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// A data source on the suite's SQLite database that reads a result row by row as it is asked
// for (StepAPI), as the demo's does, instead of whole at the execute.
const QString kSteppedSqlite = QStringLiteral("conntest_sqlite_stepped");

QString SilentDsn(Kind kind)
{
    return kind == Kind::PostgreSQL ? QStringLiteral("conntest_pg_silent")
                                    : QStringLiteral("conntest_mariadb_silent");
}

}  // namespace

class TestCommandWait : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void escapeEndsAQueryWaitingForALock_data();
    void escapeEndsAQueryWaitingForALock();
    void escapeEndsAWriteWaitingForARowLock_data();
    void escapeEndsAWriteWaitingForARowLock();
    void escapeGivesUpAConnectionThatNeverAnswers_data();
    void escapeGivesUpAConnectionThatNeverAnswers();
    void closeBoxAnsweredYesStopsTheCommandAndCloses();
    void firstRowsShowWhileTheRestIsRead();
    void firstRowsArePaintedEarlyInALargeFetch_data();
    void firstRowsArePaintedEarlyInALargeFetch();

private:
    void Connect(const QString& dataSource, const QString& user = QStringLiteral("SCOTT"));
    void AddKinds(bool withSqlite);
    // The window is usable: no report waits, SQL Test shows EMP's fourteen rows and Japanese row.
    void CheckUsable(Kind kind);
    void CheckWaitWasAlive(const WaitProbe& probe, const QString& report);

    QTemporaryDir odbcIni_;
    SilentListener silent_;
    TForm1* form_ = nullptr;
    ModalDriver* driver_ = nullptr;
};

void TestCommandWait::initTestCase()
{
    // Data sources that name a listener which takes the connection and never says a word; set
    // before the first call of the driver manager, which reads the file named then.
    QVERIFY(odbcIni_.isValid());
    QVERIFY(silent_.Port() > 0);
    const QString given = qEnvironmentVariable("ODBCINI");
    QByteArray text;
    if (!given.isEmpty()) {
        QFile file(given);
        QVERIFY(file.open(QIODevice::ReadOnly));
        text = file.readAll();
    }
    const QByteArray port = QByteArray::number(silent_.Port());
    const QRegularExpression sqliteFile(
        QStringLiteral(R"(\[conntest_sqlite\][^\[]*Database\s*=\s*(\S+))"));
    if (const auto found = sqliteFile.match(QString::fromUtf8(text)); found.hasMatch())
        text += "\n[" + kSteppedSqlite.toUtf8() + "]\nDriver = SQLite3\nDatabase = "
                + found.captured(1).toUtf8() + "\nNoCreat = 1\nStepAPI = 1\n";
    text += "\n[conntest_pg_silent]\nDriver = PostgreSQL Unicode\nServername = 127.0.0.1\nPort = "
            + port
            + "\nDatabase = conntest\n\n[conntest_mariadb_silent]\nDriver = MariaDB\n"
              "SERVER = 127.0.0.1\nPORT = "
            + port + "\nDATABASE = conntest\n";
    const QString path = odbcIni_.filePath(QStringLiteral("odbc.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    qputenv("ODBCINI", QFile::encodeName(path));
}

void TestCommandWait::init()
{
    TestFiles::removeAll(TForm2::SettingsFilePath());
    driver_ = new ModalDriver;
    form_ = new TForm1;
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_));
}

void TestCommandWait::cleanup()
{
    delete form_;
    form_ = nullptr;
    delete driver_;
    driver_ = nullptr;
    TestFiles::removeAll(TForm2::SettingsFilePath());
}

void TestCommandWait::AddKinds(bool withSqlite)
{
    QTest::addColumn<Kind>("kind");
    if (withSqlite)
        QTest::newRow("sqlite") << Kind::SQLite;
    QTest::newRow("postgresql") << Kind::PostgreSQL;
    QTest::newRow("mariadb") << Kind::MariaDB;
}

void TestCommandWait::Connect(const QString& dataSource, const QString& user)
{
    driver_->expect([=](QWidget* window) {
        auto* dialog = qobject_cast<TForm2*>(window);
        QVERIFY(dialog);
        dialog->LabeledEdit1->setText(dataSource);
        dialog->LabeledEdit2->setText(user);
        dialog->LabeledEdit3->setText(QStringLiteral("MAPLE"));
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(driver_->pending(), 0);
}

void TestCommandWait::CheckWaitWasAlive(const WaitProbe& probe, const QString& report)
{
    QVERIFY(probe.escapeSent);
    // Every tick's repaint came before the next tick.
    QCOMPARE(probe.missedPaints, 0);
    QVERIFY(!probe.aButtonEnabled);
    QVERIFY2(probe.status.endsWith(QStringLiteral("\nEsc で中止")), qPrintable(probe.status));
    QVERIFY2(probe.status.startsWith(u"接続中 ") || probe.status.startsWith(u"実行中 "),
             qPrintable(probe.status));
    // The close asked, and was answered with its default, no.
    QCOMPARE(driver_->reports.size(), 2);
    QCOMPARE(driver_->reports.first().text, RunningCommand::CloseQuestion());
    QCOMPARE(driver_->reports.first().icon, QMessageBox::Question);
    QCOMPARE(driver_->reports.last().text, report);
    QCOMPARE(driver_->reports.last().icon, QMessageBox::Critical);
    driver_->reports.clear();
    // Nothing clicked meanwhile ran, then or afterwards.
    QCoreApplication::processEvents();
    QVERIFY(form_->isVisible());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestCommandWait::CheckUsable(Kind kind)
{
    if (!form_->ADOConnection1->Connected())
        Connect(TestDb::dsn(kind));
    QVERIFY(form_->ADOConnection1->Connected());
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY2(driver_->reports.isEmpty(),
             qPrintable(driver_->reports.isEmpty() ? QString() : driver_->reports.first().text));
    QVERIFY(form_->ADOQuery1->Active());
    QCOMPARE(form_->DBGrid1->model()->rowCount(), 15);
    // The buttons and the status line are back as they were, with what SQL Test read.
    QVERIFY(form_->Button1->isEnabled() && form_->Button3->isEnabled());
    const QString status = form_->StatusLine1->FullText();
    QVERIFY2(status.startsWith(TestDb::dsn(kind) + QStringLiteral(" / SCOTT\n15 行 / ")),
             qPrintable(status));
}

void TestCommandWait::escapeEndsAQueryWaitingForALock_data()
{
    AddKinds(true);
}

void TestCommandWait::escapeEndsAQueryWaitingForALock()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    TestDb::resetEmp(kind);
    Connect(TestDb::dsn(kind));
    QVERIFY(form_->ADOConnection1->Connected());
    QSignalSpy disconnects(form_->ADOConnection1, &TADOConnection::AfterDisconnect);
    {
        // Another session keeps every reader of EMP out.
        TestDb::Direct holder(kind);
        switch (kind) {
        case Kind::SQLite:
            holder.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            holder.exec(QStringLiteral("UPDATE EMP SET SAL = SAL"));
            break;
        case Kind::PostgreSQL:
            holder.exec(QStringLiteral("BEGIN"));
            holder.exec(QStringLiteral("LOCK TABLE EMP IN ACCESS EXCLUSIVE MODE"));
            break;
        case Kind::MariaDB:
            holder.exec(QStringLiteral("LOCK TABLES EMP WRITE"));
            break;
        }
        WaitProbe probe(form_);
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        CheckWaitWasAlive(probe, QStringLiteral("行の取得を中止しました."));
        QCOMPARE(probe.ticks, WaitProbe::EscapeTick);
        QVERIFY(!form_->ADOQuery1->Active());
        QCOMPARE(disconnects.size(), 0);
        holder.exec(kind == Kind::MariaDB ? QStringLiteral("UNLOCK TABLES")
                                          : QStringLiteral("ROLLBACK"));
    }
    CheckUsable(kind);
}

void TestCommandWait::escapeEndsAWriteWaitingForARowLock_data()
{
    AddKinds(true);
    // SQLite: the other session only reads, so the write is made and its commit waits.
    QTest::newRow("sqlite, commit waits for a reader") << Kind::SQLite;
}

void TestCommandWait::escapeEndsAWriteWaitingForARowLock()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    TestDb::resetEmp(kind);
    Connect(TestDb::dsn(kind));
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY(form_->ADOQuery1->Active());
    QVERIFY(driver_->reports.isEmpty());
    TDBGrid* grid = form_->DBGrid1;
    QAbstractItemModel* model = grid->model();
    int ename = -1;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal).toString().compare(u"ENAME", Qt::CaseInsensitive)
            == 0)
            ename = c;
    }
    QVERIFY(ename >= 0);
    {
        TestDb::Direct holder(kind);
        switch (kind) {
        case Kind::SQLite:
            if (QByteArray(QTest::currentDataTag()).contains("reader")) {
                holder.exec(QStringLiteral("BEGIN"));
                holder.exec(QStringLiteral("SELECT COUNT(*) FROM EMP"));
                break;
            }
            holder.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            holder.exec(QStringLiteral("UPDATE EMP SET SAL = SAL"));
            break;
        case Kind::PostgreSQL:
            holder.exec(QStringLiteral("BEGIN"));
            holder.exec(QStringLiteral("SELECT * FROM EMP FOR UPDATE"));
            break;
        case Kind::MariaDB:
            holder.exec(QStringLiteral("START TRANSACTION"));
            holder.exec(QStringLiteral("SELECT * FROM EMP FOR UPDATE"));
            break;
        }
        grid->setFocus();
        grid->setCurrentIndex(model->index(0, ename));
        QTest::keyClicks(grid, QStringLiteral("W"));
        QTest::keyClick(grid->focusWidget(), Qt::Key_Return);
        WaitProbe probe(form_);
        // Moving off the changed row writes it, and the write waits for the other session.
        QTest::keyClick(grid, Qt::Key_Down);
        CheckWaitWasAlive(probe, QStringLiteral("レコードの書き込みを中止しました."));
        // The record keeps what was typed, still in edit.
        QVERIFY(form_->DataSource1->Editing());
        QCOMPARE(model->data(model->index(0, ename)).toString(), QStringLiteral("W"));
        holder.exec(QStringLiteral("ROLLBACK"));
    }
    // Nothing of the cancelled write was kept, not even by a commit given up on.
    QCOMPARE(
        TestDb::Direct(kind).scalar(QStringLiteral("SELECT COUNT(*) FROM EMP WHERE ENAME = 'W'")),
        QStringLiteral("0"));
    // The write goes through once the other session is done.
    QTest::keyClick(grid, Qt::Key_Down);
    QVERIFY2(driver_->reports.isEmpty(),
             qPrintable(driver_->reports.isEmpty() ? QString() : driver_->reports.first().text));
    QVERIFY(!form_->DataSource1->Editing());
    QCOMPARE(
        TestDb::Direct(kind).scalar(QStringLiteral("SELECT COUNT(*) FROM EMP WHERE ENAME = 'W'")),
        QStringLiteral("1"));
    CheckUsable(kind);
}

void TestCommandWait::escapeGivesUpAConnectionThatNeverAnswers_data()
{
    AddKinds(false);
}

void TestCommandWait::escapeGivesUpAConnectionThatNeverAnswers()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    TestDb::resetEmp(kind);
    WaitProbe probe(form_);
    Connect(SilentDsn(kind));
    CheckWaitWasAlive(probe, QStringLiteral("接続の試行を中止しました."));
    // Given up at once, long before the driver's own time-out.
    QCOMPARE(probe.ticks, WaitProbe::EscapeTick);
    QVERIFY(!form_->ADOConnection1->Connected());
    QVERIFY(!form_->Button2->isEnabled());
    // The attempt goes on alone; a new Connect works meanwhile.
    CheckUsable(kind);
}

void TestCommandWait::closeBoxAnsweredYesStopsTheCommandAndCloses()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::resetEmp(Kind::SQLite);
    Connect(TestDb::dsn(Kind::SQLite));
    TestDb::Direct holder(Kind::SQLite);
    holder.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    holder.exec(QStringLiteral("UPDATE EMP SET SAL = SAL"));
    QSignalSpy disconnects(form_->ADOConnection1, &TADOConnection::AfterDisconnect);
    QTimer::singleShot(300, form_, [this] { QCoreApplication::postEvent(form_, new QCloseEvent); });
    driver_->answer(RunningCommand::YesText());
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    // The command stopped, its report came, and then the window closed, closing the connection.
    QTRY_VERIFY(!form_->isVisible());
    QCOMPARE(driver_->reports.size(), 2);
    QCOMPARE(driver_->reports.first().text, RunningCommand::CloseQuestion());
    QCOMPARE(driver_->reports.last().text, QStringLiteral("行の取得を中止しました."));
    driver_->reports.clear();
    QVERIFY(!form_->ADOQuery1->Active());
    QVERIFY(!form_->ADOConnection1->Connected());
    QCOMPARE(disconnects.size(), 1);
    holder.exec(QStringLiteral("ROLLBACK"));
}

void TestCommandWait::firstRowsShowWhileTheRestIsRead()
{
    TESTDB_REQUIRE(Kind::SQLite);
    TestDb::resetEmp(Kind::SQLite);
    TestDb::Direct(Kind::SQLite)
        .exec(QStringLiteral(
            "INSERT INTO EMP (EMPNO, ENAME, JOB, MGR, HIREDATE, SAL, COMM, DEPTNO) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "SELECT 100000 + i, 'E' || i, 'CLERK', 7902, '1981-12-03', 1000, NULL, 20 FROM n"));
    Connect(TestDb::dsn(Kind::SQLite));
    // The reading stops after its first block until the window has shown rows; the gate opens
    // in any case after a while, so that a failure does not hang the suite.
    std::atomic<bool> seen{false};
    form_->ADOQuery1->SetOnFetchProgress([&seen](qint64) {
        for (int i = 0; i < 2000 && !seen.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    QAbstractItemModel* model = form_->DBGrid1->model();
    auto* corner = form_->DBGrid1->findChild<QAbstractButton*>();
    QVERIFY(corner);
    const QImage idleCorner = corner->grab().toImage();
    bool rowsShown = false;
    bool countShown = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        if (form_->ADOQuery1->Active())
            return;
        rowsShown =
            rowsShown
            || (model->rowCount() > 1 && model->headerData(0, Qt::Horizontal).toString() == u"EMPNO"
                && model->data(model->index(0, 0)).toString() == u"7369");
        countShown = countShown || corner->grab().toImage() != idleCorner;
        if (rowsShown && countShown)
            seen = true;
    });
    probe.start(50);
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    probe.stop();
    QVERIFY(rowsShown);
    QVERIFY(countShown);
    QVERIFY(driver_->reports.isEmpty());
    QVERIFY(form_->ADOQuery1->Active());
    QCOMPARE(model->rowCount(), 20015);
    QVERIFY(corner->grab().toImage() == idleCorner);
}

void TestCommandWait::firstRowsArePaintedEarlyInALargeFetch_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("sqlite") << Kind::SQLite;
    QTest::newRow("postgresql") << Kind::PostgreSQL;
}

void TestCommandWait::firstRowsArePaintedEarlyInALargeFetch()
{
    QFETCH(Kind, kind);
    TESTDB_REQUIRE(kind);
    constexpr qint64 kRows = 3'000'000;
    TestDb::resetEmp(kind);
    const QString generated =
        kind == Kind::SQLite
            ? QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < %1) SELECT 100000 + i, 'E' || i, 'CLERK', 7902, "
                             "'1981-12-03', 1000, NULL, 20 FROM n")
            : QStringLiteral("SELECT 100000 + i, 'E' || i, 'CLERK', 7902, DATE '1981-12-03', "
                             "1000, NULL, 20 FROM generate_series(1, %1) AS n(i)");
    TestDb::Direct(kind).exec(
        QStringLiteral("INSERT INTO EMP (EMPNO, ENAME, JOB, MGR, HIREDATE, SAL, COMM, DEPTNO) ")
        + generated.arg(kRows - 15));
    Connect(kind == Kind::SQLite ? kSteppedSqlite : TestDb::dsn(kind));
    QVERIFY(form_->ADOConnection1->Connected());
    CellTexts* cells = new CellTexts;
    cells->setParent(form_);
    form_->DBGrid1->setStyle(cells);
    // Past two thirds of the rows the reading waits for the look at the grid, so that it is
    // taken while the rest is read however fast the reading goes (and goes on after a while in
    // any case, so that a failure does not hang the suite).
    std::atomic<bool> looked{false};
    form_->ADOQuery1->SetOnFetchProgress([&looked](qint64 rows) {
        for (int i = 0; rows >= kRows * 2 / 3 && i < 6000 && !looked.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    QStringList painted;
    QString title;
    bool whileReading = false;
    QElapsedTimer sinceClick;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        // 1.5 s in, once the first rows have come (the model has them).
        if (looked || sinceClick.elapsed() < 1500 || form_->DBGrid1->model()->rowCount() <= 1)
            return;
        whileReading = !form_->ADOQuery1->Active();
        cells->drawn.clear();
        form_->DBGrid1->viewport()->repaint();
        painted = cells->drawn;
        title = form_->DBGrid1->model()->headerData(0, Qt::Horizontal).toString();
        looked = true;
        QCoreApplication::postEvent(form_->DBGrid1,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
    });
    probe.start(50);
    sinceClick.start();
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    probe.stop();
    QVERIFY(looked);
    QVERIFY(whileReading);
    QCOMPARE(title.toUpper(), QStringLiteral("EMPNO"));
    // The first rows, in the grid's first cells, as the delegate draws them.
    QVERIFY2(painted.size() >= 16, qPrintable(painted.join(u'|')));
    QCOMPARE(painted.mid(0, 3), QStringList({"7369", "SMITH", "CLERK"}));
    QVERIFY(painted.contains(QStringLiteral("7499")));
    QCOMPARE(driver_->reports.size(), 1);
    QCOMPARE(driver_->reports.first().text, QStringLiteral("行の取得を中止しました."));
    driver_->reports.clear();
    QVERIFY(!form_->ADOQuery1->Active());
    TestDb::resetEmp(kind);
}

CONNTEST_TEST_MAIN(TestCommandWait)
#include "tst_commandwait.moc"
