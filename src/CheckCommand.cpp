/*
 * Runs one login from the command line and turns its result into text or JSON and an exit status.
 * Run() parses the arguments, fills a LoginFields from them and from Login.ini, and connects;
 * Connected() or Failed() then makes an Outcome from the open connection or the caught exception.
 * Both forms of output are written from that one Outcome at the end. A fault in the command line
 * ends the run before a file or standard input is read.
 */
#include "CheckCommand.h"

#include "ConnectionSummary.h"
#include "LoginFields.h"
#include "RightsSummary.h"
#include "Unit2.h"
#include "controls/Application.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/login/LoginError.h"
#include "odbc/login/LoginVerdict.h"
#include "odbc/wrapper/ConnectionFacts.h"
#include "settings/DataProtection.h"
#include "settings/IniFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace {

// dataSource and user are optional so that an empty value differs from none: `--user=` gives an
// empty user ID, which replaces the one in Login.ini.
struct Options {
    bool check = false;
    bool help = false;
    bool json = false;
    bool passwordFromInput = false;
    std::optional<QString> dataSource;
    std::optional<QString> user;
    QString fault;  // what is wrong with the command line; empty when nothing
};

// Element 0 is the program's name and is skipped. The loop ends once a fault is set, so the first
// fault is the one told.
Options Parse(const QStringList& arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size() && options.fault.isEmpty(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == u"--check") {
            options.check = true;
        } else if (argument == u"--help" || argument == u"-h") {
            options.help = true;
        } else if (argument == u"--json") {
            options.json = true;
        } else if (argument == u"--password-stdin") {
            options.passwordFromInput = true;
        } else if (argument == u"--user") {
            // The next argument is taken whatever it looks like: `--user --json` makes "--json"
            // the user ID and leaves the JSON output off.
            if (i + 1 >= arguments.size())
                options.fault = QStringLiteral("--user にユーザー ID がありません");
            else
                options.user = arguments.at(++i);
        } else if (argument.startsWith(u"--user=")) {
            // The prefix is seven characters long, so `--user=abc` gives "abc".
            options.user = argument.mid(7);
        } else if (argument == u"--password" || argument.startsWith(u"--password=")) {
            // Never echoed: it may be the password itself.
            options.fault = QStringLiteral("パスワードはコマンドラインでは受け取りません "
                                           "(--password-stdin で標準入力から渡してください)");
        } else if (argument.startsWith(u'-') && argument != u"-") {
            // A lone "-" does not come here; it counts as the name of a data source.
            options.fault = QStringLiteral("不明なオプションです: %1").arg(argument);
        } else if (options.dataSource) {
            options.fault = QStringLiteral("データソースは一つだけ指定できます");
        } else {
            // An empty argument lands here too and counts as given, so a second name after it is a
            // fault.
            options.dataSource = argument;
        }
    }
    if (options.fault.isEmpty() && !options.check && !options.help)
        options.fault = QStringLiteral("--check がありません");
    return options;
}

// The failed step decides first; the answer counts only where the server gave one. A failure at
// Step::Network is thus 5 whatever `answer` holds. Neither switch has a default, so a compiler
// that warns of unhandled enumerators points here when one is added.
int StatusOf(const LoginFacts& facts)
{
    using Step = LoginFacts::Step;
    using Answer = LoginFacts::Answer;
    switch (facts.failedStep) {
    case Step::DataSource:
        return CheckCommand::DataSourceNotFound;
    case Step::Driver:
        return CheckCommand::DriverNotLoaded;
    case Step::Network:
        return CheckCommand::ServerUnreachable;
    case Step::ServerAnswer:
        break;
    }
    switch (facts.answer) {
    case Answer::LoginRefused:
        return CheckCommand::LoginRefused;
    case Answer::DatabaseMissing:
        return CheckCommand::DatabaseMissing;
    case Answer::EncryptionRequired:
        return CheckCommand::EncryptionRequired;
    case Answer::TimedOut:
        return CheckCommand::ServerTimedOut;
    case Answer::None:
    case Answer::Other:
        break;
    }
    return CheckCommand::ServerRefusedOther;
}

// These names go into the JSON output, so a renamed one breaks whoever compares them.
QString StepName(LoginFacts::Step step)
{
    switch (step) {
    case LoginFacts::Step::DataSource:
        return QStringLiteral("dataSource");
    case LoginFacts::Step::Driver:
        return QStringLiteral("driver");
    case LoginFacts::Step::Network:
        return QStringLiteral("network");
    case LoginFacts::Step::ServerAnswer:
        break;
    }
    return QStringLiteral("serverAnswer");
}

QString AnswerName(LoginFacts::Answer answer)
{
    switch (answer) {
    case LoginFacts::Answer::LoginRefused:
        return QStringLiteral("loginRefused");
    case LoginFacts::Answer::DatabaseMissing:
        return QStringLiteral("databaseMissing");
    case LoginFacts::Answer::EncryptionRequired:
        return QStringLiteral("encryptionRequired");
    case LoginFacts::Answer::TimedOut:
        return QStringLiteral("timedOut");
    case LoginFacts::Answer::Other:
        return QStringLiteral("other");
    case LoginFacts::Answer::None:
        break;
    }
    return QStringLiteral("none");
}

QJsonObject FactsJson(const ConnectionFacts& facts)
{
    // openingMs stays the plain number, while the printed lines round it.
    QJsonObject object{
        {QStringLiteral("dataSourceFile"), facts.DataSourceFile},
        {QStringLiteral("dbms"), facts.DbmsName},
        {QStringLiteral("dbmsVersion"), facts.DbmsVersion},
        {QStringLiteral("driver"), facts.DriverName},
        {QStringLiteral("driverVersion"), facts.DriverVersion},
        {QStringLiteral("odbcVersion"), facts.OdbcVersion},
        {QStringLiteral("openingMs"), facts.OpeningMs},
    };
    // The key is left out rather than written empty, so a reader has to allow for its absence.
    if (!facts.FetchSettings.isEmpty())
        object.insert(QStringLiteral("fetchSettings"), facts.FetchSettings);
    return object;
}

// What the check found, as the lines it prints and the JSON object that says the same.
struct Outcome {
    // Stays as it is for an exception that is no ELoginError; Failed() sets another status only
    // for that type.
    int status = CheckCommand::OtherFailure;
    QStringList lines;
    QJsonObject json;
};

// A remembered password that this user's key does not open reaches the dialog as an empty field,
// which the user sees there; here it is told.
QString UnopenedPasswordNotice(const QString& iniFile)
{
    // Read without the Unprotect step that LoginFields::Read() passes, so the text comes as it is
    // stored and IsProtected() can judge it. A stored value that is not protected gives no notice.
    const QString stored =
        TIniFile(iniFile).ReadString(QStringLiteral("DBInfo"), QStringLiteral("Password"), {});
    if (!DataProtection::IsProtected(stored))
        return {};
    return QStringLiteral("注意: %1 に記憶されたパスワードをこのユーザーの鍵で開けないため、"
                          "空のパスワードで接続しました")
        .arg(iniFile);
}

// To be called only once the login has succeeded: Facts() is dereferenced without a test.
Outcome Connected(const TADOConnection& connection, const QString& dataSource, const QString& user)
{
    // Never opened, so the summary leaves out the row count and the fetch time.
    const TADOQuery noQuery;
    const ConnectionFacts& facts = *connection.Facts();
    Outcome outcome;
    outcome.status = CheckCommand::LoggedIn;
    const QString who =
        user.isEmpty() ? dataSource : QStringLiteral("%1 / %2").arg(dataSource, user);
    // The summary comes as one text with line breaks; it is split so that the JSON array gets one
    // entry for each line.
    outcome.lines << QStringLiteral("○ 接続しました: %1").arg(who)
                  << ConnectionSummary(connection, noQuery).split(u'\n');
    outcome.json = {
        {QStringLiteral("facts"), FactsJson(facts)},
        {QStringLiteral("protection"), ProtectionJson(facts.Protection)},
        {QStringLiteral("rights"), RightsJson(facts.Rights)},
    };
    return outcome;
}

// The two casts are independent: the first chooses where the message comes from, the second adds
// the status and the diagnosis. Without an ELoginError the keys failedStep, answer, verdict and
// diagnosisStoppedShort are absent from the JSON.
Outcome Failed(const std::exception& error)
{
    Outcome outcome;
    outcome.lines = TApplication::ReportText(error).split(u'\n');
    if (const auto* database = dynamic_cast<const EDatabaseError*>(&error))
        outcome.json.insert(QStringLiteral("message"), database->Message());
    else
        outcome.json.insert(QStringLiteral("message"), TApplication::MessageOf(error));
    if (const auto* login = dynamic_cast<const ELoginError*>(&error)) {
        const LoginFacts& facts = login->Facts();
        outcome.status = StatusOf(facts);
        outcome.json.insert(QStringLiteral("failedStep"), StepName(facts.failedStep));
        outcome.json.insert(QStringLiteral("answer"), AnswerName(facts.answer));
        outcome.json.insert(QStringLiteral("verdict"),
                            QJsonArray::fromStringList(LoginVerdict::Lines(facts)));
        outcome.json.insert(QStringLiteral("diagnosisStoppedShort"), facts.stoppedShort);
    }
    return outcome;
}

}  // namespace

QString CheckCommand::UsageText()
{
    // The exit statuses are repeated here by number, so a change to CheckCommand::Status needs one
    // here as well.
    return QStringLiteral(
        "使い方: conntest --check [データソース] [--user ユーザーID] [--password-stdin] [--json]\n"
        "        conntest --help\n"
        "接続ダイアログと同じようにログインし、接続の情報、または失敗した手順の診断を表示します。\n"
        "指定のない値は Login.ini に記憶された値を使います (パスワードはこのユーザーの鍵で開きます)。\n"
        "  --user ID          ユーザー ID\n"
        "  --password-stdin   パスワードを標準入力の一行から読みます (コマンドラインでは受け取りません)\n"
        "  --json             同じ内容を一つの JSON オブジェクトで出力します\n"
        "終了ステータス: 0 ログイン成功、1 その他の失敗 (Login.ini や鍵を読めない、ドライバの"
        "プロセスが終了した など)、2 使い方の誤り、3 データソースが見つからない、4 ドライバを"
        "読み込めない、5 サーバーに届かない (名前解決・TCP)、6 パスワードまたはユーザー ID の拒否、"
        "7 データベースがない、8 暗号化が必要、9 サーバーの応答がタイムアウト、10 サーバーのその他の"
        "拒否\n");
}

std::optional<QString> CheckCommand::ReadStandardInputLine()
{
    termios saved{};
    // tcgetattr() has to succeed too: without the saved settings there would be nothing to restore
    // afterwards. Otherwise the line is read with no prompt and no change of settings.
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // The prompt goes to stderr, as does the line break below, so that standard output holds
        // nothing but the result.
        std::fputs("パスワード: ", stderr);
        termios quiet = saved;
        // Only the echo goes off; line editing stays as it was. TCSAFLUSH also drops input typed
        // ahead and not yet read.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // A last line without a line break counts as read, and so does an empty line, which gives an
    // empty password. The end of input before any character gives nullopt.
    const bool read = static_cast<bool>(std::getline(std::cin, line)) || !line.empty();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the cursor still stands behind the prompt.
        std::fputs("\n", stderr);
    }
    // Input with CRLF line ends leaves the '\r' behind: "abc\r\n" arrives as "abc\r".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    QString password = QString::fromUtf8(line);
    // The bytes go; the text lives on in the one copy the caller gets.
    std::fill(line.begin(), line.end(), '\0');
    // Tested only now, so that the terminal has its settings back on this path too.
    if (!read)
        return std::nullopt;
    return password;
}

int CheckCommand::Run(const QStringList& arguments, QTextStream& out, QTextStream& err,
                      const LineReader& readPassword)
{
    const Options options = Parse(arguments);
    // Comes before the help, so `--help --unknown` is a fault with status 2.
    if (!options.fault.isEmpty()) {
        err << "conntest: " << options.fault << '\n' << UsageText();
        err.flush();
        return Usage;
    }
    // --help wins over --check: no login is tried, and the status is 0.
    if (options.help) {
        out << UsageText();
        out.flush();
        return LoggedIn;
    }

    // Declared outside the try because the code after it needs them whether the login succeeds or
    // fails. dataSource and user stay empty in the JSON when an exception comes before they are
    // set.
    LoginFields fields;
    QString dataSource;
    QString user;
    QString notice;
    Outcome outcome;
    try {
        std::optional<QString> password;
        if (options.passwordFromInput) {
            password = readPassword();
            // Thrown so that it ends like any other failure, with status 1 and as JSON where that
            // was asked for, and no login is tried.
            if (!password)
                throw std::runtime_error("標準入力からパスワードを読めません");
        }
        // Login.ini only for what was not given: a password given needs no key.
        if (!options.dataSource || !options.user || !password)
            fields = LoginFields::Read(TForm2::SettingsFilePath(), LoginFields::FirstRun());
        // Found out before the login, so the notice also goes with a failed one, where the empty
        // password may be the reason.
        if (!password && fields.Password.isEmpty())
            notice = UnopenedPasswordNotice(TForm2::SettingsFilePath());
        // Given values are laid over the remembered ones only after the file is read; the other
        // way round Read() would replace them.
        if (options.dataSource)
            fields.DataBase = *options.dataSource;
        if (options.user)
            fields.UserID = *options.user;
        if (password)
            fields.Password = *password;
        // Trimmed just as Connect() does it, so the output names the values the login used.
        dataSource = LoginFields::TrimControls(fields.DataBase);
        user = LoginFields::TrimControls(fields.UserID);
        TADOConnection connection;
        connection.SetLoginPrompt(false);
        fields.Connect(connection);
        // The connection ends with this block, so everything to be told about it is turned into
        // text and JSON here.
        outcome = Connected(connection, dataSource, user);
    } catch (const std::exception& error) {
        outcome = Failed(error);
    }
    fields.Password.fill(u'\0');
    if (!notice.isEmpty()) {
        outcome.lines.prepend(notice);
        outcome.json.insert(QStringLiteral("notice"), notice);
    }

    if (options.json) {
        // insert() replaces a key of the same name, so Connected() and Failed() must not use the
        // keys added here for anything else.
        QJsonObject object = outcome.json;
        object.insert(QStringLiteral("status"), outcome.status);
        object.insert(QStringLiteral("ok"), outcome.status == LoggedIn);
        object.insert(QStringLiteral("dataSource"), dataSource);
        object.insert(QStringLiteral("user"), user);
        object.insert(QStringLiteral("lines"), QJsonArray::fromStringList(outcome.lines));
        // The compact form has no line breaks, and those inside strings are escaped, so the object
        // is exactly one line.
        out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
    } else {
        out << outcome.lines.join(u'\n') << '\n';
    }
    out.flush();
    return outcome.status;
}

// Looks at each argument without regard to its place: `--user --check` gives true, though Parse()
// then takes "--check" as the user ID and reports a fault.
bool CheckCommand::Wanted(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--check" || argument == "--help" || argument == "-h")
            return true;
    }
    return false;
}
