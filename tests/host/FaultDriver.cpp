// A test ODBC driver that passes every call on to sqliteodbc and, where its data source says so,
// fails in one of them the way a broken driver does:
//   FaultIn = SQLDriverConnect | SQLExecDirect | SQLFetch | SQLGetData | SQLEndTran | SQLGetDiagRec
//   Fault   = crash (SIGSEGV) | abort (SIGABRT) | exit (status 3) | hang | spin
// For SQLGetDiagRec the statement fails first, so that its diagnostics are read (SQLError too). The fault comes
// at the first such call after the connection opened (or at the opening itself); the statement
// conntest reads the account's rights with as it opens counts as part of the opening.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

extern "C" bool FaultDriverResolve(void* library);

namespace {

void* real = nullptr;
std::string faultIn;
std::string fault;
bool connected = false;
SQLHSTMT opening = SQL_NULL_HSTMT;  // the statement that reads the rights at the opening

template <typename F>
F Real(const char* name)
{
    return reinterpret_cast<F>(dlsym(real, name));
}

__attribute__((constructor)) void Load()
{
    real = dlopen(CONNTEST_REAL_DRIVER, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!real || !FaultDriverResolve(real))
        _exit(97);
}

std::string Attribute(const std::string& text, const char* keyword)
{
    std::string lower = text;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string key = std::string(keyword) + "=";
    for (std::size_t at = 0; at < lower.size();) {
        const std::size_t end = std::min(lower.find(';', at), lower.size());
        if (lower.compare(at, key.size(), key) == 0)
            return text.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

std::string Setting(const std::string& dataSource, const char* keyword)
{
    char value[256] = {};
    SQLGetPrivateProfileString(dataSource.c_str(), keyword, "", value, sizeof value, "odbc.ini");
    return value;
}

void Fail()
{
    if (fault == "crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (fault == "abort")
        std::abort();
    if (fault == "exit")
        _exit(3);
    if (fault == "hang") {
        for (;;)
            pause();
    }
    if (fault == "spin") {
        for (;;)
            asm volatile("" ::: "memory");
    }
}

bool FaultsIn(const char* call)
{
    return (connected || std::strcmp(call, "SQLDriverConnect") == 0) && faultIn == call;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength,
                                   SQLCHAR* out, SQLSMALLINT outCap, SQLSMALLINT* outLength,
                                   SQLUSMALLINT completion)
{
    const std::string text(reinterpret_cast<const char*>(in),
                           inLength == SQL_NTS ? std::strlen(reinterpret_cast<const char*>(in))
                                               : std::size_t(inLength));
    const std::string dataSource = Attribute(text, "dsn");
    faultIn = Setting(dataSource, "FaultIn");
    fault = Setting(dataSource, "Fault");
    if (FaultsIn("SQLDriverConnect"))
        Fail();
    using F = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                            SQLSMALLINT*, SQLUSMALLINT);
    const SQLRETURN rc =
        Real<F>("SQLDriverConnect")(dbc, window, in, inLength, out, outCap, outLength, completion);
    connected = SQL_SUCCEEDED(rc);
    return rc;
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length)
{
    const char* rights = "SELECT (SELECT file FROM pragma_database_list";
    opening = std::strncmp(reinterpret_cast<const char*>(text), rights, std::strlen(rights)) == 0
                  ? stmt
                  : SQL_NULL_HSTMT;
    if (stmt == opening) {
        using F = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
        return Real<F>("SQLExecDirect")(stmt, text, length);
    }
    if (FaultsIn("SQLExecDirect"))
        Fail();
    if (FaultsIn("SQLGetDiagRec"))
        return SQL_ERROR;
    using F = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    return Real<F>("SQLExecDirect")(stmt, text, length);
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt)
{
    if (stmt != opening && FaultsIn("SQLFetch"))
        Fail();
    using F = SQLRETURN (*)(SQLHSTMT);
    return Real<F>("SQLFetch")(stmt);
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                             SQLPOINTER value, SQLLEN cap, SQLLEN* indicator)
{
    if (stmt != opening && FaultsIn("SQLGetData"))
        Fail();
    using F = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    return Real<F>("SQLGetData")(stmt, column, cType, value, cap, indicator);
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion)
{
    if (FaultsIn("SQLEndTran"))
        Fail();
    using F = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    return Real<F>("SQLEndTran")(type, handle, completion);
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT cap,
                                SQLSMALLINT* length)
{
    if (FaultsIn("SQLGetDiagRec"))
        Fail();
    using F = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                            SQLSMALLINT, SQLSMALLINT*);
    return Real<F>("SQLGetDiagRec")(type, handle, record, state, native, text, cap, length);
}

// The driver manager may read a driver's diagnostics through the older call.
SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state,
                           SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT cap, SQLSMALLINT* length)
{
    if (FaultsIn("SQLGetDiagRec"))
        Fail();
    using F = SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                            SQLSMALLINT, SQLSMALLINT*);
    return Real<F>("SQLError")(env, dbc, stmt, state, native, text, cap, length);
}

}  // extern "C"
