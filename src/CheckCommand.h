#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QTextStream;

// conntest --check: the Connect command without a window. It logs in as the dialog would (each
// value not given is the one Login.ini remembers, the password opened for this user), prints the
// connection's facts or the report of the failed login with its verdict, in the window's words,
// and exits with a status that names the step that failed. Needs no display.
class CheckCommand {
public:
    // The exit statuses; each failed step of the verdict has its own.
    enum Status {
        LoggedIn = 0,
        // Not a step of the verdict: Login.ini or the password's key can't be read, no password
        // came on standard input, the driver's process ended.
        OtherFailure = 1,
        Usage = 2,
        DataSourceNotFound = 3,
        DriverNotLoaded = 4,
        ServerUnreachable = 5,  // the name does not resolve, or no TCP connection
        LoginRefused = 6,  // the password or the user ID
        DatabaseMissing = 7,
        EncryptionRequired = 8,
        ServerTimedOut = 9,
        ServerRefusedOther = 10,
    };

    // One line of standard input without its line break; nullopt at its end.
    using LineReader = std::function<std::optional<QString>()>;

    // `arguments` as the program got them, its own name first; `readPassword` is asked once for
    // --password-stdin. What is found goes to `out`, the usage and its faults to `err`.
    static int Run(const QStringList& arguments, QTextStream& out, QTextStream& err,
                   const LineReader& readPassword);
    // Reads a line of the process's standard input, not shown where that is a terminal.
    static std::optional<QString> ReadStandardInputLine();

    // Whether the command line asks for this command rather than the window: --check or --help
    // among the arguments. Any other command line opens the window, which takes none.
    static bool Wanted(int argc, char** argv);

    static QString UsageText();
};
