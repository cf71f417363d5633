#include "ConnectionSummary.h"

#include "RightsSummary.h"

#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/wrapper/ConnectionFacts.h"
#include "settings/UserKey.h"

#include <QLocale>
#include <QStringList>

namespace {

QString Milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(QString::number(ms, 'f', ms < 10 ? 1 : 0));
}

bool QueryIsOpenOn(const TADOConnection& connection, const TADOQuery& query)
{
    return query.Active() && query.Connection() == &connection;
}

// The user ID the open connection logged in with, as its connection string has it.
QString UserOf(const TADOConnection& connection)
{
    for (const auto& [keyword, value] : ConnectionString::Parse(connection.ConnectionString()))
        if (keyword.compare(QStringLiteral("User ID"), Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

}  // namespace

QString ConnectionSummary(const TADOConnection& connection, const TADOQuery& query)
{
    const ConnectionFacts* open = connection.Connected() ? connection.Facts() : nullptr;
    if (!open)
        return QStringLiteral("接続していません");
    const ConnectionFacts& facts = *open;
    const QString file =
        facts.DataSourceFile.isEmpty() ? QStringLiteral("定義ファイル不明") : facts.DataSourceFile;
    QStringList lines{
        QStringLiteral("データソース: %1 (%2)").arg(facts.DataSource, file),
        QStringLiteral("DBMS: %1 %2").arg(facts.DbmsName, facts.DbmsVersion).trimmed(),
        QStringLiteral("ドライバ: %1 %2").arg(facts.DriverName, facts.DriverVersion).trimmed(),
        QStringLiteral("ODBC バージョン: %1").arg(facts.OdbcVersion),
        QStringLiteral("接続時間: %1").arg(Milliseconds(facts.OpeningMs)),
    };
    if (!facts.FetchSettings.isEmpty())
        lines << QStringLiteral("取得の設定: %1").arg(facts.FetchSettings);
    lines << RightsLines(facts.Rights);
    lines << QStringLiteral("パスワードの鍵: %1").arg(UserKey::StoreName());
    if (QueryIsOpenOn(connection, query)) {
        lines << QStringLiteral("行数: %1")
                     .arg(QLocale(QLocale::English).toString(query.RecordCount()))
              << QStringLiteral("取得時間: %1").arg(Milliseconds(query.FetchMs()));
    }
    return lines.join(u'\n');
}

QStringList ConnectionStatus(const TADOConnection& connection, const TADOQuery& query)
{
    const ConnectionFacts* open = connection.Connected() ? connection.Facts() : nullptr;
    if (!open)
        return {QStringLiteral("接続していません")};
    const QString user = UserOf(connection);
    QStringList lines{user.isEmpty() ? open->DataSource
                                     : QStringLiteral("%1 / %2").arg(open->DataSource, user)};
    if (QueryIsOpenOn(connection, query))
        lines << QStringLiteral("%1 行 / %2")
                     .arg(QLocale(QLocale::English).toString(query.RecordCount()),
                          Milliseconds(query.FetchMs()));
    else
        lines << QStringLiteral("接続時間: %1").arg(Milliseconds(open->OpeningMs));
    return lines;
}
