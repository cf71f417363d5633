#pragma once

#include <QString>
#include <QStringList>

// Every text of this layer that reaches the user: the running command's words and the last
// resort of the error report. The callers choose which.
namespace ControlsMessages {

// The error report.
QString UnknownError();

// The running command (RunningCommand, FetchPump) and the status line.
QString CloseQuestion();
QString Yes();
QString No();
QString Running(bool connecting, qint64 seconds);
QString EscapeStops();
QString Seconds(qint64 seconds);
QString StatusLineName();

}  // namespace ControlsMessages
