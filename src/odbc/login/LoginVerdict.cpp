#include "LoginVerdict.h"

namespace {

const QString kPassed = QStringLiteral("○ ");
const QString kFailed = QStringLiteral("× ");

QString DataSourceLine(const LoginFacts& facts)
{
    const QString name =
        facts.dataSource.isEmpty() ? QStringLiteral("(既定のデータソース)") : facts.dataSource;
    if (!facts.dataSourceFound) {
        QString line = kFailed
                       + QStringLiteral("データソース: %1 が見つかりません (探したファイル: %2)")
                             .arg(name, facts.filesSearched.isEmpty()
                                            ? QStringLiteral("なし")
                                            : facts.filesSearched.join(QStringLiteral(", ")));
        if (!facts.nearName.isEmpty())
            line += QStringLiteral("。近い名前: %1").arg(facts.nearName);
        return line;
    }
    QString line =
        kPassed
        + QStringLiteral("データソース: %1 は%2の %3 にあります (ドライバ: %4)")
              .arg(name,
                   facts.systemDataSource ? QStringLiteral("システム") : QStringLiteral("ユーザー"),
                   facts.dataSourceFile, facts.driver);
    if (facts.dataSourceName != facts.dataSource && !facts.dataSourceName.isEmpty())
        line += QStringLiteral("。定義での綴り: %1").arg(facts.dataSourceName);
    return line;
}

QString DriverLine(const LoginFacts& facts)
{
    if (facts.driver.isEmpty())
        return kFailed
               + QStringLiteral("ドライバ: データソースにドライバの指定 (Driver) がありません");
    if (facts.driverLibrary.isEmpty())
        return kFailed
               + QStringLiteral("ドライバ: %1 は odbcinst.ini に定義されていません")
                     .arg(facts.driver);
    if (facts.driverLoads)
        return kPassed + QStringLiteral("ドライバ: %1 を読み込めます").arg(facts.driverLibrary);
    return kFailed
           + QStringLiteral("ドライバ: %1 を読み込めません: %2")
                 .arg(facts.driverLibrary, facts.loaderMessage);
}

QString NetworkLine(const LoginFacts& facts)
{
    const QString where = QStringLiteral("%1:%2%3").arg(
        facts.host.contains(u':') ? u'[' + facts.host + u']' : facts.host,
        QString::number(facts.port),
        facts.defaultPort ? QStringLiteral(" (既定のポート)") : QString());
    const QString service = facts.serviceName.isEmpty()
                                ? QString()
                                : QStringLiteral("ネットサービス名 %1 → ").arg(facts.serviceName);
    const QString head = QStringLiteral("ネットワーク: %1%2").arg(service, where);
    if (!facts.resolved)
        return kFailed
               + QStringLiteral("%1 — %2 の名前を解決できません (%3)")
                     .arg(head, facts.host,
                          facts.resolveTimedOut ? QStringLiteral("数秒以内に応答がありません")
                                                : facts.resolveError);
    const QString resolved =
        QStringLiteral("%1 — 名前解決 %2").arg(head, facts.addresses.join(QStringLiteral(", ")));
    switch (facts.tcp) {
    case LoginFacts::Tcp::Open:
        return kPassed
               + QStringLiteral("%1、TCP 接続 %2 ms")
                     .arg(resolved, QString::number(facts.tcpMs, 'f', facts.tcpMs < 10 ? 1 : 0));
    case LoginFacts::Tcp::Refused:
        return kFailed + QStringLiteral("%1、TCP 接続が拒否されました").arg(resolved);
    case LoginFacts::Tcp::NoAnswer:
    case LoginFacts::Tcp::NotTried:
        return kFailed + QStringLiteral("%1、TCP 接続に数秒以内の応答がありません").arg(resolved);
    case LoginFacts::Tcp::Failed:
        break;
    }
    return kFailed + QStringLiteral("%1、TCP 接続できません (%2)").arg(resolved, facts.tcpError);
}

QString AnswerLine(const LoginFacts& facts)
{
    const QString head = QStringLiteral("サーバーの応答: ");
    switch (facts.answer) {
    case LoginFacts::Answer::LoginRefused:
        return kFailed + head + QStringLiteral("パスワードまたはユーザー ID が拒否されました");
    case LoginFacts::Answer::DatabaseMissing:
        return kFailed + head
               + QStringLiteral("データベースが存在しません (または使用を許可されていません)");
    case LoginFacts::Answer::EncryptionRequired:
        return kFailed + head + QStringLiteral("暗号化された接続 (SSL/TLS) が必要です");
    case LoginFacts::Answer::TimedOut:
        return kFailed + head + QStringLiteral("時間内に応答がありません (タイムアウト)");
    case LoginFacts::Answer::None:
    case LoginFacts::Answer::Other:
        break;
    }
    return kFailed + head
           + QStringLiteral("その他 (SQLSTATE %1)")
                 .arg(facts.sqlState.isEmpty() ? QStringLiteral("なし") : facts.sqlState);
}

}  // namespace

QStringList LoginVerdict::Lines(const LoginFacts& facts)
{
    using Step = LoginFacts::Step;
    QStringList lines{DataSourceLine(facts)};
    if (facts.failedStep == Step::DataSource)
        return lines;
    lines << DriverLine(facts);
    if (facts.failedStep == Step::Driver)
        return lines;
    if (facts.networkApplies)
        lines << NetworkLine(facts);
    else if (!facts.serviceName.isEmpty())
        lines << kFailed
                     + QStringLiteral(
                           "ネットワーク: ネットサービス名 %1 が tnsnames.ora に見つかりません")
                           .arg(facts.serviceName);
    if (facts.failedStep == Step::Network)
        return lines;
    lines << AnswerLine(facts);
    return lines;
}

QString LoginVerdict::Text(const LoginFacts& facts)
{
    QStringList lines = Lines(facts);
    if (facts.stoppedShort)
        lines << QStringLiteral("(ドライバマネージャのエラーのため、診断はここで中断しました)");
    return QStringLiteral("診断:\n") + lines.join(u'\n');
}
