#pragma once

#include <QString>
#include <QStringList>

// What was found, step by step, about a login that failed: where the data source is defined,
// whether its driver loads, whether its server can be reached, and how the server answered.
// It never holds the password or the driver's own message.
struct LoginFacts {
    // The step that failed first, or the last one that was reached.
    enum class Step { DataSource, Driver, Network, ServerAnswer };

    // Data source: the name as given, and the entry the driver manager goes by.
    QString dataSource;
    bool dataSourceFound = false;
    QString dataSourceName;  // the entry's own spelling
    QString dataSourceFile;  // the odbc.ini that defines it
    bool systemDataSource = false;  // in the system's odbc.ini rather than the user's
    QString driver;  // as odbc.ini names it
    QStringList filesSearched;  // when not found
    QString nearName;  // a defined name one edit away or differing in case only; empty if none

    // Driver: the library the driver manager was to load.
    QString driverLibrary;  // empty when odbcinst.ini names none for the driver
    bool driverLoads = false;
    QString loaderMessage;  // the dynamic loader's own words when it does not load

    // Network, when the data source names a server.
    enum class Tcp { NotTried, Open, Refused, NoAnswer, Failed };
    bool networkApplies = false;
    QString host;
    int port = 0;
    bool defaultPort = false;  // the driver's default, the data source giving none
    QString serviceName;  // a net service name resolved to host and port, if any
    bool resolved = false;
    QStringList addresses;
    QString resolveError;  // the resolver's own words
    bool resolveTimedOut = false;  // no answer from the resolver in time
    Tcp tcp = Tcp::NotTried;
    double tcpMs = 0;
    QString tcpError;

    // Server's answer, read from the driver's records.
    enum class Answer { None, LoginRefused, DatabaseMissing, EncryptionRequired, TimedOut, Other };
    Answer answer = Answer::None;
    QString sqlState;  // of the record the answer was read from (the first for Other)

    Step failedStep = Step::DataSource;
    // The driver manager failed the diagnosis itself at that step: what it says there is unproven.
    bool stoppedShort = false;
};
