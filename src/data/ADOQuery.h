#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "DataSet.h"

class TADOConnection;
class WriteBack;
struct AccountRights;

// A query run on a TADOConnection with a client-side cursor: Open executes the command text and
// fetches every row into the fields' storage, then frees the statement. Changes are written back
// with SQL of its own when the result comes from one base table with a known row identity.
class TADOQuery : public TDataSet {
    Q_OBJECT
public:
    explicit TADOQuery(QObject* owner = nullptr);
    ~TADOQuery() override;

    TADOConnection* Connection() const { return connection_; }
    void SetConnection(TADOConnection* connection);

    // The SQL lines. Changing them closes the query.
    const QStringList& SQL() const { return sql_; }
    void SQLClear();
    void SQLAdd(const QString& line);
    // The lines, each followed by CR LF.
    QString CommandText() const;

    // How long the last Open took to run the command and fetch its rows.
    double FetchMs() const { return fetchMs_; }

    // A result that can be written back is still read-only where the server or the session
    // takes no changes, or where the account may not change EMP at all; ChangeRefusal then says
    // what the account's rights on EMP leave out, column by column.
    bool CanModify() const override;
    QString ReadOnlyReason() const override;
    QString ChangeRefusal(Change change, int field = -1) const override;
    // PostgreSQL reads a text into a number, date or time type (money, a timestamp with its
    // offset), or into a type psqlODBC does not know (bit(n)), with the input of the column's
    // type.
    std::optional<FieldValue> ReadOnServer(const TField& field, const QString& text) override;

protected:
    void InternalOpen() override;
    void InternalClose() override;
    std::vector<FieldValue> InternalPost(int record) override;
    void InternalDelete(int record) override;

private:
    // ReadOnServer's work, on the database thread.
    std::optional<FieldValue> AskServer(const TField& field, const QString& text);

    TADOConnection* connection_ = nullptr;
    QStringList sql_;
    std::unique_ptr<WriteBack> writeBack_;
    // Why the account may change nothing here (empty: it may change something).
    QString RightsRefusal() const;
    // The connection's rights when the result is EMP's rows, else only its read-only state;
    // null while closed.
    std::unique_ptr<AccountRights> rights_;
    bool rightsOnTable_ = false;
    double fetchMs_ = 0;
};
