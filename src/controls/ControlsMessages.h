#pragma once

#include <QString>
#include <QStringList>

// Every text of this layer that reaches the user: the running command's words, the login's
// diagnosis line by line, and the last resort of the error report. The callers choose which.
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

// The diagnosis of a failed login (LoginVerdict): each step's line without its mark.
QString PassedMark();
QString FailedMark();
QString DiagnosisHeading();
QString DiagnosisStoppedShort();
QString DefaultDataSource();
QString DataSourceNotFound(const QString& name, const QStringList& filesSearched);
QString NearName(const QString& name);
QString DataSourceFound(const QString& name, bool system, const QString& file,
                        const QString& driver);
QString DefinedSpelling(const QString& name);
QString NoDriverGiven();
QString DriverNotDefined(const QString& driver);
QString DriverLoads(const QString& library);
QString DriverDoesNotLoad(const QString& library, const QString& loaderMessage);
QString DefaultPort();
QString ServiceName(const QString& service);
QString NetworkHead(const QString& service, const QString& where);
QString ServiceNotInTnsnames(const QString& service);
QString NameNotResolved(const QString& head, const QString& host, bool timedOut,
                        const QString& error);
QString NameResolved(const QString& head, const QStringList& addresses);
QString TcpOpen(const QString& resolved, const QString& ms);
QString TcpRefused(const QString& resolved);
QString TcpNoAnswer(const QString& resolved);
QString TcpFailed(const QString& resolved, const QString& error);
QString AnswerHead();
QString LoginRefused();
QString DatabaseMissing();
QString EncryptionRequired();
QString AnswerTimedOut();
QString OtherAnswer(const QString& sqlState);

}  // namespace ControlsMessages
