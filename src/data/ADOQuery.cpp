#include "ADOQuery.h"

#include "ADOConnection.h"
#include "DatabaseError.h"
#include "OdbcConnection.h"
#include "ResultFetcher.h"
#include "WriteBack.h"

#include <QElapsedTimer>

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
    std::vector<FieldValue> stored = State() == TDataSetState::dsInsert
                                         ? writeBack_->Insert(*odbc, *this)
                                         : writeBack_->Update(*odbc, *this, record);
    if (stored.empty())
        MarkPostUnverified();
    return stored;
}

void TADOQuery::InternalDelete(int record)
{
    OdbcConnection* odbc = connection_ ? connection_->Handle() : nullptr;
    if (!odbc || !writeBack_)
        throw EDatabaseError(QStringLiteral("接続が閉じられています"));
    writeBack_->Delete(*odbc, *this, record);
}
