// The data set's states, moves and signals, on a data set held in memory whose writes can be made
// to fail.
#include "data/DataSet.h"
#include "odbc/wrapper/DatabaseError.h"
#include "values/FieldColumn.h"

#include <QtTest/QTest>

namespace {

// The base class keeps records, states and signals; this class supplies the first rows and stands
// for the database in the Internal functions. Setting a flag between two calls changes how the
// next write turns out.
class MemoryDataSet : public TDataSet {
public:
    explicit MemoryDataSet(int rows) : rows_(rows) {}

    bool writable = true;
    bool failWrites = false;
    bool unverifiedPosts = false;  // posts report the row as not read back
    // Written after the failure check, so a refused write leaves no entry.
    QStringList writes;  // "update 2", "insert 1", "delete 0"

    bool CanModify() const override { return Active() && writable; }
    QString ReadOnlyReason() const override
    {
        return writable ? QString() : QStringLiteral("読み取り専用の理由");
    }

protected:
    // Builds the fields anew at each opening. Since closing empties the list, a data set opened
    // again shows its first rows and not the earlier edits.
    void InternalOpen() override
    {
        auto id = std::make_unique<TField>(this, 0);
        id->FieldName = QStringLiteral("ID");
        id->DataType = TFieldType::ftInteger;
        // The column gets its type before values are appended. It is separate from DataType, so
        // both have to be set alike.
        id->Column().Reset(TFieldType::ftInteger);
        auto name = std::make_unique<TField>(this, 1);
        name->FieldName = QStringLiteral("NAME");
        name->DataType = TFieldType::ftString;
        name->Column().Reset(TFieldType::ftString);
        for (int i = 0; i < rows_; ++i) {
            // The numbers go up in tens, so an ID cannot be mistaken for the number of its record,
            // except in record 0.
            id->Column().AppendNumber(i * 10);
            // The name ends in a single digit made by adding to '0', so the names are right for up
            // to ten rows only.
            const std::u16string text = u"n" + std::u16string(1, char16_t(u'0' + i));
            name->Column().AppendText(text.data(), text.size());
        }
        // The order here decides the index: Fields(0) is ID and Fields(1) is NAME, as the tests
        // use them.
        FieldList().push_back(std::move(id));
        FieldList().push_back(std::move(name));
    }
    std::vector<FieldValue> InternalPost(int record) override
    {
        // Throws before anything is noted, and the base class must then leave the record in its
        // state with the typed values.
        if (failWrites)
            throw EDatabaseError(QStringLiteral("書き込めません"));
        // The state is still dsInsert or dsEdit while this runs, which is how the two kinds of
        // write are told apart.
        writes << QStringLiteral("%1 %2")
                      .arg(State() == TDataSetState::dsInsert ? "insert" : "update")
                      .arg(record);
        if (unverifiedPosts)
            MarkPostUnverified();
        // An empty row means that nothing was read back, and the typed values become the stored
        // ones.
        return {};
    }
    void InternalDelete(int record) override
    {
        if (failWrites)
            throw EDatabaseError(QStringLiteral("削除できません"));
        writes << QStringLiteral("delete %1").arg(record);
    }

private:
    int rows_;
};

// Every signal of a data set, in order.
class SignalLog : public QObject {
public:
    // The connections have this object as their context and end with it. The lambdas run during
    // the signal, so the state and record number they note are those of that moment, not of the
    // later check.
    explicit SignalLog(TDataSet* ds)
    {
        connect(ds, &TDataSet::AfterOpen, this, [this] { log << "AfterOpen"; });
        connect(ds, &TDataSet::BeforeClose, this, [this] { log << "BeforeClose"; });
        connect(ds, &TDataSet::AfterClose, this, [this] { log << "AfterClose"; });
        connect(ds, &TDataSet::StateChanged, this,
                [this, ds] { log << QStringLiteral("State %1").arg(int(ds->State())); });
        connect(ds, &TDataSet::RecordChanged, this,
                [this, ds] { log << QStringLiteral("Rec %1").arg(ds->RecNo()); });
        connect(ds, &TDataSet::DataChanged, this,
                [this](int r, int f) { log << QStringLiteral("Data %1 %2").arg(r).arg(f); });
        connect(ds, &TDataSet::RecordsInserted, this,
                [this](int f, int n) { log << QStringLiteral("Inserted %1 %2").arg(f).arg(n); });
        connect(ds, &TDataSet::RecordsRemoved, this,
                [this](int f, int n) { log << QStringLiteral("Removed %1 %2").arg(f).arg(n); });
    }
    // Hands over the entries and leaves the log empty, so each check sees just the signals since
    // the one before.
    QStringList take() { return std::exchange(log, {}); }
    QStringList log;
};

// Every kind of stored value, chosen by k: NULLs, texts, numbers kept as text, inexact values,
// decimals of several scales and bytes. Column f of record k.
FieldValue Cell(int f, int k)
{
    // The result depends on f and k alone, so a test can work out the expected value without
    // asking the data set.
    switch (f) {
    case 0:
        // With k = 100 this is NULL, with 101 the text "1e101" in a column of numbers, and with
        // 102 the number 102.
        return k % 5 == 0   ? FieldValue()
               : k % 5 == 1 ? FieldValue::Text(QStringLiteral("1e%1").arg(k))
                            : FieldValue::Number(k);
    case 1:
        // With k = 1 this is a text marked inexact, with 2 and 3 a plain text, and with 4 NULL.
        return k % 4 == 0   ? FieldValue()
               : k % 4 == 1 ? FieldValue::Text(QStringLiteral("名前%1").arg(k)).AsInexact()
                            : FieldValue::Text(QStringLiteral("n%1").arg(k));
    case 2:
        // With k = 2 this is a text with more decimals than a 64-bit number could hold, with 4 the
        // number 4004 at scale 4, and with 3 NULL.
        return k % 3 == 0   ? FieldValue()
               : k % 7 == 2 ? FieldValue::Text(QStringLiteral("%1.0000000000000000000001").arg(k))
                            : FieldValue::Number(k * 1001, qint8(k % 5));
    default:
        // Odd k gives k % 5 bytes of the value k: three bytes for 3 and none for 5, an empty value
        // among the NULLs.
        return k % 2 == 0 ? FieldValue() : FieldValue::Bytes(QByteArray(k % 5, char(k)));
    }
}

// Four columns of Cell's values, appended as a fetch appends them or as edits do; a post can give
// back the row "as read again" (Cell of k + 50).
class MixedDataSet : public TDataSet {
public:
    MixedDataSet(int rows, bool fetched) : rows_(rows), fetched_(fetched) {}
    int readBack = -1;  // the next post gives back Cell(f, readBack)
    bool CanModify() const override { return Active(); }

protected:
    void InternalOpen() override
    {
        // The order has to follow the cases of Cell, which give each column its kind of value.
        const TFieldType types[] = {TFieldType::ftLargeint, TFieldType::ftString, TFieldType::ftBCD,
                                    TFieldType::ftBytes};
        for (int f = 0; f < 4; ++f) {
            auto field = std::make_unique<TField>(this, f);
            field->FieldName = QStringLiteral("C%1").arg(f);
            field->DataType = types[f];
            field->Column().Reset(types[f]);
            for (int k = 0; k < rows_; ++k) {
                // Both ways must store the same values, so the tests run every list of steps on
                // either.
                if (fetched_)
                    AppendFetched(field->Column(), Cell(f, k));
                else
                    field->Column().Append(Cell(f, k));
            }
            FieldList().push_back(std::move(field));
        }
    }
    std::vector<FieldValue> InternalPost(int) override
    {
        std::vector<FieldValue> row;
        // While readBack is negative the loop does not run, and the empty row leaves the typed
        // values in place.
        for (int f = 0; readBack >= 0 && f < 4; ++f)
            row.push_back(Cell(f, readBack));
        // Counts for one post only; later posts keep what was typed until a test sets it again.
        readBack = -1;
        return row;
    }
    // The records are kept by the base class, so there is nothing to do here.
    void InternalDelete(int) override {}

private:
    static void AppendFetched(FieldColumn& column, const FieldValue& value)
    {
        // NULL is sorted out first; the other kinds go by what the value holds and not by the
        // column's type, as Cell puts texts into number columns.
        if (value.IsNull()) {
            column.AppendNull();
        } else if (value.IsNumber()) {
            column.AppendNumber(value.Bits(), value.Scale());
        } else if (value.IsText()) {
            const QString& text = value.TextValue();
            // The length is passed along, so the end of the text does not depend on a terminator,
            // and the inexact mark goes with it.
            column.AppendText(reinterpret_cast<const char16_t*>(text.utf16()),
                              std::size_t(text.size()), value.IsInexact());
        } else {
            column.AppendBytes(value.BytesValue().constData(),
                               std::size_t(value.BytesValue().size()));
        }
    }

    int rows_;
    bool fetched_;
};

QStringList names(const TDataSet& ds)
{
    QStringList result;
    const TField* name = ds.Fields(1);
    for (int r = 0; r < ds.RecordCount(); ++r) {
        // A record still being inserted has no place in storage and gives -1, so it is left out of
        // the list.
        if (const int stored = ds.StorageRecord(r); stored >= 0)
            result << name->TextAt(stored);
    }
    return result;
}

}  // namespace

// State numbers in the logs: 1 browse, 2 edit, 3 insert.
class TestDataSet : public QObject {
    Q_OBJECT

private slots:
    void openAndClose()
    {
        MemoryDataSet ds(3);
        SignalLog log(&ds);
        ds.Open();
        // AfterOpen comes last, when the state is set and the first record is already current.
        QCOMPARE(log.take(), (QStringList{"State 1", "Rec 0", "AfterOpen"}));
        QCOMPARE(ds.RecordCount(), 3);
        QVERIFY(ds.Bof() && !ds.Eof());
        // The field is called NAME, so the lookup does not mind the case.
        QCOMPARE(ds.FieldByName("name")->AsString(), QStringLiteral("n0"));
        ds.Edit();
        ds.Fields(1)->SetAsString("lost");
        // Throws away the signals of the edit, so that the next check covers closing alone.
        log.take();
        ds.Close();
        // Closing drops the pending edit without a post; the empty list of writes below confirms
        // it.
        QCOMPARE(log.take(), (QStringList{"BeforeClose", "State 0", "AfterClose"}));
        QVERIFY(ds.writes.isEmpty());
        QCOMPARE(ds.FieldCount(), 0);
        // Closing a closed data set does nothing and sends nothing.
        ds.Close();
        QVERIFY(log.take().isEmpty());
    }

    void moves()
    {
        MemoryDataSet ds(3);
        ds.Open();
        ds.Next();
        ds.Next();
        QCOMPARE(ds.RecNo(), 2);
        // Being on the last record is not yet the end: Eof is set by the move that finds no
        // further record, or by Last.
        QVERIFY(!ds.Eof());
        ds.Next();
        QCOMPARE(ds.RecNo(), 2);
        QVERIFY(ds.Eof());
        // The result is the distance really moved: from record 2 just two steps back are possible.
        QCOMPARE(ds.MoveBy(-5), -2);
        QVERIFY(ds.Bof());
        QCOMPARE(ds.RecNo(), 0);
        ds.Last();
        QVERIFY(ds.Eof() && !ds.Bof());
        ds.SetRecNo(1);
        // A move to a given record clears both marks, even those set by Last just before.
        QVERIFY(!ds.Eof() && !ds.Bof());
        QCOMPARE(ds.Fields(0)->Value(), QVariant(10));
        ds.First();
        QVERIFY(ds.Bof());
        QCOMPARE(ds.RecNo(), 0);
    }

    void editPostAndCancel()
    {
        MemoryDataSet ds(3);
        ds.Open();
        ds.SetRecNo(1);
        SignalLog log(&ds);
        ds.Edit();
        QCOMPARE(ds.State(), TDataSetState::dsEdit);
        // Entering the edit state changes nothing yet; the first value set does.
        QVERIFY(!ds.Modified());
        ds.Fields(1)->SetAsString("changed");
        QVERIFY(ds.Modified());
        QCOMPARE(ds.Fields(1)->AsString(), QStringLiteral("changed"));
        QCOMPARE(ds.Fields(1)->TextAt(1), QStringLiteral("n1"));  // storage is untouched
        QCOMPARE(ds.Fields(0)->Value(), QVariant(10));  // unchanged fields read storage
        ds.Post();
        QCOMPARE(ds.writes, QStringList{"update 1"});
        QCOMPARE(names(ds), (QStringList{"n0", "changed", "n2"}));
        // Edit gives "State 2", typing "Data 1 1" for field 1, and Post the last two. The -1
        // stands in place of a field number, and it comes before the change of state.
        QCOMPARE(log.take(), (QStringList{"State 2", "Data 1 1", "Data 1 -1", "State 1"}));

        ds.Edit();
        ds.Fields(1)->SetAsString("dropped");
        ds.Cancel();
        QCOMPARE(ds.Fields(1)->AsString(), QStringLiteral("changed"));
        // Cancel sends the same signals as Post, so it is the unchanged number of writes that
        // tells them apart.
        QCOMPARE(log.take(), (QStringList{"State 2", "Data 1 1", "Data 1 -1", "State 1"}));
        QCOMPARE(ds.writes.size(), 1);
    }

    void insertAndAppend()
    {
        MemoryDataSet ds(3);
        ds.Open();
        ds.SetRecNo(1);
        SignalLog log(&ds);
        ds.Insert();
        // The row is announced before the state changes, so a listener already has room for it
        // when it hears of the insert.
        QCOMPARE(log.take(), (QStringList{"Inserted 1 1", "State 3", "Rec 1"}));
        QCOMPARE(ds.RecordCount(), 4);
        QCOMPARE(ds.StorageRecord(0), 0);
        // The new record takes position 1 but has no storage yet. The old record 1 moves to
        // position 2 and keeps its place in storage.
        QCOMPARE(ds.StorageRecord(1), -1);
        QCOMPARE(ds.StorageRecord(2), 1);
        QVERIFY(ds.Fields(1)->IsNull());
        ds.Fields(1)->SetAsString("new");
        ds.Fields(0)->SetValue(5);
        ds.Post();
        QCOMPARE(ds.writes, QStringList{"insert 1"});
        QCOMPARE(names(ds), (QStringList{"n0", "new", "n1", "n2"}));
        // The position is translated through StorageRecord, because the new record's place in
        // storage need not be the same as its position.
        QCOMPARE(ds.Fields(0)->ValueAt(ds.StorageRecord(1)), QVariant(5));
        QCOMPARE(ds.RecNo(), 1);
        log.take();

        ds.Append();
        QCOMPARE(log.take(), (QStringList{"Inserted 4 1", "State 3", "Rec 4"}));
        QVERIFY(ds.Eof());
        ds.Cancel();
        // The dropped record was the last one, so the record before it becomes current.
        QCOMPARE(log.take(), (QStringList{"Removed 4 1", "State 1", "Rec 3"}));
        QCOMPARE(ds.RecordCount(), 4);
        QCOMPARE(ds.writes.size(), 1);
    }

    // Moving away posts a changed record; an untouched new record is dropped, and the move lands
    // on the record that was next to it on screen.
    void movingLeavesTheRecord_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::addColumn<bool>("type");
        QTest::addColumn<int>("distance");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<int>("count");
        QTest::newRow("edited, down") << false << true << 1 << 2 << QStringList{"update 1"} << 3;
        QTest::newRow("edited, untouched, up") << false << false << -1 << 0 << QStringList{} << 3;
        // The post keeps the new record, so the one below it really is at position 2, and four
        // records remain.
        QTest::newRow("inserted, typed, down")
            << true << true << 1 << 2 << QStringList{"insert 1"} << 4;
        // On screen the move goes from row 1 to row 2, which is "n1". Dropping the new row shifts
        // that record back to position 1.
        QTest::newRow("inserted, untouched, down") << true << false << 1 << 1 << QStringList{} << 3;
        QTest::newRow("inserted, untouched, up") << true << false << -1 << 0 << QStringList{} << 3;
        // Row 3 on screen is "n2", which is record 2 once the new row is gone.
        QTest::newRow("inserted, untouched, two down")
            << true << false << 2 << 2 << QStringList{} << 3;
    }
    void movingLeavesTheRecord()
    {
        QFETCH(bool, insert);
        QFETCH(bool, type);
        QFETCH(int, distance);
        QFETCH(int, recNo);
        QFETCH(QStringList, writes);
        QFETCH(int, count);
        MemoryDataSet ds(3);
        ds.Open();
        ds.SetRecNo(1);
        insert ? ds.Insert() : ds.Edit();
        if (type)
            ds.Fields(1)->SetAsString("typed");
        ds.MoveBy(distance);
        QCOMPARE(ds.State(), TDataSetState::dsBrowse);
        QCOMPARE(ds.RecNo(), recNo);
        QCOMPARE(ds.writes, writes);
        QCOMPARE(ds.RecordCount(), count);
        if (!insert && !type)
            QCOMPARE(names(ds), (QStringList{"n0", "n1", "n2"}));
    }

    void clickOnAnotherRowWhileInserting()
    {
        MemoryDataSet ds(4);
        ds.Open();
        ds.SetRecNo(1);
        ds.Insert();
        // Row 3 on screen is the record "n2"; the untouched new row above it goes away.
        ds.SetRecNo(3);
        // The row asked for is counted with the new one still there, as the user sees it. Taking 3
        // as the position after the removal would give "n3".
        QCOMPARE(ds.RecordCount(), 4);
        QCOMPARE(ds.Fields(1)->AsString(), QStringLiteral("n2"));
    }

    // A failing write keeps the record in its state with what was typed, and the move does not
    // happen; storage is untouched.
    void failedWriteKeepsTheRecord_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::newRow("edit") << false;
        QTest::newRow("insert") << true;
    }
    void failedWriteKeepsTheRecord()
    {
        QFETCH(bool, insert);
        MemoryDataSet ds(3);
        ds.Open();
        ds.SetRecNo(1);
        insert ? ds.Insert() : ds.Edit();
        ds.Fields(1)->SetAsString("typed");
        ds.failWrites = true;
        SignalLog log(&ds);
        // Next has to post first. The exception comes out of that post, before the record number
        // changes.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Next());
        QCOMPARE(ds.State(), insert ? TDataSetState::dsInsert : TDataSetState::dsEdit);
        QCOMPARE(ds.RecNo(), 1);
        QCOMPARE(ds.Fields(1)->AsString(), QStringLiteral("typed"));
        QCOMPARE(names(ds), (QStringList{"n0", "n1", "n2"}));
        // A listener hears nothing of a failed post, so what it shows stays as it was.
        QVERIFY(log.take().isEmpty());
        ds.Cancel();
        // The second Cancel finds nothing pending and must do no harm, such as dropping a stored
        // record.
        ds.Cancel();
        QCOMPARE(ds.State(), TDataSetState::dsBrowse);
        // Whether the edit was undone or the new row removed, record 1 is "n1" again, so one check
        // serves both rows.
        QCOMPARE(ds.Fields(1)->AsString(), QStringLiteral("n1"));
        QCOMPARE(ds.RecordCount(), 3);
    }

    void deleteRecords()
    {
        MemoryDataSet ds(3);
        ds.Open();
        ds.Last();
        SignalLog log(&ds);
        ds.Delete();
        QCOMPARE(ds.writes, QStringList{"delete 2"});
        // With the last record gone there is none to move up, so the one before it becomes
        // current.
        QCOMPARE(log.take(), (QStringList{"Removed 2 1", "Rec 1"}));
        QCOMPARE(ds.RecNo(), 1);
        ds.failWrites = true;
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Delete());
        QCOMPARE(ds.RecordCount(), 2);
        QVERIFY(log.take().isEmpty());
        ds.failWrites = false;
        // Delete on a record being inserted only drops it.
        ds.Insert();
        ds.Delete();
        QCOMPARE(ds.writes.size(), 1);
        QCOMPARE(ds.RecordCount(), 2);
        ds.Delete();
        ds.Delete();
        // With no records the record number is -1 and both end marks are set.
        QCOMPARE(ds.RecNo(), -1);
        QVERIFY(ds.Bof() && ds.Eof());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Delete());
        // Edit on an empty data set appends.
        ds.Edit();
        QCOMPARE(ds.State(), TDataSetState::dsInsert);
        QCOMPARE(ds.RecordCount(), 1);
    }

    // Inserts and deletes anywhere, and posts and edits between them, keep every record's every
    // value where it belongs. Steps: I (insert, typed), R (insert, the row read back differs from
    // what was typed), E (edit), D (delete); then where: 0 first, m middle, l last (for I and R:
    // appended), n the record last inserted. The records read first were appended as a fetch
    // appends them, or as edits do.
    void insertsAndDeletesKeepEveryValue_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("fetched");
        const std::pair<const char*, const char*> rows[] = {
            {"insert first", "I0 I0"},
            {"insert middle and at the end", "Im Il Im"},
            {"delete first, middle, last", "D0 Dm Dl"},
            {"delete the inserted record", "Im Dn I0 Dn Il Dn"},
            {"deleted slots taken again", "Dm D0 I0 Im Il Dn Im"},
            {"read back and edited", "Rm Em D0 Rl En Dm E0"},
            {"emptied and filled again", "D0 D0 Dl Dm D0 Dl Il I0 Im"},
            {"long mix", "I0 Dl Rm Dn Em Il D0 Im Dm R0 El Dn Il Dn Dm I0 E0"},
        };
        // Each list of steps runs on both ways of filling the columns, so a new list gets its
        // second row by itself.
        for (const auto& [name, steps] : rows) {
            QTest::addRow("%s", name) << QString::fromLatin1(steps) << false;
            QTest::addRow("%s, fetched", name) << QString::fromLatin1(steps) << true;
        }
    }
    void insertsAndDeletesKeepEveryValue()
    {
        QFETCH(QString, steps);
        QFETCH(bool, fetched);
        constexpr int kFields = 4;
        MixedDataSet ds(6, fetched);
        ds.Open();
        std::vector<std::vector<FieldValue>> model;  // the records as they should read
        for (int k = 0; k < 6; ++k)
            model.push_back({Cell(0, k), Cell(1, k), Cell(2, k), Cell(3, k)});
        // Starts well above the six first records, and k + 50 stays clear of the numbers that
        // follow, so values from different records are not easily confused.
        int next = 100;  // the values of the next record written
        int inserted = -1;  // position of the record last inserted
        for (const QString& step : steps.split(u' ')) {
            const QChar what = step[0], where = step[1];
            const int count = int(model.size());
            const bool insert = what == u'I' || what == u'R';
            // 'l' means the end for an insert, at count itself, and otherwise the last record, at
            // count - 1. With six records 'm' is 3.
            const int at = where == u'0'   ? 0
                           : where == u'm' ? count / 2
                           : where == u'n' ? inserted
                                           : count - (insert ? 0 : 1);
            // Stops a badly written list of steps, for example 'n' when the record last inserted
            // has been deleted and its position is -1.
            QVERIFY2(at >= 0 && at <= count - (insert ? 0 : 1), qPrintable(step));
            const int k = next++;
            if (insert) {
                // Insert puts the new record before the current one, so the end, and an empty data
                // set, can be reached by Append only.
                if (at == count) {
                    ds.Append();
                } else {
                    ds.SetRecNo(at);
                    ds.Insert();
                }
                for (int f = 0; f < kFields; ++f)
                    ds.Fields(f)->SetFieldValue(Cell(f, k));
                // Has to be set before the post, which uses it up. The typed values are then
                // replaced by those of k + 50, and the model takes these.
                if (what == u'R')
                    ds.readBack = k + 50;
                ds.Post();
                const int v = what == u'R' ? k + 50 : k;
                model.insert(model.begin() + at, {Cell(0, v), Cell(1, v), Cell(2, v), Cell(3, v)});
                inserted = at;
            } else if (what == u'E') {
                ds.SetRecNo(at);
                ds.Edit();
                // Two of the four fields are changed; the others must come through the post as
                // they were stored.
                ds.Fields(1)->SetFieldValue(Cell(1, k));
                ds.Fields(2)->SetFieldValue(Cell(2, k));
                ds.Post();
                model[std::size_t(at)][1] = Cell(1, k);
                model[std::size_t(at)][2] = Cell(2, k);
            } else {
                ds.SetRecNo(at);
                ds.Delete();
                model.erase(model.begin() + at);
                // Keeps 'n' on the same record: a deletion before it moves it up by one, and its
                // own deletion leaves it without a position.
                if (inserted == at)
                    inserted = -1;
                else if (inserted > at)
                    --inserted;
            }
            QCOMPARE(ds.RecordCount(), int(model.size()));
            for (int f = 0; f < kFields; ++f) {
                bool inexact = false;
                for (int r = 0; r < int(model.size()); ++r) {
                    const FieldValue& expected = model[std::size_t(r)][std::size_t(f)];
                    // Collects whether a record still present holds an inexact value in this
                    // column. The column's own answer has to agree, also after the last such value
                    // was deleted or overwritten.
                    inexact = inexact || expected.IsInexact();
                    QVERIFY2(ds.Fields(f)->StoredValue(ds.StorageRecord(r)) == expected,
                             qPrintable(QStringLiteral("after %1: record %2, field %3")
                                            .arg(step)
                                            .arg(r)
                                            .arg(f)));
                }
                QCOMPARE(ds.Fields(f)->Column().HasInexact(), inexact);
            }
            // Once everything is deleted there is no current record to compare.
            if (ds.RecNo() >= 0)
                QVERIFY(ds.Fields(1)->CurrentValue() == model[std::size_t(ds.RecNo())][1]);
        }
    }

    void typedTextConverts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("number") << " 42 " << true;
        QTest::newRow("empty is NULL") << "" << true;
        QTest::newRow("letters") << "4x" << false;
        // One more than the largest signed 64-bit number.
        QTest::newRow("beyond 64 bits") << "9223372036854775808" << false;
    }
    void typedTextConverts()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        MemoryDataSet ds(1);
        ds.Open();
        TField* id = ds.Fields(0);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, id->SetAsString("1"));  // not in edit
        ds.Edit();
        try {
            id->SetAsString(text);
            QVERIFY(ok);
            // The blanks typed around the number are not kept. For empty input both sides are
            // empty.
            QCOMPARE(id->AsString(), text.trimmed());
        } catch (const EDatabaseError& e) {
            QVERIFY(!ok);
            // The message quotes the text just as typed, blanks included, with the name of the
            // field.
            QCOMPARE(e.Message(),
                     QStringLiteral("'%1' はフィールド ID の値として正しくありません").arg(text));
            // A refused text leaves the record as if nothing was typed: not modified, and still
            // with its stored 0.
            QVERIFY(!ds.Modified());
            QCOMPARE(id->Value(), QVariant(0));
        }
    }

    void readOnlyRefusesChanges()
    {
        MemoryDataSet ds(2);
        ds.writable = false;
        ds.Open();
        // The four functions have the same signature, so one loop can call each through a member
        // pointer; the trailing checks then show that none left a trace.
        for (auto change :
             {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append, &TDataSet::Delete}) {
            try {
                (ds.*change)();
                QFAIL("changed a read-only data set");
            } catch (const EDatabaseError& e) {
                QCOMPARE(e.Message(), QStringLiteral("読み取り専用の理由"));
            }
        }
        QCOMPARE(ds.State(), TDataSetState::dsBrowse);
        QCOMPARE(ds.RecordCount(), 2);
    }

    // A record posted and not read back stays read-only, wherever inserts and deletes move it,
    // until the data set opens again; the others stay writable.
    void unverifiedRecordsStayReadOnly()
    {
        MemoryDataSet ds(4);
        ds.Open();
        ds.SetRecNo(2);
        ds.Edit();
        ds.Fields(1)->SetAsString(QStringLiteral("x"));
        // Set for this one post, so that the later insert counts as read back and its record stays
        // writable.
        ds.unverifiedPosts = true;
        ds.Post();
        ds.unverifiedPosts = false;
        // Kept for comparison, so the checks below follow the mark without fixing its wording.
        const QString reason = ds.RecordReadOnlyReason(2);
        QVERIFY(!reason.isEmpty());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Edit());
        QCOMPARE(ds.State(), TDataSetState::dsBrowse);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Delete());
        QCOMPARE(ds.RecordCount(), 4);
        // A record inserted before it, and one deleted before it, move it.
        ds.SetRecNo(1);
        ds.Insert();
        ds.Fields(1)->SetAsString(QStringLiteral("new"));
        ds.Post();
        QCOMPARE(names(ds), (QStringList{"n0", "new", "n1", "x", "n3"}));
        QVERIFY(ds.RecordReadOnlyReason(2).isEmpty());
        // The insert at position 1 pushed the record from 2 to 3, and the mark has to go with it;
        // position 2 is now "n1".
        QCOMPARE(ds.RecordReadOnlyReason(3), reason);
        ds.SetRecNo(0);
        ds.Delete();
        QCOMPARE(ds.RecordReadOnlyReason(2), reason);
        for (int r : {0, 1, 3})
            QVERIFY(ds.RecordReadOnlyReason(r).isEmpty());
        // While a record is being inserted before it, positions count the new one.
        ds.SetRecNo(2);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Edit());
        // Inserting in front of the read-only record is allowed, as it changes nothing in it. The
        // new row takes position 2 and has no mark.
        ds.Insert();
        QVERIFY(ds.RecordReadOnlyReason(2).isEmpty());
        QCOMPARE(ds.RecordReadOnlyReason(3), reason);
        ds.Cancel();
        ds.Close();
        ds.Open();
        // Opening again reads all rows anew, so no record is left in doubt.
        for (int r = 0; r < ds.RecordCount(); ++r)
            QVERIFY(ds.RecordReadOnlyReason(r).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
