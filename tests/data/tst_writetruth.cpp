// After every write the grid holds what the database holds: a table's conflict clause, a view's
// INSTEAD OF trigger, triggers before and after the write, rules and cascades, a constraint
// checked at COMMIT and a row policy. Each outcome is read from a second connection.
#include "DataTest.h"

#include "data/WritePause.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcStatement.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <thread>

using TestDb::Kind;

namespace {

// The expected texts are compared literally, errors by startsWith or contains and notices by
// startsWith in any case, so a message reworded in the program needs the same change here.
const QString kNotStored = QStringLiteral("書き込んだ値がデータベースに保存されていません");
const QString kSkipped = QStringLiteral("データベースがこの行を変更しませんでした");
const QString kDeleteSkipped = QStringLiteral("データベースがこの行を削除しませんでした");
const QString kInsertSkipped = QStringLiteral("データベースがこの行を追加しませんでした");
// Ends in a colon and a space because the cases append the column names, such as "NAME, STAMP";
// their order and separator are therefore part of what is compared.
const QString kChangedColumns =
    QStringLiteral("データベースが次の列に入力と異なる値を保存しました: ");
const QString kChangedUnseen =
    QStringLiteral("データベースが入力と異なる値を保存したため、その行を読み直せません");
const QString kPolicy = QStringLiteral("この行を変更する権限がありません（行のポリシーによる）");
// Searched for inside the message rather than at its start, since the server's own error text
// comes first in the deferred constraint case.
const QString kNotCommitted = QStringLiteral("書き込みは確定していません");

// The objects of a case: made in order (each dropped first, should a failed run have left it),
// dropped in reverse order when the test ends.
class Objects {
public:
    // Keeps a reference only, so the connection must outlive this object. The tests declare `db`
    // before `made`, which makes it the later of the two to be destroyed.
    explicit Objects(TestDb::Direct& db) : db_(db) {}
    ~Objects()
    {
        // Going backwards drops a dependent object before the one it hangs on: for table,
        // function, trigger the order is trigger, function, table.
        for (auto it = drops_.rbegin(); it != drops_.rend(); ++it) {
            // An exception that left a destructor would end the whole test program, so a failed
            // drop is only logged and the remaining drops still run.
            try {
                db_.exec(*it);
            } catch (const std::runtime_error& e) {
                qWarning("Objects: %s: %s", qPrintable(*it), e.what());
            }
        }
    }
    Objects(const Objects&) = delete;
    Objects& operator=(const Objects&) = delete;

    // "CREATE TABLE name ...", "CREATE VIEW name ...", "CREATE FUNCTION name() ...",
    // "CREATE TRIGGER name ... ON table ...", "CREATE POLICY name ON table ...", or any other
    // statement, which is only run.
    void make(const QString& sql)
    {
        // Empty for statements such as INSERT or ALTER TABLE; these leave nothing of their own to
        // drop, as their effect goes with the table.
        const QString drop = dropFor(sql);
        if (!drop.isEmpty()) {
            try {
                db_.exec(drop);
            } catch (const std::runtime_error&) {
                // Nothing was left.
            }
            // Recorded before the CREATE runs, so a drop is queued even if that fails; IF EXISTS
            // lets it pass when there is nothing to drop.
            drops_.append(drop);
        }
        // Not guarded, unlike the drop above: a case whose objects can't be made must not go on to
        // test a write.
        db_.exec(sql);
    }

private:
    QString dropFor(const QString& sql) const
    {
        // simplified() turns runs of blanks and line breaks into single spaces, so the kind of
        // object is always word 1 and its name word 2 of a CREATE statement.
        const QStringList words = sql.simplified().split(u' ');
        if (words.size() < 3 || words[0].compare(u"CREATE", Qt::CaseInsensitive) != 0)
            return {};
        const QString what = words[1].toUpper();
        QString name = words[2];
        // Cuts the name at an opening parenthesis: "wt_f()" becomes "wt_f", while "WT_T" has none
        // and is kept whole.
        name = name.left(name.indexOf(u'(') < 0 ? name.size() : name.indexOf(u'('));
        const bool pg = db_.kind() == Kind::PostgreSQL;
        // On PostgreSQL a table can't be dropped while a view or a foreign key of another table
        // depends on it, hence CASCADE there.
        if (what == u"TABLE")
            return QStringLiteral("DROP TABLE IF EXISTS %1%2").arg(name, pg ? " CASCADE" : "");
        if (what == u"VIEW")
            return QStringLiteral("DROP VIEW IF EXISTS %1").arg(name);
        // The empty parentheses fit functions without parameters, which is what pgFunction()
        // makes. CASCADE also removes a trigger that still calls the function.
        if (what == u"FUNCTION")
            return QStringLiteral("DROP FUNCTION IF EXISTS %1() CASCADE").arg(name);
        if (what == u"TRIGGER" || what == u"POLICY") {
            // Finds the first separate word "ON", in capitals: in "CREATE TRIGGER wt_g BEFORE
            // UPDATE ON WT_T ..." the word after it is WT_T. Statements passed to make() must keep
            // that spelling.
            const qsizetype on = words.indexOf(QStringLiteral("ON"));
            // In SQLite and MariaDB a trigger's name is unique without its table, so the drop
            // names the trigger alone. PostgreSQL names triggers and policies per table and needs
            // the ON part.
            if (!pg)
                return QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name);
            return QStringLiteral("DROP %1 IF EXISTS %2 ON %3")
                .arg(what, name, words.value(on + 1));
        }
        return {};
    }

    TestDb::Direct& db_;
    // Filled in the order of creation; the destructor relies on that order.
    QStringList drops_;
};

// The rows of `sql` as "a|b;c|d", NULL as "-".
QString rowsText(TestDb::Direct& db, const QString& sql)
{
    // For the rows (1, 'a', 1) and (2, NULL, 1) the result is "1|a|1;2|-|1". An empty text stays
    // empty between its bars, so it differs from NULL, and no rows at all give an empty string.
    QStringList rows;
    for (const QStringList& row : db.rows(sql)) {
        QStringList cells;
        for (const QString& cell : row)
            cells.append(cell.isNull() ? QStringLiteral("-") : cell);
        rows.append(cells.join(u'|'));
    }
    return rows.join(u';');
}

// Moves to the record whose ID shows `id`.
bool locate(TADOQuery& q, const QString& id)
{
    // The field is looked up once and read anew after each move, since it shows the value of the
    // current record. Record numbers start at 0.
    TField* field = q.FieldByName(QStringLiteral("ID"));
    for (int r = 0; r < q.RecordCount(); ++r) {
        q.SetRecNo(r);
        if (field->AsString() == id)
            return true;
    }
    // The data set is then left on its last record, so callers must check the result before they
    // edit or delete.
    return false;
}

// "NAME=b,STAMP=3": the values typed, in order.
void type(Session& s, const QString& assignments)
{
    // An empty list sets nothing. The data set must already be in its edit or insert state,
    // because the values go straight into the fields of the current record.
    for (const QString& a : assignments.split(u',', Qt::SkipEmptyParts)) {
        // Splits at the first equals sign: "NAME=b" sets NAME to b. A value may hold a further
        // equals sign but no comma, which separates assignments.
        const qsizetype eq = a.indexOf(u'=');
        s.field(a.left(eq)).SetAsString(a.mid(eq + 1));
    }
}

// PL/pgSQL trigger functions of the cases, by name.
QString pgFunction(const QString& name, const QString& body)
{
    // The $$ quoting lets a body use single quotes as they are, as in TG_OP = 'UPDATE'. The body
    // goes between BEGIN and END, so its last statement needs its own semicolon.
    return QStringLiteral("CREATE FUNCTION %1() RETURNS trigger AS $$ BEGIN %2 END $$ "
                          "LANGUAGE plpgsql")
        .arg(name, body);
}

}  // namespace

// Each test builds WT_T over a direct connection, writes through the data set of a separate
// session and reads the outcome back over the direct one. Qt Test runs a slot once for each row
// its _data slot supplies, and every run makes and drops its own objects.
class TestWriteTruth : public QObject {
    Q_OBJECT

private slots:
    // One write (edit, insert or delete) under what the database does on its own, and what the
    // user is told and shown afterwards.
    void databaseDoesOtherwise_data()
    {
        // The values streamed into a row must follow the order and types of these columns; the
        // test then fetches them by name.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("objects");  // made in order; WT_T is the table
        QTest::addColumn<QString>("relation");  // what the grid reads
        QTest::addColumn<QString>("action");  // edit, insert, delete
        QTest::addColumn<QString>("id");  // the row edited or deleted
        QTest::addColumn<QString>("typed");  // NAME=b,...
        QTest::addColumn<QString>("error");  // what the refusal begins with; empty: it succeeds
        QTest::addColumn<QString>("notice");  // what the notice begins with; empty: none
        QTest::addColumn<QString>("shown");  // after success: the record's NAME|STAMP in the grid
        QTest::addColumn<QString>("stored");  // ID|NAME|STAMP of WT_T ordered by ID
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        // Both rows start with STAMP 1, so a trigger that counts it up shows at once in the stored
        // text.
        const QString rows12 =
            QStringLiteral("INSERT INTO WT_T (ID, NAME, STAMP) VALUES (1, 'a', 1), (2, 'b', 1)");
        const QString before = QStringLiteral("1|a|1;2|b|1");
        auto table = [](const QString& columns) {
            return QStringLiteral("CREATE TABLE WT_T (%1)").arg(columns);
        };
        const QString plain = QStringLiteral("ID INTEGER PRIMARY KEY, NAME VARCHAR(10), STAMP INT");

        // A conflict never removes the other row: the write fails and nothing changes.
        QTest::newRow("sqlite, unique on conflict replace, edit")
            << S
            << QStringList{table("ID INTEGER PRIMARY KEY, NAME VARCHAR(10) UNIQUE ON CONFLICT "
                                 "REPLACE, STAMP INT"),
                           rows12}
            << "WT_T"
            << "edit"
            << "1"
            << "NAME=b"
            << "UNIQUE constraint failed"
            << ""
            << "" << before;
        // If the table's REPLACE clause took effect, row 2 would be deleted and 3|b|1 stored in
        // its place. The case expects the error and both old rows instead.
        QTest::newRow("sqlite, unique on conflict replace, insert")
            << S
            << QStringList{table("ID INTEGER PRIMARY KEY, NAME VARCHAR(10) UNIQUE ON CONFLICT "
                                 "REPLACE, STAMP INT"),
                           rows12}
            << "WT_T"
            << "insert"
            << ""
            << "ID=3,NAME=b,STAMP=1"
            << "UNIQUE constraint failed"
            << ""
            << "" << before;
        // Here the key itself is edited from 1 to 2, which row 2 holds; REPLACE would leave a
        // single row, 2|a|1.
        QTest::newRow("sqlite, key on conflict replace, edit")
            << S
            << QStringList{table("ID INTEGER PRIMARY KEY ON CONFLICT REPLACE, NAME VARCHAR(10), "
                                 "STAMP INT"),
                           rows12}
            << "WT_T"
            << "edit"
            << "1"
            << "ID=2"
            << "UNIQUE constraint failed"
            << ""
            << "" << before;
        // The typed key 2 is taken as well. REPLACE would turn 2|b|1 into 2|c|1 without a word to
        // the user.
        QTest::newRow("sqlite, key on conflict replace, insert")
            << S
            << QStringList{table("ID INTEGER PRIMARY KEY ON CONFLICT REPLACE, NAME VARCHAR(10), "
                                 "STAMP INT"),
                           rows12}
            << "WT_T"
            << "insert"
            << ""
            << "ID=2,NAME=c,STAMP=1"
            << "UNIQUE constraint failed"
            << ""
            << "" << before;
        // No conflict clause here: the server refuses the duplicate by itself, and its message
        // must reach the user.
        QTest::newRow("postgresql, unique, edit")
            << P << QStringList{table(plain + ", UNIQUE (NAME)"), rows12} << "WT_T"
            << "edit"
            << "1"
            << "NAME=b"
            << "ERROR: duplicate key"
            << ""
            << "" << before;
        // Only the "[ma-" tag in the driver's message is checked, not the wording of the error
        // after it.
        QTest::newRow("mariadb, unique, edit")
            << M << QStringList{table(plain + ", UNIQUE (NAME)"), rows12} << "WT_T"
            << "edit"
            << "1"
            << "NAME=b"
            << "[ma-"
            << ""
            << "" << before;

        // A trigger that changes the written row, before or after the write: the grid shows
        // what is stored and the notice names the columns.
        QTest::newRow("postgresql, after trigger sets a column")
            << P
            << QStringList{table(plain), rows12,
                           pgFunction("wt_f", "IF pg_trigger_depth() < 2 THEN UPDATE WT_T SET "
                                              "STAMP = STAMP + 1 WHERE ID = NEW.ID; END IF; "
                                              "RETURN NULL;"),
                           "CREATE TRIGGER wt_g AFTER UPDATE ON WT_T FOR EACH ROW EXECUTE "
                           "FUNCTION wt_f()"}
            << "WT_T"
            << "edit"
            << "1"
            << "NAME=c"
            << "" << kChangedColumns + "STAMP"
            << "c|2"
            << "1|c|2;2|b|1";
        // The trigger rewrites NEW before the row is stored, so "c" becomes "C". STAMP stays 1 and
        // must not be named in the notice.
        QTest::newRow("postgresql, before trigger changes the typed value")
            << P
            << QStringList{table(plain), rows12,
                           pgFunction("wt_f", "NEW.NAME := upper(NEW.NAME); RETURN NEW;"),
                           "CREATE TRIGGER wt_g BEFORE UPDATE OR INSERT ON WT_T FOR EACH ROW "
                           "EXECUTE FUNCTION wt_f()"}
            << "WT_T"
            << "edit"
            << "1"
            << "NAME=c"
            << "" << kChangedColumns + "NAME"
            << "C|1"
            << "1|C|1;2|b|1";
        // Three columns are typed but only NAME is stored differently, so the notice names that
        // one, and the new record shows C|1 under its typed key 3.
        QTest::newRow("postgresql, before trigger, insert")
            << P
            << QStringList{table(plain), rows12,
                           pgFunction("wt_f", "NEW.NAME := upper(NEW.NAME); RETURN NEW;"),
                           "CREATE TRIGGER wt_g BEFORE UPDATE OR INSERT ON WT_T FOR EACH ROW "
                           "EXECUTE FUNCTION wt_f()"}
            << "WT_T"
            << "insert"
            << ""
            << "ID=3,NAME=c,STAMP=1"
            << "" << kChangedColumns + "NAME"
            << "C|1"
            << "1|a|1;2|b|1;3|C|1";
        // STAMP was not typed, yet it must be named too: the trigger sets it to OLD.STAMP + 1, so
        // 1 becomes 2.
        QTest::newRow("mariadb, before trigger changes the typed value")
            << M
            << QStringList{table(plain), rows12,
                           "CREATE TRIGGER wt_g BEFORE UPDATE ON WT_T FOR EACH ROW SET NEW.NAME = "
                           "UPPER(NEW.NAME), NEW.STAMP = OLD.STAMP + 1"}
            << "WT_T"
            << "edit"
            << "1"
            << "NAME=c"
            << "" << kChangedColumns + "NAME, STAMP"
            << "C|2"
            << "1|C|2;2|b|1";
        // The trigger's own UPDATE sets NAME again. SQLite does not fire a trigger recursively
        // unless recursive_triggers is on, so STAMP goes up once, from 1 to 2.
        QTest::newRow("sqlite, after trigger sets a column")
            << S
            << QStringList{table(plain), rows12,
                           "CREATE TRIGGER wt_g AFTER UPDATE OF NAME ON WT_T BEGIN UPDATE WT_T SET "
                           "STAMP = STAMP + 1, NAME = upper(NAME) WHERE ID = NEW.ID; END"}
            << "WT_T"
            << "edit"
            << "1"
            << "NAME=c"
            << "" << kChangedColumns + "NAME, STAMP"
            << "C|2"
            << "1|C|2;2|b|1";

        // A trigger that skips the write: a failure, nothing changed.
        const QString skip = pgFunction("wt_f", "RETURN NULL;");
        // A BEFORE row trigger that returns NULL makes PostgreSQL skip the row without any error,
        // so the statement itself succeeds with no row changed.
        QTest::newRow("postgresql, before update skips")
            << P
            << QStringList{table(plain), rows12, skip,
                           "CREATE TRIGGER wt_g BEFORE UPDATE ON WT_T FOR EACH ROW EXECUTE "
                           "FUNCTION wt_f()"}
            << "WT_T"
            << "edit"
            << "1"
            << "NAME=c" << kSkipped << ""
            << "" << before;
        QTest::newRow("postgresql, before delete skips")
            << P
            << QStringList{table(plain), rows12, skip,
                           "CREATE TRIGGER wt_g BEFORE DELETE ON WT_T FOR EACH ROW EXECUTE "
                           "FUNCTION wt_f()"}
            << "WT_T"
            << "delete"
            << "1"
            << "" << kDeleteSkipped << ""
            << "" << before;
        // STAMP is left untyped here; it does not matter, as no row may appear.
        QTest::newRow("postgresql, before insert skips")
            << P
            << QStringList{table(plain), rows12, skip,
                           "CREATE TRIGGER wt_g BEFORE INSERT ON WT_T FOR EACH ROW EXECUTE "
                           "FUNCTION wt_f()"}
            << "WT_T"
            << "insert"
            << ""
            << "ID=3,NAME=c" << kInsertSkipped << ""
            << "" << before;
        // RAISE(IGNORE) is SQLite's counterpart: it abandons the write of the row and raises no
        // error, so the skipped write has to be noticed in another way.
        QTest::newRow("sqlite, before update skips")
            << S
            << QStringList{table(plain), rows12,
                           "CREATE TRIGGER wt_g BEFORE UPDATE ON WT_T BEGIN SELECT RAISE(IGNORE); "
                           "END"}
            << "WT_T"
            << "edit"
            << "1"
            << "NAME=c" << kSkipped << ""
            << "" << before;
        QTest::newRow("sqlite, before delete skips")
            << S
            << QStringList{table(plain), rows12,
                           "CREATE TRIGGER wt_g BEFORE DELETE ON WT_T BEGIN SELECT RAISE(IGNORE); "
                           "END"}
            << "WT_T"
            << "delete"
            << "1"
            << "" << kDeleteSkipped << ""
            << "" << before;
        QTest::newRow("sqlite, before insert skips")
            << S
            << QStringList{table(plain), rows12,
                           "CREATE TRIGGER wt_g BEFORE INSERT ON WT_T BEGIN SELECT RAISE(IGNORE); "
                           "END"}
            << "WT_T"
            << "insert"
            << ""
            << "ID=3,NAME=c" << kInsertSkipped << ""
            << "" << before;

        // A view whose INSTEAD OF trigger stores something else, or nothing (sqliteodbc names a
        // view's table as each column's, so SQLite views are read-only).
        const QString view = QStringLiteral("CREATE VIEW WT_V AS SELECT ID, NAME, STAMP FROM WT_T");
        // Names both the view and the function, so it must come after them in the list of objects.
        // One trigger serves all three actions.
        const QString pgInstead = QStringLiteral(
            "CREATE TRIGGER wt_g INSTEAD OF INSERT OR UPDATE OR DELETE ON WT_V FOR EACH ROW "
            "EXECUTE FUNCTION wt_f()");
        // Returning a row from an INSTEAD OF trigger makes the server count it as written,
        // whatever was done with it. An update is aimed at OLD.ID, so it finds the row under the
        // key it had before the edit.
        const QString pgUpper = pgFunction(
            "wt_f",
            "IF TG_OP = 'UPDATE' THEN UPDATE WT_T SET NAME = upper(NEW.NAME), STAMP = "
            "NEW.STAMP WHERE ID = OLD.ID; RETURN NEW; ELSIF TG_OP = 'INSERT' THEN INSERT INTO WT_T VALUES "
            "(NEW.ID, upper(NEW.NAME), NEW.STAMP); RETURN NEW; END IF; RETURN OLD;");
        // Returns a row for each action but touches no table: the server reports one row affected
        // while WT_T stays as it was. The count alone can't reveal that.
        const QString pgNothing =
            pgFunction("wt_f", "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW;");
        // The view still shows the row under key 1, so the grid can display C|1, and the test then
        // writes STAMP through the same trigger.
        QTest::newRow("postgresql, view stores upper, edit")
            << P << QStringList{table(plain), rows12, view, pgUpper, pgInstead} << "WT_V"
            << "edit"
            << "1"
            << "NAME=c"
            << "" << kChangedColumns + "NAME"
            << "C|1"
            << "1|C|1;2|b|1";
        // The row is stored as 3|C|1, but the expected notice says it can't be read again. The
        // empty "shown" makes the test expect a record that is read-only from then on.
        QTest::newRow("postgresql, view stores upper, insert")
            << P << QStringList{table(plain), rows12, view, pgUpper, pgInstead} << "WT_V"
            << "insert"
            << ""
            << "ID=3,NAME=c,STAMP=1"
            << "" << kChangedUnseen << ""
            << "1|a|1;2|b|1;3|C|1";
        // Differs from the skipped updates above: the server counts one row here, so the failure
        // expected is that the value was not stored.
        QTest::newRow("postgresql, view stores nothing, edit")
            << P << QStringList{table(plain), rows12, view, pgNothing, pgInstead} << "WT_V"
            << "edit"
            << "1"
            << "NAME=c" << kNotStored << ""
            << "" << before;
        QTest::newRow("postgresql, view stores nothing, insert")
            << P << QStringList{table(plain), rows12, view, pgNothing, pgInstead} << "WT_V"
            << "insert"
            << ""
            << "ID=3,NAME=c,STAMP=1" << kNotStored << ""
            << "" << before;
        // The trigger returns OLD, so the delete counts as done although row 1 is still there; the
        // user must be told that it was not deleted.
        QTest::newRow("postgresql, view deletes nothing")
            << P << QStringList{table(plain), rows12, view, pgNothing, pgInstead} << "WT_V"
            << "delete"
            << "1"
            << "" << kDeleteSkipped << ""
            << "" << before;
        // A delete that removes other rows of the same result too.
        const QString tree =
            QStringLiteral("ID INTEGER PRIMARY KEY, NAME VARCHAR(10), STAMP INT, MGR INT, "
                           "FOREIGN KEY (MGR) REFERENCES WT_T (ID) ON DELETE CASCADE");
        // Row 2 points to row 1 and row 3 to none. Deleting row 1 takes row 2 with it and leaves
        // 3|c|1.
        const QString treeRows = QStringLiteral(
            "INSERT INTO WT_T (ID, NAME, STAMP, MGR) VALUES (1, 'a', 1, NULL), (2, 'b', 1, 1), "
            "(3, 'c', 1, NULL)");
        // The notice counts only the rows lost besides the one the user deleted: two rows go, and
        // the number told is 1.
        QTest::newRow("postgresql, cascade") << P << QStringList{table(tree), treeRows} << "WT_T"
                                             << "delete"
                                             << "1"
                                             << ""
                                             << ""
                                             << "データベースがほかの 1 行も削除しました"
                                             << ""
                                             << "3|c|1";
        QTest::newRow("mariadb, cascade") << M << QStringList{table(tree), treeRows} << "WT_T"
                                          << "delete"
                                          << "1"
                                          << ""
                                          << ""
                                          << "データベースがほかの 1 行も削除しました"
                                          << ""
                                          << "3|c|1";
        QTest::newRow("sqlite, trigger deletes the subordinates")
            << S
            << QStringList{table("ID INTEGER PRIMARY KEY, NAME VARCHAR(10), STAMP INT, MGR INT"),
                           treeRows,
                           "CREATE TRIGGER wt_g AFTER DELETE ON WT_T BEGIN DELETE FROM WT_T WHERE "
                           "MGR = OLD.ID; END"}
            << "WT_T"
            << "delete"
            << "1"
            << ""
            << ""
            << "データベースがほかの 1 行も削除しました"
            << ""
            << "3|c|1";

        // Refused by the server at COMMIT: PostgreSQL rolled back.
        QTest::newRow("postgresql, deferred constraint fails at commit")
            << P
            << QStringList{table(plain
                                 + ", MGR INT REFERENCES WT_T (ID) DEFERRABLE INITIALLY "
                                   "DEFERRED"),
                           rows12}
            << "WT_T"
            << "edit"
            << "1"
            << "MGR=99"
            << "ERROR: insert or update"
            << ""
            << "" << before;
        // A row the account may read but not change.
        QTest::newRow("postgresql, row policy")
            << P
            << QStringList{table(plain),
                           rows12,
                           "ALTER TABLE WT_T ENABLE ROW LEVEL SECURITY",
                           "ALTER TABLE WT_T FORCE ROW LEVEL SECURITY",
                           "CREATE POLICY wt_s ON WT_T FOR SELECT USING (true)",
                           "CREATE POLICY wt_u ON WT_T FOR UPDATE USING (ID <> 1)"}
            << "WT_T"
            << "edit"
            << "1"
            << "NAME=c" << kPolicy << ""
            << "" << before;
    }
    // What is stored is compared first, for success and refusal alike. After that a refused write
    // is checked for its message and the typed values, a successful one for its notice, the rows
    // in the grid and whether the record can be written again.
    void databaseDoesOtherwise()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, objects);
        QFETCH(QString, relation);
        QFETCH(QString, action);
        QFETCH(QString, id);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, notice);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        // A WT_V left by an earlier run reads from WT_T, which each case drops and makes anew.
        // Cases without a view would otherwise never drop it.
        db.exec(QStringLiteral("DROP VIEW IF EXISTS WT_V"));
        Objects made(db);
        for (const QString& sql : objects)
            made.make(sql);
        // Declared after `made`, so the session is destroyed before the objects it reads are
        // dropped.
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM %1").arg(relation));
        QVERIFY2(q.CanModify(), qPrintable(q.ReadOnlyReason()));
        QStringList notices;
        // An empty text is not counted as a notice, so the list holds only what the user would
        // actually read.
        connect(&q, &TDataSet::WriteNoticed, this, [&](const QString& t) {
            if (!t.isEmpty())
                notices.append(t);
        });

        QString message;
        // Only a database error is turned into a message. It stays empty if the write succeeds,
        // which the success branch checks.
        try {
            if (action == u"insert") {
                q.Append();
                type(s, typed);
                q.Post();
            } else {
                QVERIFY(locate(q, id));
                // A delete takes effect without a Post, unlike an edit or an insert.
                if (action == u"delete") {
                    q.Delete();
                } else {
                    q.Edit();
                    type(s, typed);
                    q.Post();
                }
            }
        } catch (const EDatabaseError& e) {
            message = e.Message();
        }
        // Read before any Cancel and over the other connection, which sees only committed data: a
        // write still waiting in the session's transaction would not show here.
        QCOMPARE(rowsText(db, QStringLiteral("SELECT ID, NAME, STAMP FROM WT_T ORDER BY ID")),
                 stored);
        if (!error.isEmpty()) {
            QVERIFY2(message.startsWith(error) || message.contains(error), qPrintable(message));
            // A refused write must not also announce a changed value.
            QVERIFY(notices.isEmpty());
            // The record keeps what was typed, in its state.
            if (action != u"delete") {
                QVERIFY(q.State() != TDataSetState::dsBrowse);
                // Only the first assignment is checked: for "ID=3,NAME=b,STAMP=1" the field ID
                // must still show 3.
                const QString first = typed.split(u',').first();
                QCOMPARE(s.field(first.section(u'=', 0, 0)).AsString(), first.section(u'=', 1));
                q.Cancel();
            }
            // Only the deferred constraint case expects this text. The UPDATE itself went through
            // and COMMIT failed, so the message must also say that nothing was committed.
            if (kind == Kind::PostgreSQL && error.startsWith(u"ERROR: insert or update"))
                QVERIFY2(message.contains(kNotCommitted), qPrintable(message));
            // The checks below hold only for a write that succeeded.
            return;
        }
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(q.State(), TDataSetState::dsBrowse);
        // Rows the database removed besides are gone from the grid too.
        QCOMPARE(QString::number(q.RecordCount()),
                 db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(relation)));
        // With a notice expected, exactly one must have come: a second one for the same write
        // fails the test.
        if (notice.isEmpty())
            QVERIFY2(notices.isEmpty(), qPrintable(notices.join(u'\n')));
        else
            // PostgreSQL names columns in lower case.
            QVERIFY2(notices.size() == 1 && notices.first().startsWith(notice, Qt::CaseInsensitive),
                     qPrintable(notices.join(u'\n')));
        // The data set is not moved after the write, so this also checks that the written record
        // is still the current one.
        if (!shown.isEmpty()) {
            QCOMPARE(s.field("NAME").AsString() + u'|' + s.field("STAMP").AsString(), shown);
            // What the grid shows is what is stored: the row is written again at once.
            QVERIFY(q.RecordReadOnlyReason(q.RecNo()).isEmpty());
            q.Edit();
            s.field("STAMP").SetAsString(QStringLiteral("7"));
            q.Post();
            // Compared with what the field shows, not with 7, since a trigger may change this
            // write too: the MariaDB one makes STAMP 3 from the old 2, and PostgreSQL's AFTER
            // trigger makes 8 from 7.
            QCOMPARE(db.scalar(QStringLiteral("SELECT STAMP FROM WT_T WHERE ID = %1")
                                   .arg(s.field("ID").AsString())),
                     s.field("STAMP").AsString());
        } else if (action != u"delete") {
            // Reached by the insert into the view: its stored values could not be read back, so
            // the record must give a reason for being read-only.
            QVERIFY(!q.RecordReadOnlyReason(q.RecNo()).isEmpty());
        }
    }

    // A value typed in another spelling of what the database then holds is no change of the
    // database's: no notice, and the row can be written again.
    void otherSpellingOfTheSame_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("initial");  // SQL literal
        QTest::addColumn<QString>("typed");
        const Kind S = Kind::SQLite, P = Kind::PostgreSQL, M = Kind::MariaDB;
        // The typed fraction has two digits where the column keeps six, so .25 may come back as
        // .250000, which is the same moment.
        QTest::newRow("mariadb, datetime(6)") << M << "DATETIME(6)"
                                              << "'2026-01-01 00:00:00.5'"
                                              << "2026-01-01 00:00:00.25";
        QTest::newRow("mariadb, timestamp(6)") << M << "TIMESTAMP(6) NULL"
                                               << "'2026-01-01 00:00:00.5'"
                                               << "2026-01-01 00:00:00.25";
        // 12.5 is stored with two decimals, as 12.50: another text but the same number.
        QTest::newRow("mariadb, decimal") << M << "DECIMAL(10,2)"
                                          << "1.00"
                                          << "12.5";
        QTest::newRow("postgresql, numeric") << P << "NUMERIC(10,2)"
                                             << "1.00"
                                             << "12.5";
        // 10:00 at +02 is 08:00 UTC. The server shows the moment in the session's time zone, so
        // the text read back can differ in both hour and offset.
        QTest::newRow("postgresql, timestamptz") << P << "TIMESTAMPTZ"
                                                 << "'2026-01-01 00:00:00+00'"
                                                 << "2026-06-01 10:00:00+02";
        // NUMERIC affinity turns the text 12.50 into the number 12.5, so the last zero is lost in
        // storage.
        QTest::newRow("sqlite, numeric") << S << "NUMERIC"
                                         << "1"
                                         << "12.50";
    }
    void otherSpellingOfTheSame()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, type);
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        TESTDB_REQUIRE(kind);
        TestDb::Direct db(kind);
        Objects made(db);
        made.make(QStringLiteral("CREATE TABLE WT_T (ID INTEGER PRIMARY KEY, V %1)").arg(type));
        made.make(QStringLiteral("INSERT INTO WT_T (ID, V) VALUES (1, %1)").arg(initial));
        Session s(kind);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WT_T"));
        QStringList notices;
        connect(&q, &TDataSet::WriteNoticed, this, [&](const QString& t) {
            if (!t.isEmpty())
                notices.append(t);
        });
        // The table has one row, so the record current after opening is the one to edit.
        q.Edit();
        s.field("V").SetAsString(typed);
        q.Post();
        QVERIFY2(notices.isEmpty(), qPrintable(notices.join(u'\n')));
        QVERIFY(q.RecordReadOnlyReason(0).isEmpty());
        // Writing the same text again must find the row, whichever spelling the record holds after
        // the first write.
        q.Edit();
        s.field("V").SetAsString(typed);
        q.Post();
        QCOMPARE(q.State(), TDataSetState::dsBrowse);
    }

    // SQLite keeps each value's storage class in a column without a type: a number typed as the
    // cell shows one is stored as that number, other text as text, and the row can be written
    // again either way.
    void columnWithoutType_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // typeof(V) || ':' || quote(V)
        QTest::newRow("integer") << "7"
                                 << "integer:7";
        QTest::newRow("real") << "1.5"
                              << "real:1.5";
        // As a number 007 would become 7 and lose its zeros, so it has to stay text.
        QTest::newRow("leading zero") << "007"
                                      << "text:'007'";
        QTest::newRow("word") << "abc"
                              << "text:'abc'";
    }
    void columnWithoutType()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        TESTDB_REQUIRE(Kind::SQLite);
        TestDb::Direct db(Kind::SQLite);
        Objects made(db);
        made.make(QStringLiteral("CREATE TABLE WT_T (ID INTEGER PRIMARY KEY, V)"));
        // The column starts with text, so the two number cases also have to change the storage
        // class of the value, not just the value.
        made.make(QStringLiteral("INSERT INTO WT_T (ID, V) VALUES (1, 'x')"));
        Session s(Kind::SQLite);
        TADOQuery& q = s.open(QStringLiteral("SELECT * FROM WT_T"));
        q.Edit();
        s.field("V").SetAsString(typed);
        q.Post();
        // quote() puts text in single quotes and leaves numbers bare, so the number 7 gives
        // integer:7 and the text 7 would give text:'7'.
        const QString check = QStringLiteral("SELECT typeof(V) || ':' || quote(V) FROM WT_T");
        QCOMPARE(db.scalar(check), stored);
        // The row now holds the new storage class, and the second write must both find it and
        // leave the class as it is.
        q.Edit();
        s.field("V").SetAsString(typed);
        q.Post();
        QCOMPARE(db.scalar(check), stored);
        // Read afresh (sqliteodbc now names the column after the number it holds).
        s.open(QStringLiteral("SELECT * FROM WT_T"));
        // `q` is used on after the second open, so the test counts on the session giving out the
        // same query object again.
        q.Edit();
        s.field("V").SetAsString(typed);
        q.Post();
        QCOMPARE(db.scalar(check), stored);
    }
};

// Runs the tests with a QCoreApplication, without a GUI. The class is declared in a .cpp file, so
// its moc output has to be included below it.
QTEST_GUILESS_MAIN(TestWriteTruth)
#include "tst_writetruth.moc"
