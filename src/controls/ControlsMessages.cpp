/*
 * Returns fixed Japanese literals, except that two of the texts insert a number of seconds.
 */
#include "ControlsMessages.h"

namespace ControlsMessages {

QString UnknownError()
{
    return QStringLiteral("不明なエラーが発生しました");
}

QString CloseQuestion()
{
    return QStringLiteral("実行中のコマンドを中止して閉じますか？");
}

QString Yes()
{
    return QStringLiteral("はい");
}

QString No()
{
    return QStringLiteral("いいえ");
}

// The arguments fill the markers in order, so Running(true, 5) gives "接続中 5 秒" and Running(false,
// 12) gives "実行中 12 秒".
QString Running(bool connecting, qint64 seconds)
{
    return QStringLiteral("%1 %2 秒")
        .arg(connecting ? QStringLiteral("接続中") : QStringLiteral("実行中"))
        .arg(seconds);
}

QString EscapeStops()
{
    return QStringLiteral("Esc で中止");
}

QString Seconds(qint64 seconds)
{
    return QStringLiteral("%1 秒").arg(seconds);
}

QString StatusLineName()
{
    return QStringLiteral("状態");
}

}  // namespace ControlsMessages
