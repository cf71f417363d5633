/*
 * Turns the facts gathered about a failed login into the lines the user reads. Lines() follows the
 * order of a login (data source, driver, network, server's answer) and stops after the step named
 * by failedStep, so facts of later steps are not consulted. The helpers put a passed or failed
 * mark before each line and take the wording from LoginMessages. Text() sets those lines under the
 * heading. It only reads the facts; nothing is probed here.
 */
#include "LoginVerdict.h"

#include "LoginMessages.h"

namespace {

namespace Text = LoginMessages;

QString DataSourceLine(const LoginFacts& facts)
{
    const QString name = facts.dataSource.isEmpty() ? Text::DefaultDataSource() : facts.dataSource;
    if (!facts.dataSourceFound) {
        QString line = Text::FailedMark() + Text::DataSourceNotFound(name, facts.filesSearched);
        if (!facts.nearName.isEmpty())
            line += Text::NearName(facts.nearName);
        return line;
    }
    QString line =
        Text::PassedMark()
        + Text::DataSourceFound(name, facts.systemDataSource, facts.dataSourceFile, facts.driver);
    // The defined spelling is added only when it differs from the name asked for, as with "Sales"
    // defined and "sales" asked.
    if (facts.dataSourceName != facts.dataSource && !facts.dataSourceName.isEmpty())
        line += Text::DefinedSpelling(facts.dataSourceName);
    return line;
}

QString DriverLine(const LoginFacts& facts)
{
    if (facts.driver.isEmpty())
        return Text::FailedMark() + Text::NoDriverGiven();
    if (facts.driverLibrary.isEmpty())
        return Text::FailedMark() + Text::DriverNotDefined(facts.driver);
    if (facts.driverLoads)
        return Text::PassedMark() + Text::DriverLoads(facts.driverLibrary);
    return Text::FailedMark() + Text::DriverDoesNotLoad(facts.driverLibrary, facts.loaderMessage);
}

QString NetworkLine(const LoginFacts& facts)
{
    // An IPv6 address gets brackets so that its colons stay apart from the port's: ::1 with port
    // 5432 reads [::1]:5432.
    const QString where = QStringLiteral("%1:%2%3").arg(
        facts.host.contains(u':') ? u'[' + facts.host + u']' : facts.host,
        QString::number(facts.port), facts.defaultPort ? Text::DefaultPort() : QString());
    const QString service =
        facts.serviceName.isEmpty() ? QString() : Text::ServiceName(facts.serviceName);
    const QString head = Text::NetworkHead(service, where);
    if (!facts.resolved)
        return Text::FailedMark()
               + Text::NameNotResolved(head, facts.host, facts.resolveTimedOut, facts.resolveError);
    const QString resolved = Text::NameResolved(head, facts.addresses);
    switch (facts.tcp) {
    case LoginFacts::Tcp::Open:
        // Below 10 ms one decimal is kept, so 0.42 reads 0.4 rather than 0, while 37.6 reads 38.
        return Text::PassedMark()
               + Text::TcpOpen(resolved,
                               QString::number(facts.tcpMs, 'f', facts.tcpMs < 10 ? 1 : 0));
    case LoginFacts::Tcp::Refused:
        return Text::FailedMark() + Text::TcpRefused(resolved);
    case LoginFacts::Tcp::NoAnswer:
    case LoginFacts::Tcp::NotTried:
        return Text::FailedMark() + Text::TcpNoAnswer(resolved);
    case LoginFacts::Tcp::Failed:
        break;
    }
    return Text::FailedMark() + Text::TcpFailed(resolved, facts.tcpError);
}

QString AnswerLine(const LoginFacts& facts)
{
    // The failed mark is fixed before the cause is looked at: Lines() comes here only when no
    // earlier step is the failed one.
    const QString head = Text::FailedMark() + Text::AnswerHead();
    switch (facts.answer) {
    case LoginFacts::Answer::LoginRefused:
        return head + Text::LoginRefused();
    case LoginFacts::Answer::DatabaseMissing:
        return head + Text::DatabaseMissing();
    case LoginFacts::Answer::EncryptionRequired:
        return head + Text::EncryptionRequired();
    case LoginFacts::Answer::TimedOut:
        return head + Text::AnswerTimedOut();
    case LoginFacts::Answer::None:
    case LoginFacts::Answer::Other:
        break;
    }
    return head + Text::OtherAnswer(facts.sqlState);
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
    // Without a network step two cases remain. A service name that ServerAddress::Read could not
    // resolve is a failure to show; a local socket or a file leaves serviceName empty and gets no
    // line at all.
    if (facts.networkApplies)
        lines << NetworkLine(facts);
    else if (!facts.serviceName.isEmpty())
        lines << Text::FailedMark() + Text::ServiceNotInTnsnames(facts.serviceName);
    if (facts.failedStep == Step::Network)
        return lines;
    lines << AnswerLine(facts);
    return lines;
}

QString LoginVerdict::Text(const LoginFacts& facts)
{
    QStringList lines = Lines(facts);
    if (facts.stoppedShort)
        lines << Text::DiagnosisStoppedShort();
    return Text::DiagnosisHeading() + lines.join(u'\n');
}
