#include "ADOQuery.h"

#include "ADOConnection.h"
#include "DatabaseError.h"
#include "FieldColumn.h"
#include "OdbcConnection.h"
#include "OdbcStatement.h"
#include "ParameterList.h"
#include "ResultFetcher.h"
#include "ValueModel.h"
#include "WriteBack.h"

#include <QElapsedTimer>
#include <QRegularExpression>

TADOQuery::TADOQuery(QObject* owner) : TDataSet(owner) {}

TADOQuery::~TADOQuery()
{
    Close();
    if (connection_)
        connection_->UnregisterDataSet(this);
}

void TADOQuery::SetConnection(TADOConnection* connection)
{
    if (connection == connection_)
        return;
    Close();
    if (connection_) {
        connection_->UnregisterDataSet(this);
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
    for (const QString& line : sql_)
        text += line + QStringLiteral("\r\n");
    return text;
}

bool TADOQuery::CanModify() const
{
    return Active() && writeBack_ && writeBack_->CanModify();
}

QString TADOQuery::ReadOnlyReason() const
{
    if (!Active())
        return QStringLiteral("データセットが開かれていません");
    return writeBack_ ? writeBack_->ReadOnlyReason() : QString();
}

std::optional<FieldValue> TADOQuery::ReadOnServer(const TField& field, const QString& text)
{
    // The type's name as psqlODBC reports it ("money", "timestamptz", "timestamp without time
    // zone") goes into the statement: only plain words.
    static const QRegularExpression typeName(
        QStringLiteral("^[a-z_][a-z0-9_]*( [a-z_][a-z0-9_]*)*$"));
    OdbcConnection* odbc =
        connection_ && connection_->Connected() ? connection_->Handle() : nullptr;
    if (!odbc || !odbc->IsPostgreSQL()
        || ValueModel::StorageOf(field.DataType) != ValueModel::Storage::Number
        || text.contains(QChar(u'\0')) || !typeName.match(field.TypeName).hasMatch())
        return std::nullopt;
    OdbcStatement stmt(*odbc);
    ParameterList params;
    params.AddText(text.trimmed());
    params.Bind(stmt);
    stmt.ExecDirect(QStringLiteral("SELECT CAST(CAST(? AS text) AS %1)::text").arg(field.TypeName));
    TField spelled(nullptr, 0);
    spelled.DataType = TFieldType::ftString;
    spelled.Column().Reset(TFieldType::ftString);
    const auto rows = ResultFetcher::ReadRows(stmt, {&spelled}, 1);
    if (rows.empty() || rows.front().front().IsNull())
        return std::nullopt;
    // The server's spelling, as a fetch of the column would have brought it.
    const QByteArray utf8 = rows.front().front().TextValue().toUtf8();
    return ValueModel::FromFetched(field, utf8.constData(), std::size_t(utf8.size()));
}

void TADOQuery::InternalOpen()
{
    if (!connection_)
        throw EDatabaseError(QStringLiteral("接続が設定されていません"));
    if (!connection_->Connected())
        connection_->Open();
    OdbcConnection& odbc = *connection_->Handle();
    std::vector<ColumnOrigin> origins;
    QElapsedTimer fetch;
    fetch.start();
    ResultFetcher(odbc, this).Run(CommandText(), FieldList(), origins, OnFetchProgress());
    fetchMs_ = double(fetch.nsecsElapsed()) / 1e6;
    try {
        writeBack_ = std::make_unique<WriteBack>(odbc, CommandText(), FieldList(), origins);
    } catch (...) {
        FieldList().clear();
        throw;
    }
}

void TADOQuery::InternalClose()
{
    writeBack_.reset();
}

std::vector<FieldValue> TADOQuery::InternalPost(int record)
{
    OdbcConnection* odbc = connection_ ? connection_->Handle() : nullptr;
    if (!odbc || !writeBack_)
        throw EDatabaseError(QStringLiteral("接続が閉じられています"));
    if (State() == TDataSetState::dsInsert)
        return writeBack_->Insert(*odbc, *this);
    return writeBack_->Update(*odbc, *this, record);
}

void TADOQuery::InternalDelete(int record)
{
    OdbcConnection* odbc = connection_ ? connection_->Handle() : nullptr;
    if (!odbc || !writeBack_)
        throw EDatabaseError(QStringLiteral("接続が閉じられています"));
    writeBack_->Delete(*odbc, *this, record);
}
