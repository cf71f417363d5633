#pragma once

#include <QString>
#include <QStringList>

// Every text of the login's diagnosis that reaches the user, line by line (LoginVerdict): each
// step's line without its mark. The window and conntest --check show the same words.
namespace LoginMessages {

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

}  // namespace LoginMessages
