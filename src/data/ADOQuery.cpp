/*
 * Runs the SQL text of a query over a connection, keeps the fetched result in the data set's
 * fields and writes changed records back. Opening fetches all on the connection's database thread
 * into local objects and takes them over only after the job has succeeded. The same step sets up
 * the write-back object and the account's rights, which decide together whether and why the result
 * is read-only. Posting and deleting go through the write-back object, again inside the
 * connection's Run, and need the result to be open.
 */
#include "ADOQuery.h"

#include "ADOConnection.h"
#include "ResultFetcher.h"
#include "WriteBack.h"
#include "odbc/thread/DatabaseJob.h"
#include "odbc/wrapper/AccountRights.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcConnection.h"
#include "odbc/wrapper/OdbcStatement.h"
#include "values/FieldColumn.h"
#include "values/ParameterList.h"
#include "values/ValueModel.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>
#include <utility>

TADOQuery::TADOQuery(QObject* owner) : TDataSet(owner) {}

TADOQuery::~TADOQuery()
{
    // Closed here because virtual calls made from the base class's destructor would no longer
    // reach this class. Unregistering keeps the connection from closing a destroyed query later.
    Close();
    if (connection_)
        connection_->UnregisterDataSet(this);
}

void TADOQuery::SetConnection(TADOConnection* connection)
{
    if (connection == connection_)
        return;
    // The open result belongs to the old connection, so it is closed while that pointer is still
    // set.
    Close();
    if (connection_) {
        connection_->UnregisterDataSet(this);
        // Otherwise the old connection, destroyed later, would clear the pointer to the new one.
        disconnect(connection_, &QObject::destroyed, this, nullptr);
    }
    connection_ = connection;
    if (connection_) {
        connection_->RegisterDataSet(this);
        // The connection closes this query before it goes; only the pointer is left to clear.
        connect(connection_, &QObject::destroyed, this, [this] { connection_ = nullptr; });
    }
}

void TADOQuery::SQLClear()
{
    Close();
    sql_.clear();
}

void TADOQuery::SQLAdd(const QString& line)
{
    Close();
    sql_.append(line);
}

QString TADOQuery::CommandText() const
{
    QString text;
    // The last line gets its line break as well: a single "SELECT 1" becomes "SELECT 1\r\n".
    for (const QString& line : sql_)
        text += line + QStringLiteral("\r\n");
    return text;
}

bool TADOQuery::CanModify() const
{
    return Active() && writeBack_ && writeBack_->CanModify() && RightsRefusal().isEmpty();
}

QString TADOQuery::ReadOnlyReason() const
{
    if (!Active())
        return QStringLiteral("データセットが開かれていません");
    if (!writeBack_)
        return {};
    if (!writeBack_->CanModify())
        return writeBack_->ReadOnlyReason();
    return RightsRefusal();
}

// Gives the reason why the account can change nothing at all, or an empty text. A read-only
// account or database is told whatever the table is; missing rights count only when the result
// comes from the table they were read for. One right of the three is enough to pass here, and
// ChangeRefusal then judges the single change.
QString TADOQuery::RightsRefusal() const
{
    if (!rights_)
        return {};
    if (const QString readOnly = rights_->ReadOnlyText(); !readOnly.isEmpty())
        return readOnly;
    if (!rightsOnTable_ || rights_->MayUpdateAny() || rights_->MayInsertAny()
        || rights_->MayDelete())
        return {};
    return QStringLiteral("このアカウントには %1 を変更する権限（INSERT、UPDATE、DELETE）が"
                          "ありません")
        .arg(rights_->TableName);
}

QString TADOQuery::ChangeRefusal(Change change, int field) const
{
    // Rights read for another table say nothing about this result, so only a read-only state still
    // refuses.
    if (!rights_ || (!rightsOnTable_ && rights_->ReadOnlyBy == AccountRights::ReadOnly::No))
        return {};
    // A field outside the result, such as -1, asks with an empty column name.
    const QString column =
        field >= 0 && field < FieldCount() ? Fields(field)->BaseColumnName : QString();
    switch (change) {
    case Change::Update:
        return rights_->UpdateRefusal(column);
    case Change::Insert:
        return rights_->InsertRefusal(column);
    case Change::Delete:
        return rights_->DeleteRefusal();
    }
    return {};
}

namespace {

// Rows the grid shows while the rest of a result is read: a screen and some.
constexpr int kFirstRows = 100;

FirstRows ReadFirstRows(const std::vector<std::unique_ptr<TField>>& fields)
{
    FirstRows first;
    for (const auto& field : fields)
        first.Titles.append(field->FieldName);
    // With 250 rows read so far 100 are copied, with 40 all 40; a result without columns gives no
    // rows.
    const int count = fields.empty() ? 0 : std::min(fields.front()->Column().Count(), kFirstRows);
    for (int row = 0; row < count; ++row) {
        QStringList texts;
        for (const auto& field : fields) {
            // NULL goes out as a null string, without asking the field for its text.
            if (field->IsNullAt(row)) {
                texts.append(QString());
                continue;
            }
            QString text = field->TextAt(row);
            text.replace(QChar(u'\0'), QChar(0x2400));
            texts.append(text);
        }
        first.Rows.push_back(std::move(texts));
    }
    return first;
}

std::shared_ptr<const FirstRows> FirstRowsOf(const std::vector<std::unique_ptr<TField>>& fields)
{
    return std::make_shared<const FirstRows>(ReadFirstRows(fields));
}

// The single text a statement gives, NULL as nothing.
std::optional<QString> TextOf(OdbcStatement& stmt)
{
    // A field of no data set, made only so that ResultFetcher can read the value as a string. No
    // row and a NULL both come back as nullopt.
    TField text(nullptr, 0);
    text.DataType = TFieldType::ftString;
    text.Column().Reset(TFieldType::ftString);
    const auto rows = ResultFetcher::ReadRows(stmt, {&text}, 1);
    if (rows.empty() || rows.front().front().IsNull())
        return std::nullopt;
    return rows.front().front().TextValue();
}

}  // namespace

std::optional<FieldValue> TADOQuery::ReadOnServer(const TField& field, const QString& text)
{
    // Only PostgreSQL is asked, which the connection knows without a call.
    if (!connection_ || !connection_->Connected()
        || !connection_->Handle()->Driver().ReadsTextOnServer())
        return std::nullopt;
    std::optional<FieldValue> value;
    // Run returns only after the job has finished, so the references to locals stay valid; what
    // AskServer throws comes out here.
    connection_->Run([&] { value = AskServer(field, text); });
    return value;
}

// Has the server convert typed text to the field's type and returns the result as a fetched value.
// Numbers use the type name the field carries, texts look theirs up in the catalog, and other
// kinds give nullopt. It uses the connection's handle directly, so it must be called inside Run.
std::optional<FieldValue> TADOQuery::AskServer(const TField& field, const QString& text)
{
    // A type's name goes into the statement: only plain words, with a size ("money",
    // "timestamp without time zone", "bit(3)").
    static const QRegularExpression typeName(
        QStringLiteral(R"(^[a-z_][a-z0-9_]*( [a-z_][a-z0-9_]*)*(\(\d+(,\d+)?\))?$)"));
    OdbcConnection* odbc =
        connection_ && connection_->Connected() ? connection_->Handle() : nullptr;
    if (!odbc || !odbc->Driver().ReadsTextOnServer() || text.contains(QChar(u'\0')))
        return std::nullopt;
    const bool textKind = ValueModel::StorageOf(field.DataType) == ValueModel::Storage::Text;
    QString type = field.TypeName;
    if (textKind) {
        // Texts go to the server only for a type psqlODBC does not know (bit strings), which its
        // catalog names; the character types take any text.
        if (type != u"unknown" || field.BaseTableName.isEmpty() || field.BaseColumnName.isEmpty())
            return std::nullopt;
        // An unknown table makes to_regclass give NULL, so no row comes back and the type stays
        // empty.
        OdbcStatement lookup(*odbc);
        ParameterList names;
        names.AddText(field.BaseTableName);
        names.AddText(field.BaseColumnName);
        names.Bind(lookup);
        lookup.ExecDirect(QStringLiteral(
            "SELECT pg_catalog.format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a "
            "WHERE a.attrelid = pg_catalog.to_regclass(pg_catalog.quote_ident(?)) "
            "AND a.attname = ? AND NOT a.attisdropped"));
        type = TextOf(lookup).value_or(QString());
    } else if (ValueModel::StorageOf(field.DataType) != ValueModel::Storage::Number) {
        return std::nullopt;
    }
    // The type is put into the SQL text, as it cannot be a bound parameter. An empty type stops
    // here too, and so does a size before the last word, as in "timestamp(3) without time zone".
    if (!typeName.match(type).hasMatch())
        return std::nullopt;
    OdbcStatement stmt(*odbc);
    ParameterList params;
    // Spaces around a number mean nothing, but a text is compared with the server's spelling below
    // and must go unchanged.
    params.AddText(textKind ? text : text.trimmed());
    params.Bind(stmt);
    stmt.ExecDirect(QStringLiteral("SELECT CAST(CAST(? AS text) AS %1)").arg(type));
    // Read as the column itself is read, so that the value is what a fetch of it would give.
    const auto rows = ResultFetcher::ReadRows(stmt, {&field}, 1);
    if (rows.empty() || rows.front().front().IsNull())
        return std::nullopt;
    const FieldValue& value = rows.front().front();
    // A cast to a sized type cuts or pads where a write would refuse: a text is taken only as
    // the server spells it back unchanged, unless the type spells every value its own way.
    if (textKind && value.TextValue() != text && !ValueModel::ServerRespellsText(type))
        throw EDatabaseError(QStringLiteral("サーバーでは '%1' になります").arg(value.TextValue()));
    return value;
}

// Opens the connection if needed, then fetches the result. The connection is opened before Run,
// since a job started while another is running is refused. If the fetch fails or is cancelled, Run
// throws and none of the members below are touched.
void TADOQuery::InternalOpen()
{
    if (!connection_)
        throw EDatabaseError(QStringLiteral("接続が設定されていません"));
    if (!connection_->Connected())
        connection_->Open();
    OdbcConnection& odbc = *connection_->Handle();
    const QString sql = CommandText();
    const FetchProgress& watch = OnFetchProgress();
    // Made and filled on the database thread, handed over once the job has ended.
    std::vector<std::unique_ptr<TField>> fields;
    std::unique_ptr<WriteBack> writeBack;
    double fetchMs = 0;
    connection_->Run(
        [&] {
            std::vector<ColumnOrigin> origins;
            DatabaseJob* job = DatabaseJob::Current();
            bool firstShown = false;
            // Runs on the database thread. The first call publishes a copy of the rows read so
            // far, which the window can show while the fields go on filling. It returns false once
            // the user has cancelled or the watcher says so; without a watcher the reading goes
            // on.
            const auto progress = [&](qint64 rowsRead) {
                if (job) {
                    job->SetRowsRead(rowsRead);
                    if (!std::exchange(firstShown, true))
                        job->PublishFirstRows(FirstRowsOf(fields));
                    if (job->CancelRequested())
                        return false;
                }
                return !watch || watch(rowsRead);
            };
            QElapsedTimer fetch;
            fetch.start();
            ResultFetcher(odbc, this).Run(sql, fields, origins, progress);
            // Takes in executing the statement and reading its rows, but not preparing the
            // write-back.
            fetchMs = double(fetch.nsecsElapsed()) / 1e6;
            writeBack = std::make_unique<WriteBack>(odbc, sql, fields, origins);
        },
        QStringLiteral("行の取得を中止しました"));
    fetchMs_ = fetchMs;
    FieldList() = std::move(fields);
    writeBack_ = std::move(writeBack);
    // The rights read at Connect are EMP's: they speak for this result when its rows are EMP's.
    rights_ = std::make_unique<AccountRights>(odbc.Facts().Rights);
    const Qt::CaseSensitivity names =
        rights_->ColumnCaseMatters ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const auto& list = FieldList();
    // One column from elsewhere, as in a join, is enough to make the rights not apply. The test
    // for an empty list is needed because all_of is true for no elements.
    rightsOnTable_ = rights_->AboutTable() && !list.empty()
                     && std::all_of(list.begin(), list.end(), [&](const auto& f) {
                            return f->BaseTableName.compare(rights_->TableName, names) == 0;
                        });
}

void TADOQuery::InternalClose()
{
    writeBack_.reset();
    rights_.reset();
    rightsOnTable_ = false;
}

// Writes the record being edited and returns the values stored for it. The handle is null once the
// connection is closed or its driver host has ended, which is reported before anything is sent.
// The notice and the gone records are taken over only after a write that did not throw.
std::vector<FieldValue> TADOQuery::InternalPost(int record)
{
    OdbcConnection* odbc = connection_ ? connection_->Handle() : nullptr;
    if (!odbc || !writeBack_)
        throw EDatabaseError(QStringLiteral("接続が閉じられています"));
    const bool inserting = State() == TDataSetState::dsInsert;
    std::vector<FieldValue> stored;
    connection_->Run(
        [&] {
            stored = inserting ? writeBack_->Insert(*odbc, *this)
                               : writeBack_->Update(*odbc, *this, record);
        },
        QStringLiteral("レコードの書き込みを中止しました"));
    SetWriteNotice(writeBack_->Notice());
    SetGoneRecords(writeBack_->Gone());
    // No values came back for the written record, so the post is marked as unverified.
    if (stored.empty())
        MarkPostUnverified();
    return stored;
}

// Follows the same path as InternalPost, with no stored values to hand back.
void TADOQuery::InternalDelete(int record)
{
    OdbcConnection* odbc = connection_ ? connection_->Handle() : nullptr;
    if (!odbc || !writeBack_)
        throw EDatabaseError(QStringLiteral("接続が閉じられています"));
    connection_->Run([&] { writeBack_->Delete(*odbc, *this, record); },
                     QStringLiteral("レコードの削除を中止しました"));
    SetWriteNotice(writeBack_->Notice());
    SetGoneRecords(writeBack_->Gone());
}
