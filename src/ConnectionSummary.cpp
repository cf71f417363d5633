#include "ConnectionSummary.h"

#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/ConnectionFacts.h"

#include <QLocale>
#include <QStringList>

namespace {

QString Milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(QString::number(ms, 'f', ms < 10 ? 1 : 0));
}

}  // namespace

QString ConnectionSummary(const TADOConnection& connection, const TADOQuery& query)
{
    const ConnectionFacts* open = connection.Connected() ? connection.Facts() : nullptr;
    if (!open)
        return QStringLiteral("接続していません");
    const ConnectionFacts& facts = *open;
    const QString file =
        facts.dataSourceFile.isEmpty() ? QStringLiteral("定義ファイル不明") : facts.dataSourceFile;
    QStringList lines{
        QStringLiteral("データソース: %1 (%2)").arg(facts.dataSource, file),
        QStringLiteral("DBMS: %1 %2").arg(facts.dbmsName, facts.dbmsVersion).trimmed(),
        QStringLiteral("ドライバ: %1 %2").arg(facts.driverName, facts.driverVersion).trimmed(),
        QStringLiteral("ODBC バージョン: %1").arg(facts.odbcVersion),
        QStringLiteral("接続時間: %1").arg(Milliseconds(facts.openingMs)),
    };
    if (query.Active() && query.Connection() == &connection) {
        lines << QStringLiteral("行数: %1")
                     .arg(QLocale(QLocale::English).toString(query.RecordCount()))
              << QStringLiteral("取得時間: %1").arg(Milliseconds(query.FetchMs()));
    }
    return lines.join(u'\n');
}
