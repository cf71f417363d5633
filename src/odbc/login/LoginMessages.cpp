/*
 * Builds the Japanese wording of a login diagnosis, from marks and heading to one sentence per
 * finding. The functions share no state and only fill in placeholders; which finding applies is
 * for the caller to decide. Some return whole sentences, others fragments that carry their own
 * leading or trailing punctuation. The network texts nest: a head goes into a name resolution
 * text, and that into a TCP text.
 */
#include "LoginMessages.h"

namespace LoginMessages {

QString PassedMark()
{
    return QStringLiteral("○ ");
}

QString FailedMark()
{
    return QStringLiteral("× ");
}

QString DiagnosisHeading()
{
    return QStringLiteral("診断:\n");
}

QString DiagnosisStoppedShort()
{
    return QStringLiteral("(ドライバマネージャのエラーのため、診断はここで中断しました)");
}

QString DefaultDataSource()
{
    return QStringLiteral("(既定のデータソース)");
}

// An empty file list is shown as "なし", so the parentheses are never left blank.
QString DataSourceNotFound(const QString& name, const QStringList& filesSearched)
{
    return QStringLiteral("データソース: %1 が見つかりません (探したファイル: %2)")
        .arg(name, filesSearched.isEmpty() ? QStringLiteral("なし")
                                           : filesSearched.join(QStringLiteral(", ")));
}

// Begins with the full stop that closes the sentence it is appended to, so it can't stand alone.
QString NearName(const QString& name)
{
    return QStringLiteral("。近い名前: %1").arg(name);
}

QString DataSourceFound(const QString& name, bool system, const QString& file,
                        const QString& driver)
{
    return QStringLiteral("データソース: %1 は%2の %3 にあります (ドライバ: %4)")
        .arg(name, system ? QStringLiteral("システム") : QStringLiteral("ユーザー"), file, driver);
}

QString DefinedSpelling(const QString& name)
{
    return QStringLiteral("。定義での綴り: %1").arg(name);
}

QString NoDriverGiven()
{
    return QStringLiteral("ドライバ: データソースにドライバの指定 (Driver) がありません");
}

QString DriverNotDefined(const QString& driver)
{
    return QStringLiteral("ドライバ: %1 は odbcinst.ini に定義されていません").arg(driver);
}

QString DriverLoads(const QString& library)
{
    return QStringLiteral("ドライバ: %1 を読み込めます").arg(library);
}

QString DriverDoesNotLoad(const QString& library, const QString& loaderMessage)
{
    return QStringLiteral("ドライバ: %1 を読み込めません: %2").arg(library, loaderMessage);
}

QString DefaultPort()
{
    return QStringLiteral(" (既定のポート)");
}

QString ServiceName(const QString& service)
{
    return QStringLiteral("ネットサービス名 %1 → ").arg(service);
}

// Joins both parts without a separator: a service has to bring its own, as the arrow ending
// ServiceName() does, and an empty one leaves just the place.
QString NetworkHead(const QString& service, const QString& where)
{
    return QStringLiteral("ネットワーク: %1%2").arg(service, where);
}

QString ServiceNotInTnsnames(const QString& service)
{
    return QStringLiteral("ネットワーク: ネットサービス名 %1 が tnsnames.ora に見つかりません")
        .arg(service);
}

// On a timeout the resolver's error is dropped in favour of a fixed text.
QString NameNotResolved(const QString& head, const QString& host, bool timedOut,
                        const QString& error)
{
    return QStringLiteral("%1 — %2 の名前を解決できません (%3)")
        .arg(head, host, timedOut ? QStringLiteral("数秒以内に応答がありません") : error);
}

QString NameResolved(const QString& head, const QStringList& addresses)
{
    return QStringLiteral("%1 — 名前解決 %2").arg(head, addresses.join(QStringLiteral(", ")));
}

// The first argument is a whole text such as NameResolved() returns. Both are filled in by one
// arg() call, so a "%2" inside the first is not taken for a placeholder.
QString TcpOpen(const QString& resolved, const QString& ms)
{
    return QStringLiteral("%1、TCP 接続 %2 ms").arg(resolved, ms);
}

QString TcpRefused(const QString& resolved)
{
    return QStringLiteral("%1、TCP 接続が拒否されました").arg(resolved);
}

QString TcpNoAnswer(const QString& resolved)
{
    return QStringLiteral("%1、TCP 接続に数秒以内の応答がありません").arg(resolved);
}

QString TcpFailed(const QString& resolved, const QString& error)
{
    return QStringLiteral("%1、TCP 接続できません (%2)").arg(resolved, error);
}

QString AnswerHead()
{
    return QStringLiteral("サーバーの応答: ");
}

QString LoginRefused()
{
    return QStringLiteral("パスワードまたはユーザー ID が拒否されました");
}

// Covers a forbidden database too, since LoginDiagnosis::Classify() gives 1044 and 1049 the same
// answer.
QString DatabaseMissing()
{
    return QStringLiteral("データベースが存在しません (または使用を許可されていません)");
}

QString EncryptionRequired()
{
    return QStringLiteral("暗号化された接続 (SSL/TLS) が必要です");
}

QString AnswerTimedOut()
{
    return QStringLiteral("時間内に応答がありません (タイムアウト)");
}

// The state is empty when the driver left no records; "なし" then stands in for it.
QString OtherAnswer(const QString& sqlState)
{
    return QStringLiteral("その他 (SQLSTATE %1)")
        .arg(sqlState.isEmpty() ? QStringLiteral("なし") : sqlState);
}

}  // namespace LoginMessages
