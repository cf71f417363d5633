// The entry points of the fault driver that only pass the call on: each jumps to the real
// driver's function of the same name with the caller's registers and stack as they came, so
// that no signature is needed here. Deliberately without the ODBC headers, whose declarations
// these stand-ins do not match.
#include <dlfcn.h>

// Each use defines a hidden pointer and an exported function that holds one instruction: for
// SQLTables, a jump through real_SQLTables. A naked function has no prologue or epilogue, so
// argument registers and stack arguments stay where the caller put them, and because this is a
// jump and not a call, the real function returns straight to the caller. extern "C" keeps the
// pointer's name unmangled, as the assembler text spells it out, and hidden visibility lets the
// %rip-relative access bind inside this library. The instruction is x86-64 only. Until
// FaultDriverResolve has filled the pointer, a call would jump to address 0.
#define CONNTEST_FORWARD(name)                                           \
    extern "C" __attribute__((visibility("hidden"))) void* real_##name;  \
    void* real_##name = nullptr;                                         \
    extern "C" __attribute__((naked, visibility("default"))) void name() \
    {                                                                    \
        asm("jmp *real_" #name "(%rip)");                                \
    }

CONNTEST_FORWARD(SQLAllocConnect)
CONNTEST_FORWARD(SQLAllocEnv)
CONNTEST_FORWARD(SQLAllocHandle)
CONNTEST_FORWARD(SQLAllocStmt)
CONNTEST_FORWARD(SQLBindCol)
CONNTEST_FORWARD(SQLBindParam)
CONNTEST_FORWARD(SQLBindParameter)
CONNTEST_FORWARD(SQLBrowseConnect)
CONNTEST_FORWARD(SQLBulkOperations)
CONNTEST_FORWARD(SQLCancel)
CONNTEST_FORWARD(SQLCloseCursor)
CONNTEST_FORWARD(SQLColAttribute)
CONNTEST_FORWARD(SQLColAttributes)
CONNTEST_FORWARD(SQLColumnPrivileges)
CONNTEST_FORWARD(SQLColumns)
CONNTEST_FORWARD(SQLConnect)
CONNTEST_FORWARD(SQLCopyDesc)
CONNTEST_FORWARD(SQLDataSources)
CONNTEST_FORWARD(SQLDescribeCol)
CONNTEST_FORWARD(SQLDescribeParam)
CONNTEST_FORWARD(SQLDisconnect)
CONNTEST_FORWARD(SQLDrivers)
CONNTEST_FORWARD(SQLExecute)
CONNTEST_FORWARD(SQLExtendedFetch)
CONNTEST_FORWARD(SQLFetchScroll)
CONNTEST_FORWARD(SQLForeignKeys)
CONNTEST_FORWARD(SQLFreeConnect)
CONNTEST_FORWARD(SQLFreeEnv)
CONNTEST_FORWARD(SQLFreeHandle)
CONNTEST_FORWARD(SQLFreeStmt)
CONNTEST_FORWARD(SQLGetConnectAttr)
CONNTEST_FORWARD(SQLGetConnectOption)
CONNTEST_FORWARD(SQLGetCursorName)
CONNTEST_FORWARD(SQLGetDescField)
CONNTEST_FORWARD(SQLGetDescRec)
CONNTEST_FORWARD(SQLGetDiagField)
CONNTEST_FORWARD(SQLGetEnvAttr)
CONNTEST_FORWARD(SQLGetFunctions)
CONNTEST_FORWARD(SQLGetInfo)
CONNTEST_FORWARD(SQLGetStmtAttr)
CONNTEST_FORWARD(SQLGetStmtOption)
CONNTEST_FORWARD(SQLGetTypeInfo)
CONNTEST_FORWARD(SQLMoreResults)
CONNTEST_FORWARD(SQLNativeSql)
CONNTEST_FORWARD(SQLNumParams)
CONNTEST_FORWARD(SQLNumResultCols)
CONNTEST_FORWARD(SQLParamData)
CONNTEST_FORWARD(SQLParamOptions)
CONNTEST_FORWARD(SQLPrepare)
CONNTEST_FORWARD(SQLPrimaryKeys)
CONNTEST_FORWARD(SQLProcedureColumns)
CONNTEST_FORWARD(SQLProcedures)
CONNTEST_FORWARD(SQLPutData)
CONNTEST_FORWARD(SQLRowCount)
CONNTEST_FORWARD(SQLSetConnectAttr)
CONNTEST_FORWARD(SQLSetConnectOption)
CONNTEST_FORWARD(SQLSetCursorName)
CONNTEST_FORWARD(SQLSetDescField)
CONNTEST_FORWARD(SQLSetDescRec)
CONNTEST_FORWARD(SQLSetEnvAttr)
CONNTEST_FORWARD(SQLSetParam)
CONNTEST_FORWARD(SQLSetPos)
CONNTEST_FORWARD(SQLSetScrollOptions)
CONNTEST_FORWARD(SQLSetStmtAttr)
CONNTEST_FORWARD(SQLSetStmtOption)
CONNTEST_FORWARD(SQLSpecialColumns)
CONNTEST_FORWARD(SQLStatistics)
CONNTEST_FORWARD(SQLTablePrivileges)
CONNTEST_FORWARD(SQLTables)
CONNTEST_FORWARD(SQLTransact)

// Finds every forwarded function in the real driver; false when one is missing.
extern "C" __attribute__((visibility("hidden"))) bool FaultDriverResolve(void* library)
{
    // Starts true and can only go to false: each line below combines its own result with the value
    // so far, so one miss is kept to the end.
    bool all = true;
    // The lookup stands left of && so that it runs even after an earlier miss; with the operands
    // swapped, the first miss would skip the later assignments. If all is already false and this
    // name is found, the pointer is still set and the result is true && false, which is false.
    // Searching through the library's handle matters as well: this driver exports the same names,
    // and a pointer that found its own forward would jump to itself forever.
    all = (real_SQLAllocConnect = dlsym(library, "SQLAllocConnect")) != nullptr && all;
    all = (real_SQLAllocEnv = dlsym(library, "SQLAllocEnv")) != nullptr && all;
    all = (real_SQLAllocHandle = dlsym(library, "SQLAllocHandle")) != nullptr && all;
    all = (real_SQLAllocStmt = dlsym(library, "SQLAllocStmt")) != nullptr && all;
    all = (real_SQLBindCol = dlsym(library, "SQLBindCol")) != nullptr && all;
    all = (real_SQLBindParam = dlsym(library, "SQLBindParam")) != nullptr && all;
    all = (real_SQLBindParameter = dlsym(library, "SQLBindParameter")) != nullptr && all;
    all = (real_SQLBrowseConnect = dlsym(library, "SQLBrowseConnect")) != nullptr && all;
    all = (real_SQLBulkOperations = dlsym(library, "SQLBulkOperations")) != nullptr && all;
    all = (real_SQLCancel = dlsym(library, "SQLCancel")) != nullptr && all;
    all = (real_SQLCloseCursor = dlsym(library, "SQLCloseCursor")) != nullptr && all;
    all = (real_SQLColAttribute = dlsym(library, "SQLColAttribute")) != nullptr && all;
    all = (real_SQLColAttributes = dlsym(library, "SQLColAttributes")) != nullptr && all;
    all = (real_SQLColumnPrivileges = dlsym(library, "SQLColumnPrivileges")) != nullptr && all;
    all = (real_SQLColumns = dlsym(library, "SQLColumns")) != nullptr && all;
    // A connection opened this way bypasses the SQLDriverConnect of FaultDriver.cpp, which alone
    // reads FaultIn and Fault and sets connected, so it arms no fault.
    all = (real_SQLConnect = dlsym(library, "SQLConnect")) != nullptr && all;
    all = (real_SQLCopyDesc = dlsym(library, "SQLCopyDesc")) != nullptr && all;
    all = (real_SQLDataSources = dlsym(library, "SQLDataSources")) != nullptr && all;
    all = (real_SQLDescribeCol = dlsym(library, "SQLDescribeCol")) != nullptr && all;
    all = (real_SQLDescribeParam = dlsym(library, "SQLDescribeParam")) != nullptr && all;
    all = (real_SQLDisconnect = dlsym(library, "SQLDisconnect")) != nullptr && all;
    all = (real_SQLDrivers = dlsym(library, "SQLDrivers")) != nullptr && all;
    // Prepared statements run through here and not through SQLExecDirect, so a fault set for
    // SQLExecDirect does not strike them.
    all = (real_SQLExecute = dlsym(library, "SQLExecute")) != nullptr && all;
    // Rows fetched with this call or with SQLFetchScroll do not pass the check in SQLFetch, so a
    // fault set there is not met by them.
    all = (real_SQLExtendedFetch = dlsym(library, "SQLExtendedFetch")) != nullptr && all;
    all = (real_SQLFetchScroll = dlsym(library, "SQLFetchScroll")) != nullptr && all;
    all = (real_SQLForeignKeys = dlsym(library, "SQLForeignKeys")) != nullptr && all;
    all = (real_SQLFreeConnect = dlsym(library, "SQLFreeConnect")) != nullptr && all;
    all = (real_SQLFreeEnv = dlsym(library, "SQLFreeEnv")) != nullptr && all;
    all = (real_SQLFreeHandle = dlsym(library, "SQLFreeHandle")) != nullptr && all;
    all = (real_SQLFreeStmt = dlsym(library, "SQLFreeStmt")) != nullptr && all;
    all = (real_SQLGetConnectAttr = dlsym(library, "SQLGetConnectAttr")) != nullptr && all;
    all = (real_SQLGetConnectOption = dlsym(library, "SQLGetConnectOption")) != nullptr && all;
    all = (real_SQLGetCursorName = dlsym(library, "SQLGetCursorName")) != nullptr && all;
    all = (real_SQLGetDescField = dlsym(library, "SQLGetDescField")) != nullptr && all;
    all = (real_SQLGetDescRec = dlsym(library, "SQLGetDescRec")) != nullptr && all;
    // Diagnostics read field by field go straight to the real driver; only SQLGetDiagRec and
    // SQLError carry the SQLGetDiagRec fault.
    all = (real_SQLGetDiagField = dlsym(library, "SQLGetDiagField")) != nullptr && all;
    all = (real_SQLGetEnvAttr = dlsym(library, "SQLGetEnvAttr")) != nullptr && all;
    all = (real_SQLGetFunctions = dlsym(library, "SQLGetFunctions")) != nullptr && all;
    all = (real_SQLGetInfo = dlsym(library, "SQLGetInfo")) != nullptr && all;
    all = (real_SQLGetStmtAttr = dlsym(library, "SQLGetStmtAttr")) != nullptr && all;
    all = (real_SQLGetStmtOption = dlsym(library, "SQLGetStmtOption")) != nullptr && all;
    all = (real_SQLGetTypeInfo = dlsym(library, "SQLGetTypeInfo")) != nullptr && all;
    all = (real_SQLMoreResults = dlsym(library, "SQLMoreResults")) != nullptr && all;
    all = (real_SQLNativeSql = dlsym(library, "SQLNativeSql")) != nullptr && all;
    all = (real_SQLNumParams = dlsym(library, "SQLNumParams")) != nullptr && all;
    all = (real_SQLNumResultCols = dlsym(library, "SQLNumResultCols")) != nullptr && all;
    all = (real_SQLParamData = dlsym(library, "SQLParamData")) != nullptr && all;
    all = (real_SQLParamOptions = dlsym(library, "SQLParamOptions")) != nullptr && all;
    all = (real_SQLPrepare = dlsym(library, "SQLPrepare")) != nullptr && all;
    all = (real_SQLPrimaryKeys = dlsym(library, "SQLPrimaryKeys")) != nullptr && all;
    all = (real_SQLProcedureColumns = dlsym(library, "SQLProcedureColumns")) != nullptr && all;
    all = (real_SQLProcedures = dlsym(library, "SQLProcedures")) != nullptr && all;
    all = (real_SQLPutData = dlsym(library, "SQLPutData")) != nullptr && all;
    all = (real_SQLRowCount = dlsym(library, "SQLRowCount")) != nullptr && all;
    all = (real_SQLSetConnectAttr = dlsym(library, "SQLSetConnectAttr")) != nullptr && all;
    all = (real_SQLSetConnectOption = dlsym(library, "SQLSetConnectOption")) != nullptr && all;
    all = (real_SQLSetCursorName = dlsym(library, "SQLSetCursorName")) != nullptr && all;
    all = (real_SQLSetDescField = dlsym(library, "SQLSetDescField")) != nullptr && all;
    all = (real_SQLSetDescRec = dlsym(library, "SQLSetDescRec")) != nullptr && all;
    all = (real_SQLSetEnvAttr = dlsym(library, "SQLSetEnvAttr")) != nullptr && all;
    all = (real_SQLSetParam = dlsym(library, "SQLSetParam")) != nullptr && all;
    all = (real_SQLSetPos = dlsym(library, "SQLSetPos")) != nullptr && all;
    all = (real_SQLSetScrollOptions = dlsym(library, "SQLSetScrollOptions")) != nullptr && all;
    all = (real_SQLSetStmtAttr = dlsym(library, "SQLSetStmtAttr")) != nullptr && all;
    all = (real_SQLSetStmtOption = dlsym(library, "SQLSetStmtOption")) != nullptr && all;
    all = (real_SQLSpecialColumns = dlsym(library, "SQLSpecialColumns")) != nullptr && all;
    all = (real_SQLStatistics = dlsym(library, "SQLStatistics")) != nullptr && all;
    all = (real_SQLTablePrivileges = dlsym(library, "SQLTablePrivileges")) != nullptr && all;
    all = (real_SQLTables = dlsym(library, "SQLTables")) != nullptr && all;
    // The older way to commit or roll back: it passes without the check that SQLEndTran makes.
    all = (real_SQLTransact = dlsym(library, "SQLTransact")) != nullptr && all;
    // Load calls this while the library is being loaded, before any forward can be used through
    // it, and ends the process with status 97 on false. One missing name is therefore enough to
    // stop the host at once, even if nothing would ever call it. The functions written out in
    // FaultDriver.cpp are not covered by this result, as they look up their real counterparts by
    // name at each call.
    return all;
}
