/*
 * Puts the facts of an open connection into Japanese lines for people and its protection into JSON
 * fields for programs. ConnectionSummary() and ConnectionStatus() both start from the connection's
 * Facts() and give a single text when there are none; the rows and times of a query are added only
 * while it is open on that same connection. ProtectionLines() and ProtectionJson() need only a
 * ConnectionProtection. Throughout, a protection that is not known is kept apart from a connection
 * that is not encrypted.
 */
#include "ConnectionSummary.h"

#include "RightsSummary.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/driver/ConnectionString.h"
#include "odbc/wrapper/ConnectionFacts.h"
#include "odbc/wrapper/ConnectionProtection.h"
#include "settings/UserKey.h"

#include <QLocale>
#include <QStringList>

namespace {

// One decimal below 10 ms, none from there on: 3.27 gives "3.3 ms" and 42.6 gives "43 ms". The
// limit is tested before rounding, so 9.96 gives "10.0 ms".
QString Milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(QString::number(ms, 'f', ms < 10 ? 1 : 0));
}

// Being open is not enough: the rows of a query on another connection must not be shown as this
// one's.
bool QueryIsOpenOn(const TADOConnection& connection, const TADOQuery& query)
{
    return query.Active() && query.Connection() == &connection;
}

// The user ID the open connection logged in with, as its connection string has it.
QString UserOf(const TADOConnection& connection)
{
    // The first pair with this keyword counts, in any letter case. With none the result is empty,
    // and the status then shows the data source alone.
    for (const auto& [keyword, value] : ConnectionString::Parse(connection.ConnectionString()))
        if (keyword.compare(QStringLiteral("User ID"), Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

using Route = ConnectionProtection::Route;
using Check = ConnectionProtection::Check;

// Empty for a local file and for an unknown route, so a caller has to test the result before
// building a phrase around it.
QString WhereText(const ConnectionProtection& protection)
{
    switch (protection.Where) {
    case Route::LocalSocket:
        return protection.Server.isEmpty()
                   ? QStringLiteral("このコンピューター内のソケット")
                   : QStringLiteral("このコンピューター内のソケット %1").arg(protection.Server);
    case Route::ThisMachine:
        return QStringLiteral("このコンピューター内: %1").arg(protection.Server);
    case Route::Network:
        return QStringLiteral("ネットワーク上の %1").arg(protection.Server);
    case Route::LocalFile:
    case Route::Unknown:
        break;
    }
    return {};
}

QString CheckText(const ConnectionProtection& protection)
{
    // Brings its own space and brackets, so that an empty setting leaves no "()" at the end of the
    // line.
    const QString setting = protection.CheckSetting.isEmpty()
                                ? QString()
                                : QStringLiteral(" (%1)").arg(protection.CheckSetting);
    switch (protection.ServerCheck) {
    case Check::CertificateAndName:
        return QStringLiteral("サーバー証明書: 認証局とサーバー名を検証しています%1").arg(setting);
    case Check::Certificate:
        return QStringLiteral(
                   "サーバー証明書: 認証局 (または指紋) を検証、サーバー名は検証していません%1")
            .arg(setting);
    case Check::None:
        return QStringLiteral("サーバー証明書: 検証していません (どの証明書も受け入れます)%1")
            .arg(setting);
    case Check::Unknown:
        break;
    }
    return QStringLiteral("サーバー証明書: 検証の有無はこのドライバの設定からはわかりません");
}

// The short form for the status line; empty where there is nothing to tell (a local file).
QString ProtectionShort(const ConnectionProtection& protection)
{
    // A protection that was not asked about gives nothing here, since the words for "not
    // encrypted" would claim more than is known.
    if (protection.Where == Route::LocalFile || !protection.Asked)
        return {};
    return protection.Encrypted ? QStringLiteral("%1 で暗号化").arg(protection.Protocol)
                                : QStringLiteral("暗号化なし");
}

// Says outright that data crosses the network, so it may be used only where InTheClear() is true;
// both callers test that first.
QString InTheClearWarning(const ConnectionProtection& protection)
{
    return QStringLiteral("注意: 暗号化されていない接続です。パスワードとデータが暗号化されずに"
                          "ネットワーク上の %1 へ送られています")
        .arg(protection.Server);
}

}  // namespace

QStringList ProtectionLines(const ConnectionProtection& protection)
{
    const QString head = QStringLiteral("接続の保護: ");
    // Comes first because encryption and certificates have no meaning for a file on this machine.
    if (protection.Where == Route::LocalFile)
        return {head + QStringLiteral("ローカルファイル (ネットワークを通りません)")};
    const QString where = WhereText(protection);
    // Has to come before the test of Encrypted: with no answer to go by, the code below would
    // report an unknown protection as an unencrypted one.
    if (!protection.Asked) {
        QString line = head + QStringLiteral("不明 (%1)").arg(protection.Problem);
        if (!where.isEmpty())
            line += QStringLiteral("、接続先は%1").arg(where);
        return {line};
    }
    if (protection.Encrypted) {
        QString line = head + QStringLiteral("%1 で暗号化").arg(protection.Protocol);
        if (!protection.Cipher.isEmpty())
            line += QStringLiteral(" (%1)").arg(protection.Cipher);
        // The certificate line goes only with an encrypted connection; the other cases say nothing
        // about a check.
        return {line, CheckText(protection)};
    }
    if (protection.InTheClear())
        return {head + QStringLiteral("暗号化なし"), InTheClearWarning(protection)};
    // Not encrypted, but not in the clear either: the place is put in brackets where it is known,
    // and no warning follows.
    return {head
            + (where.isEmpty() ? QStringLiteral("暗号化なし")
                               : QStringLiteral("暗号化なし (%1)").arg(where))};
}

QJsonObject ProtectionJson(const ConnectionProtection& protection)
{
    // Like the names in `check` below, these are what a reader of the JSON compares; a route
    // without a case of its own comes out as "unknown".
    const auto route = [&] {
        switch (protection.Where) {
        case Route::LocalFile:
            return QStringLiteral("localFile");
        case Route::LocalSocket:
            return QStringLiteral("localSocket");
        case Route::ThisMachine:
            return QStringLiteral("thisMachine");
        case Route::Network:
            return QStringLiteral("network");
        case Route::Unknown:
            break;
        }
        return QStringLiteral("unknown");
    };
    const auto check = [&] {
        switch (protection.ServerCheck) {
        case Check::None:
            return QStringLiteral("none");
        case Check::Certificate:
            return QStringLiteral("certificate");
        case Check::CertificateAndName:
            return QStringLiteral("certificateAndName");
        case Check::Unknown:
            break;
        }
        return QStringLiteral("unknown");
    };
    QJsonObject object{{QStringLiteral("route"), route()}};
    if (!protection.Server.isEmpty())
        object.insert(QStringLiteral("server"), protection.Server);
    // A local file ends here with its route and, if set, its server. The key `encrypted` is then
    // absent, not null, so a reader has to tell the two apart.
    if (protection.Where == Route::LocalFile)
        return object;
    // Unknown stays null: nothing is claimed that the server did not say.
    object.insert(QStringLiteral("encrypted"),
                  protection.Asked ? QJsonValue(protection.Encrypted) : QJsonValue());
    if (!protection.Asked)
        object.insert(QStringLiteral("problem"), protection.Problem);
    // These keys exist only for an encrypted connection. The cipher is written even when empty,
    // whereas ProtectionLines() leaves it out.
    if (protection.Encrypted) {
        object.insert(QStringLiteral("protocol"), protection.Protocol);
        object.insert(QStringLiteral("cipher"), protection.Cipher);
        object.insert(QStringLiteral("serverCheck"), check());
        if (!protection.CheckSetting.isEmpty())
            object.insert(QStringLiteral("checkSetting"), protection.CheckSetting);
    }
    object.insert(QStringLiteral("inTheClear"), protection.InTheClear());
    return object;
}

QString ConnectionSummary(const TADOConnection& connection, const TADOQuery& query)
{
    // Facts() is asked only while connected, and a null result is treated like a closed
    // connection, so the code below can rely on the facts.
    const ConnectionFacts* open = connection.Connected() ? connection.Facts() : nullptr;
    if (!open)
        return QStringLiteral("接続していません");
    const ConnectionFacts& facts = *open;
    const QString file =
        facts.DataSourceFile.isEmpty() ? QStringLiteral("定義ファイル不明") : facts.DataSourceFile;
    // Both values go to one arg() call, which fills the places in a single pass; with chained
    // calls a "%2" inside a data source's name would be taken for a place. trimmed() cuts the
    // space left over when a version is empty.
    QStringList lines{
        QStringLiteral("データソース: %1 (%2)").arg(facts.DataSource, file),
        QStringLiteral("DBMS: %1 %2").arg(facts.DbmsName, facts.DbmsVersion).trimmed(),
        QStringLiteral("ドライバ: %1 %2").arg(facts.DriverName, facts.DriverVersion).trimmed(),
        QStringLiteral("ODBC バージョン: %1").arg(facts.OdbcVersion),
        QStringLiteral("接続時間: %1").arg(Milliseconds(facts.OpeningMs)),
    };
    if (!facts.FetchSettings.isEmpty())
        lines << QStringLiteral("取得の設定: %1").arg(facts.FetchSettings);
    // Each of these can give several lines, which become entries of their own in the list.
    lines << ProtectionLines(facts.Protection) << RightsLines(facts.Rights);
    lines << QStringLiteral("パスワードの鍵: %1").arg(UserKey::StoreName());
    if (QueryIsOpenOn(connection, query)) {
        // The fixed English locale groups digits the same way on every system: 1234567 gives
        // "1,234,567".
        lines << QStringLiteral("行数: %1")
                     .arg(QLocale(QLocale::English).toString(query.RecordCount()))
              << QStringLiteral("取得時間: %1").arg(Milliseconds(query.FetchMs()));
    }
    // CheckCommand splits the text again at these line breaks.
    return lines.join(u'\n');
}

QStringList ConnectionStatus(const TADOConnection& connection, const TADOQuery& query)
{
    const ConnectionFacts* open = connection.Connected() ? connection.Facts() : nullptr;
    if (!open)
        return {QStringLiteral("接続していません")};
    const QString user = UserOf(connection);
    // This is normally the first line; a connection in the clear gets its warning put above it,
    // which makes three lines instead of two.
    QStringList lines{user.isEmpty() ? open->DataSource
                                     : QStringLiteral("%1 / %2").arg(open->DataSource, user)};
    // With an open query this reads like "1,234 行 / 56 ms"; without one the opening time takes its
    // place. The short form of the protection follows after another slash, if there is one.
    QString second = QueryIsOpenOn(connection, query)
                         ? QStringLiteral("%1 行 / %2")
                               .arg(QLocale(QLocale::English).toString(query.RecordCount()),
                                    Milliseconds(query.FetchMs()))
                         : QStringLiteral("接続時間: %1").arg(Milliseconds(open->OpeningMs));
    if (const QString protection = ProtectionShort(open->Protection); !protection.isEmpty())
        second += QStringLiteral(" / ") + protection;
    lines << second;
    // Told before anything else, in the first line the status shows.
    if (open->Protection.InTheClear())
        lines.prepend(InTheClearWarning(open->Protection));
    return lines;
}
