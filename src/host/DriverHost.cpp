/*
 * Runs ODBC calls for another process: Serve reads one frame at a time, Answer passes it through
 * five groups of operations until one takes it, and the ODBC return code goes back with the
 * results. Statements are named on the wire by an id, looked up in statements_ by the serving
 * thread; a second thread reads ids to cancel and shares only live_, under liveMutex_. Row arrays
 * and long values don't travel in frames: the driver writes them straight into memory shared with
 * the caller, at places checked by Where. A frame that can't be honoured throws ProtocolError,
 * which ends Serve, while an ODBC failure is an ordinary answer.
 */
#include "DriverHost.h"

#include "HostTypes.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <dlfcn.h>
#include <poll.h>
#include <sqlext.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using HostWire::Op;
using HostWire::Reader;
using HostWire::Writer;

namespace {

// Room the driver may write into for a value of at most `bytes`, at least that of any fixed type.
std::vector<char> Room(std::size_t bytes)
{
    // Room(4) gives 64 bytes and Room(200) gives 200. The floor matters because ODBC ignores the
    // buffer length for fixed-size values, so a caller's capacity of 0 must still leave space for
    // a number. The zero fill matters because callers send the whole buffer back, including what
    // the driver left unwritten.
    return std::vector<char>(std::max<std::size_t>(bytes, 64), 0);
}

// The cast only suits ODBC's non-const signatures. The result points into the request frame,
// without a terminator, so it goes with WideLength and must not be kept past the call. A null
// argument stays null, which the catalog functions tell apart from an empty name.
SQLWCHAR* WideOf(const Reader::Bytes& bytes)
{
    return reinterpret_cast<SQLWCHAR*>(const_cast<char*>(bytes.Data));
}

SQLSMALLINT WideLength(const Reader::Bytes& bytes)
{
    // ODBC counts characters here, the frame counts bytes: 12 bytes are 6 characters where
    // SQLWCHAR has two bytes.
    return bytes.Data ? SQLSMALLINT(bytes.Size / sizeof(SQLWCHAR)) : SQLSMALLINT(0);
}

}  // namespace

// Answers calls strictly one after another until done_ is set by Free or the channel closes, both
// giving 0; a malformed request gives 2.
int DriverHost::Serve()
{
    std::thread cancels([this] { CancelLoop(); });
    // Detached because the thread sits in a blocking read with no way to be told to stop; joining
    // it would hang Serve at its end.
    cancels.detach();
    std::vector<char> frame;
    // Counts answers from the first frame on, bell or not, so it stays comparable with the bell's
    // counters. When Open is the first call, answered is 1 after it and the next wait is for
    // Requests to reach 2.
    std::uint32_t answered = 0;
    while (!done_) {
        // The next call of a fetch follows its answer closely: it is awaited awake for a while,
        // on the bell where there is one (no system call).
        const auto spinUntil =
            std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
        if (bell_) {
            for (unsigned i = 1;
                 !HostWire::Reached(bell_->Requests.load(std::memory_order_acquire), answered + 1);
                 ++i) {
                // The clock is read once in 64 rounds, as reading it costs far more than loading
                // the counter. Running out of time is no error: the loop is left and ReadFrame
                // waits instead.
                if (i % 64 == 0 && std::chrono::steady_clock::now() >= spinUntil)
                    break;
                __builtin_ia32_pause();
            }
        } else {
            // Without a bell the socket itself is asked, with a zero timeout. Data, a hangup or an
            // error all make poll return something other than 0, and ReadFrame then finds out
            // which it was.
            for (pollfd ready{calls_, POLLIN, 0};
                 poll(&ready, 1, 0) == 0 && std::chrono::steady_clock::now() < spinUntil;)
                __builtin_ia32_pause();
        }
        // Stays -1 when the frame brings no descriptor; the handlers test for fd >= 0.
        int fd = -1;
        if (!HostWire::ReadFrame(calls_, frame, &fd))
            return 0;
        Reader in(frame.data(), frame.size());
        Writer out;
        try {
            Answer(in.Get<Op>(), in, out, fd);
        } catch (const HostWire::ProtocolError&) {
            // Leaves without an answer, since a half-read request gives no way to tell what the
            // partly filled `out` would mean to the other side.
            return 2;
        }
        // The frame may have held the connection string, password and all.
        explicit_bzero(frame.data(), frame.size());
        if (!HostWire::SendFrame(calls_, out.Frame()))
            return 0;
        // Counted and published only after the frame is sent, so whoever sees the new value of
        // Answers finds the answer already on its way. The release store pairs with an acquire
        // load on the reading side.
        ++answered;
        if (bell_)
            bell_->Answers.store(answered, std::memory_order_release);
    }
    return 0;
}

// Runs on its own thread because SQLCancel is of use just when the serving thread is stuck inside
// a driver call. Each request is a bare eight-byte statement id, with no answer.
void DriverHost::CancelLoop()
{
    for (;;) {
        std::uint64_t id = 0;
        std::size_t got = 0;
        // A stream socket may deliver an id in parts: after a read of 3 bytes the next asks for
        // the remaining 5. Using the id before all have come would cancel by a mangled pointer.
        while (got < sizeof id) {
            const ssize_t n = read(cancels_, reinterpret_cast<char*>(&id) + got, sizeof id - got);
            // The window's process has gone, or has let this connection go while the driver
            // still runs: nobody is left to answer.
            if (n <= 0)
                _exit(0);
            got += std::size_t(n);
        }
        // Held across SQLCancel, not just the lookup: Free has to take the same mutex to remove
        // the id before it frees the handle, so the handle can't vanish during the cancel. An id
        // no longer in live_ is dropped silently, as the statement may have been freed while the
        // request was under way.
        const std::lock_guard lock(liveMutex_);
        if (live_.count(id))
            SQLCancel(reinterpret_cast<SQLHSTMT>(id));
    }
}

// The usual way from a wire id to a statement; an unknown id throws and so ends Serve instead of
// reaching the driver as a wild handle. The reference holds until Free erases the entry.
auto DriverHost::StatementOf(std::uint64_t id) -> Statement&
{
    const auto found = statements_.find(id);
    if (found == statements_.end())
        throw HostWire::ProtocolError("no such statement");
    return *found->second;
}

// The environment, the connection's and statements' handles, and the driver manager's lists; false
// when `op` is none of these.
bool DriverHost::AnswerHandles(Op op, Reader& in, Writer& out, int fd)
{
    switch (op) {
    case Op::Open: {
        if (fd >= 0) {
            void* page =
                mmap(nullptr, sizeof(HostWire::Bell), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // A mapping outlives its descriptor, so this one is closed whether mmap worked or not.
            // When it failed, bell_ stays null, Serve polls the socket, and the last byte of the
            // answer tells the other side so.
            close(fd);
            if (page != MAP_FAILED)
                bell_ = static_cast<HostWire::Bell*>(page);
        }
        const Reader::Bytes locale = in.GetBytes();
        // Done before the environment is allocated, so the driver manager and the driver start
        // under the caller's locale. No locale in the request leaves the current one.
        if (locale.Data)
            std::setlocale(LC_ALL, std::string(locale.Data, locale.Size).c_str());
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        const auto attributes = in.Get<std::uint16_t>();
        // Attributes are read even after a failure, to keep the reader in step, but no longer set;
        // the first failing code is the one answered.
        for (std::uint16_t i = 0; i < attributes; ++i) {
            const auto attribute = in.Get<SQLINTEGER>();
            const auto value = in.Get<std::int64_t>();
            if (SQL_SUCCEEDED(rc))
                rc = SQLSetEnvAttr(env_, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
        }
        // The flag asks for a connection too. It is the last field, so leaving it unread after a
        // failure upsets nothing. Without it dbc_ stays null and the environment alone serves, as
        // for the driver lists.
        if (SQL_SUCCEEDED(rc) && in.Get<std::uint8_t>())
            rc = SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        out.Put(rc);
        out.Put(std::uint8_t(bell_ != nullptr));
        return true;
    }
    case Op::AllocStmt: {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
        out.Put(rc);
        // The handle's own pointer value serves as the id, which lets CancelLoop turn it back into
        // a handle without touching statements_, a map it must not read from its thread.
        const auto id = std::uint64_t(reinterpret_cast<std::uintptr_t>(stmt));
        out.Put(id);
        if (SQL_SUCCEEDED(rc)) {
            // Held by pointer so that its address stays fixed while the map changes: Fetch hands
            // the driver the address of its Rows field.
            auto statement = std::make_unique<Statement>();
            statement->Handle = stmt;
            statements_[id] = std::move(statement);
            const std::lock_guard lock(liveMutex_);
            live_.insert(id);
        }
        return true;
    }
    case Op::Free: {
        const auto type = in.Get<SQLSMALLINT>();
        const auto id = in.Get<std::uint64_t>();
        if (type == SQL_HANDLE_STMT) {
            Statement& statement = StatementOf(id);
            {
                // The id leaves live_ before the handle is freed. The other way round, a cancel
                // arriving in between would reach a freed handle. The lock also waits for a cancel
                // already in progress.
                const std::lock_guard lock(liveMutex_);
                live_.erase(id);
            }
            out.Put(SQLFreeHandle(SQL_HANDLE_STMT, statement.Handle));
            // The entry goes after the handle, because until then the driver may hold pointers to
            // the parameter, status and row-count memory kept in it.
            statements_.erase(id);
            return true;
        }
        // Any type but a statement takes down everything the host holds. The connection goes
        // before the environment, since ODBC refuses to free an environment that still has
        // connections; the code answered is the connection's.
        statements_.clear();
        SQLRETURN rc = SQL_SUCCESS;
        if (dbc_ != SQL_NULL_HDBC)
            rc = SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_ != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env_);
        dbc_ = SQL_NULL_HDBC;
        env_ = SQL_NULL_HENV;
        // Read only at the head of Serve's loop, so this answer is still sent before the host
        // stops.
        done_ = true;
        out.Put(rc);
        return true;
    }
    case Op::List: {
        const auto drivers = in.Get<std::uint8_t>();
        const auto direction = in.Get<SQLUSMALLINT>();
        const auto cap1 = in.Get<SQLSMALLINT>();
        const auto cap2 = in.Get<SQLSMALLINT>();
        // At least one element, so that data() is a real pointer even for a capacity of 0; the
        // driver is still told the true capacity.
        std::vector<SQLWCHAR> first(std::size_t(std::max<SQLSMALLINT>(cap1, 1)));
        std::vector<SQLWCHAR> second(std::size_t(std::max<SQLSMALLINT>(cap2, 1)));
        SQLSMALLINT length1 = 0, length2 = 0;
        const SQLRETURN rc = drivers ? SQLDriversW(env_, direction, first.data(), cap1, &length1,
                                                   second.data(), cap2, &length2)
                                     : SQLDataSourcesW(env_, direction, first.data(), cap1,
                                                       &length1, second.data(), cap2, &length2);
        out.Put(rc);
        // Sends the full capacity instead of the text's length: for cap1 = 32 that is 32
        // characters, zero-padded. The length travels apart because ODBC reports the untruncated
        // one, which may exceed the capacity.
        out.PutBytes(first.data(), std::size_t(std::max<SQLSMALLINT>(cap1, 0)) * sizeof(SQLWCHAR));
        out.Put(length1);
        out.PutBytes(second.data(), std::size_t(std::max<SQLSMALLINT>(cap2, 0)) * sizeof(SQLWCHAR));
        out.Put(length2);
        return true;
    }
    default:
        return false;
    }
}

// The connection: its attributes, the login, what the driver says about itself; false when `op` is
// none of these.
bool DriverHost::AnswerConnection(Op op, Reader& in, Writer& out, int)
{
    switch (op) {
    case Op::SetConnectAttr: {
        const auto attribute = in.Get<SQLINTEGER>();
        const auto value = in.Get<std::int64_t>();
        const Reader::Bytes text = in.GetBytes();
        const auto length = in.Get<SQLINTEGER>();
        // Text goes with its length in bytes, even for the wide call. Otherwise the number itself
        // is passed in the pointer argument, with the caller's length unchanged, since ODBC uses
        // special length values to tell integer kinds apart.
        out.Put(text.Data ? SQLSetConnectAttrW(dbc_, attribute, const_cast<char*>(text.Data),
                                               SQLINTEGER(text.Size))
                          : SQLSetConnectAttrW(dbc_, attribute, reinterpret_cast<SQLPOINTER>(value),
                                               length));
        return true;
    }
    case Op::GetConnectAttr: {
        const auto attribute = in.Get<SQLINTEGER>();
        const auto cap = in.Get<SQLINTEGER>();
        std::vector<char> value = Room(std::size_t(std::max<SQLINTEGER>(cap, 0)));
        SQLINTEGER length = 0;
        out.Put(SQLGetConnectAttrW(dbc_, attribute, value.data(), cap, &length));
        // The whole room is sent, so a capacity of 4 gives 64 bytes; the receiver needs `length`
        // and its own capacity to know what counts.
        out.PutBytes(value.data(), value.size());
        out.Put(length);
        return true;
    }
    case Op::DriverConnect: {
        const auto wide = in.Get<std::uint8_t>();
        Reader::Bytes text = in.GetBytes();
        const auto outCap = in.Get<SQLSMALLINT>();
        const auto completion = in.Get<SQLUSMALLINT>();
        // A private copy, because the frame's bytes have no terminator; sizeof(SQLWCHAR) zero
        // bytes end a wide and a narrow string alike.
        std::vector<char> given(text.Data, text.Data + text.Size);
        given.resize(given.size() + sizeof(SQLWCHAR), 0);
        std::vector<char> answer(
            (std::size_t(std::max<SQLSMALLINT>(outCap, 0)) + 1) * sizeof(SQLWCHAR), 0);
        SQLSMALLINT outLength = 0;
        const SQLRETURN rc =
            wide
                ? SQLDriverConnectW(dbc_, nullptr, reinterpret_cast<SQLWCHAR*>(given.data()),
                                    SQLSMALLINT(text.Size / sizeof(SQLWCHAR)),
                                    outCap > 0 ? reinterpret_cast<SQLWCHAR*>(answer.data())
                                               : nullptr,
                                    outCap, &outLength, completion)
                : SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(given.data()),
                                   SQLSMALLINT(text.Size),
                                   outCap > 0 ? reinterpret_cast<SQLCHAR*>(answer.data()) : nullptr,
                                   outCap, &outLength, completion);
        // This copy may hold a password, and so may the completed string in `answer`; both are
        // wiped before their memory is released. explicit_bzero is used as a plain memset could be
        // optimised away.
        explicit_bzero(given.data(), given.size());
        out.Put(rc);
        out.PutBytes(answer.data(), answer.size());
        out.Put(outLength);
        explicit_bzero(answer.data(), answer.size());
        return true;
    }
    case Op::Disconnect:
        out.Put(SQLDisconnect(dbc_));
        return true;
    case Op::GetInfo: {
        const auto info = in.Get<SQLUSMALLINT>();
        const auto cap = in.Get<SQLSMALLINT>();
        std::vector<char> value = Room(std::size_t(std::max<SQLSMALLINT>(cap, 0)));
        SQLSMALLINT length = 0;
        out.Put(SQLGetInfoW(dbc_, info, value.data(), cap, &length));
        out.PutBytes(value.data(), value.size());
        out.Put(length);
        return true;
    }
    default:
        return false;
    }
}

// A statement: running it, its columns and its attributes; false when `op` is none of these.
bool DriverHost::AnswerStatement(Op op, Reader& in, Writer& out, int)
{
    switch (op) {
    case Op::ExecDirect:
        ExecDirect(in, out);
        return true;
    case Op::NumResultCols: {
        SQLSMALLINT columns = 0;
        out.Put(SQLNumResultCols(StatementOf(in.Get<std::uint64_t>()).Handle, &columns));
        out.Put(columns);
        return true;
    }
    case Op::DescribeCol: {
        Statement& statement = StatementOf(in.Get<std::uint64_t>());
        const auto column = in.Get<SQLUSMALLINT>();
        const auto cap = in.Get<SQLSMALLINT>();
        std::vector<SQLWCHAR> name(std::size_t(std::max<SQLSMALLINT>(cap, 1)));
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        out.Put(SQLDescribeColW(statement.Handle, column, name.data(), cap, &nameLength, &type,
                                &size, &digits, &nullable));
        // Takes the buffer's size and not the capacity, so a capacity of 0 still sends one
        // character, unlike List.
        out.PutBytes(name.data(), name.size() * sizeof(SQLWCHAR));
        out.Put(nameLength);
        out.Put(type);
        out.Put(std::uint64_t(size));
        out.Put(digits);
        out.Put(nullable);
        return true;
    }
    case Op::ColAttribute: {
        Statement& statement = StatementOf(in.Get<std::uint64_t>());
        const auto wide = in.Get<std::uint8_t>();
        const auto column = in.Get<SQLUSMALLINT>();
        const auto field = in.Get<SQLUSMALLINT>();
        const auto cap = in.Get<SQLSMALLINT>();
        const auto wantsText = in.Get<std::uint8_t>();
        std::vector<char> text = Room(std::size_t(std::max<SQLSMALLINT>(cap, 0)));
        SQLSMALLINT length = 0;
        SQLLEN number = 0;
        // Numeric fields come back through `number`, so no text buffer is offered for them. The
        // zeroed room is sent all the same, which keeps the answer's layout independent of the
        // field asked for.
        void* into = wantsText ? text.data() : nullptr;
        out.Put(
            wide ? SQLColAttributeW(statement.Handle, column, field, into, cap, &length, &number)
                 : SQLColAttribute(statement.Handle, column, field, into, cap, &length, &number));
        out.PutBytes(text.data(), text.size());
        out.Put(length);
        out.Put(std::int64_t(number));
        return true;
    }
    case Op::SetStmtAttr: {
        Statement& statement = StatementOf(in.Get<std::uint64_t>());
        const auto attribute = in.Get<SQLINTEGER>();
        const auto value = in.Get<std::int64_t>();
        const SQLRETURN rc =
            SQLSetStmtAttr(statement.Handle, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
        // Remembered only once the driver has accepted it: Fetch sizes its checks and the status
        // array by this number, which must match what the driver will write.
        if (SQL_SUCCEEDED(rc) && attribute == SQL_ATTR_ROW_ARRAY_SIZE)
            statement.ArraySize = SQLULEN(value);
        out.Put(rc);
        return true;
    }
    default:
        return false;
    }
}

// A statement's rows and the transaction: the shared memory, the fetch, long values, the count, the
// end; false when `op` is none of these.
bool DriverHost::AnswerRows(Op op, Reader& in, Writer& out, int fd)
{
    switch (op) {
    case Op::MapArena: {
        // Once: the driver keeps the pointers it was bound to, so the mapping never moves.
        const auto size = in.Get<std::uint64_t>();
        // A repeated call keeps the existing mapping, closes the descriptor it brought and answers
        // success. A first call without a descriptor has nothing to map and answers an error.
        if (fd < 0 || arena_.Data()) {
            if (fd >= 0)
                close(fd);
            out.Put(SQLRETURN(arena_.Data() ? SQL_SUCCESS : SQL_ERROR));
            return true;
        }
        arena_.Adopt(fd);
        out.Put(SQLRETURN(arena_.MapSize(std::size_t(size)) ? SQL_SUCCESS : SQL_ERROR));
        return true;
    }
    case Op::Fetch:
        Fetch(in, out, fd);
        return true;
    case Op::GetData:
        GetData(in, out, fd);
        return true;
    case Op::RowCount: {
        SQLLEN count = 0;
        out.Put(SQLRowCount(StatementOf(in.Get<std::uint64_t>()).Handle, &count));
        out.Put(std::int64_t(count));
        return true;
    }
    case Op::FreeStmt: {
        Statement& statement = StatementOf(in.Get<std::uint64_t>());
        const auto option = in.Get<SQLUSMALLINT>();
        // Forgetting the list makes the next layout sent to Fetch differ from it, so that its
        // columns are all bound again. Otherwise Fetch would take them as still bound and skip
        // them.
        if (option == SQL_UNBIND)
            statement.Bindings.clear();
        out.Put(SQLFreeStmt(statement.Handle, option));
        return true;
    }
    case Op::CloseCursor:
        out.Put(SQLCloseCursor(StatementOf(in.Get<std::uint64_t>()).Handle));
        return true;
    case Op::EndTran:
        // Ends the transaction of the whole connection, so it covers the work of all its
        // statements; the value read chooses commit or rollback.
        out.Put(SQLEndTran(SQL_HANDLE_DBC, dbc_, in.Get<SQLSMALLINT>()));
        return true;
    default:
        return false;
    }
}

// The diagnostics, the catalog, and what the host tells of the driver's library; false when `op` is
// none of these.
bool DriverHost::AnswerOther(Op op, Reader& in, Writer& out, int)
{
    switch (op) {
    case Op::GetDiagRec: {
        const auto type = in.Get<SQLSMALLINT>();
        const auto id = in.Get<std::uint64_t>();
        const auto record = in.Get<SQLSMALLINT>();
        const auto cap = in.Get<SQLSMALLINT>();
        // The id matters for statements alone; the host has one connection and one environment, so
        // the type is enough for those.
        SQLHANDLE handle = type == SQL_HANDLE_STMT  ? StatementOf(id).Handle
                           : type == SQL_HANDLE_DBC ? SQLHANDLE(dbc_)
                                                    : SQLHANDLE(env_);
        // Five characters of SQLSTATE and a terminator.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> text(std::size_t(std::max<SQLSMALLINT>(cap, 1)));
        SQLSMALLINT length = 0;
        out.Put(SQLGetDiagRecW(type, handle, record, state, &native, text.data(), cap, &length));
        out.PutBytes(state, sizeof state);
        out.Put(native);
        out.PutBytes(text.data(), text.size() * sizeof(SQLWCHAR));
        out.Put(length);
        return true;
    }
    case Op::PrimaryKeys:
    case Op::Columns: {
        Statement& statement = StatementOf(in.Get<std::uint64_t>());
        // The names stay in the frame and go to the driver with explicit lengths. The column
        // pattern follows them in a Columns request only, so it is read after PrimaryKeys has
        // returned.
        const Reader::Bytes catalog = in.GetBytes();
        const Reader::Bytes schema = in.GetBytes();
        const Reader::Bytes table = in.GetBytes();
        if (op == Op::PrimaryKeys) {
            out.Put(SQLPrimaryKeysW(statement.Handle, WideOf(catalog), WideLength(catalog),
                                    WideOf(schema), WideLength(schema), WideOf(table),
                                    WideLength(table)));
            return true;
        }
        const Reader::Bytes column = in.GetBytes();
        out.Put(SQLColumnsW(statement.Handle, WideOf(catalog), WideLength(catalog), WideOf(schema),
                            WideLength(schema), WideOf(table), WideLength(table), WideOf(column),
                            WideLength(column)));
        return true;
    }
    case Op::LoadedSqliteVersion: {
        // sqliteodbc reports the SQLite it was built with; the library it runs on answers here.
        std::string version;
        // RTLD_NOLOAD gives a handle only if the library is in the process already, so asking
        // never brings in a copy the driver doesn't use. If it isn't loaded, the version answered
        // is empty.
        if (void* library = dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
            using LibVersion = const char* (*)();
            if (auto libversion =
                    reinterpret_cast<LibVersion>(dlsym(library, "sqlite3_libversion")))
                version = libversion();
            // Gives back the reference dlopen took, even with RTLD_NOLOAD; the version has been
            // copied by then.
            dlclose(library);
        }
        out.Put(SQLRETURN(SQL_SUCCESS));
        out.PutBytes(version.data(), version.size());
        return true;
    }
    case Op::Preload: {
        // Loaded now and kept, so that the driver manager finds it loaded at the connection.
        const Reader::Bytes file = in.GetBytes();
        // The result is ignored and success answered either way, as this only does early what
        // connecting would do anyway.
        if (file.Data)
            dlopen(std::string(file.Data, file.Size).c_str(), RTLD_NOW | RTLD_LOCAL);
        out.Put(SQLRETURN(SQL_SUCCESS));
        return true;
    }
    case Op::ProbeWide: {
        // Whether the library loads, and has the wide entry points: loaded here, never in the
        // window's process. Else the loader's words.
        const Reader::Bytes file = in.GetBytes();
        const std::string library = file.Data ? std::string(file.Data, file.Size) : std::string();
        bool wide = true;
        // Clears an error left by an earlier call, so that the message read below belongs to this
        // dlopen.
        dlerror();
        void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
        const bool loaded = handle != nullptr;
        std::string why;
        // Kept loaded: the next Connect asks about the same library again.
        if (handle)
            wide = dlsym(handle, "SQLDriverConnectW") && dlsym(handle, "SQLExecDirectW");
        else if (const char* message = dlerror()) {
            why = message;
        }
        out.Put(SQLRETURN(SQL_SUCCESS));
        // `wide` says something only when `loaded` is 1. A library that can't be loaded answers
        // wide 1, loaded 0 and the loader's message; one lacking SQLExecDirectW answers 0, 1 and
        // an empty message.
        out.Put(std::uint8_t(wide));
        out.Put(std::uint8_t(loaded));
        out.PutBytes(why.data(), why.size());
        return true;
    }
    default:
        return false;
    }
}

// Tries the groups in turn. A group that doesn't know `op` returns false before reading from `in`,
// so the next one finds the request untouched; a new group has to keep to that. An operation none
// of them takes ends Serve.
void DriverHost::Answer(Op op, Reader& in, Writer& out, int fd)
{
    if (!AnswerHandles(op, in, out, fd) && !AnswerConnection(op, in, out, fd)
        && !AnswerStatement(op, in, out, fd) && !AnswerRows(op, in, out, fd)
        && !AnswerOther(op, in, out, fd))
        throw HostWire::ProtocolError("an unknown operation");
}

// Binds the parameters sent with the statement and runs it in one exchange; only the return code
// goes back.
void DriverHost::ExecDirect(Reader& in, Writer& out)
{
    Statement& statement = StatementOf(in.Get<std::uint64_t>());
    const auto wide = in.Get<std::uint8_t>();
    const Reader::Bytes text = in.GetBytes();
    const auto parameters = in.Get<std::uint16_t>();
    // Drops the old bindings first, as they point into the vectors replaced just below.
    SQLFreeStmt(statement.Handle, SQL_RESET_PARAMS);
    // Both vectors get their full size before the loop, because the driver is given addresses
    // inside them; growing them while binding would leave earlier parameters pointing at freed
    // memory.
    statement.ParameterData.assign(parameters, {});
    statement.ParameterIndicators.assign(parameters, 0);
    SQLRETURN rc = SQL_SUCCESS;
    for (std::uint16_t i = 0; i < parameters; ++i) {
        // Read into locals one by one: C++ leaves the order in which arguments are evaluated open,
        // while the fields lie in the frame in a fixed order.
        const auto number = in.Get<SQLUSMALLINT>();
        const auto io = in.Get<SQLSMALLINT>();
        const auto cType = in.Get<SQLSMALLINT>();
        const auto sqlType = in.Get<SQLSMALLINT>();
        const auto columnSize = in.Get<std::uint64_t>();
        const auto digits = in.Get<SQLSMALLINT>();
        const auto bufferLength = in.Get<std::int64_t>();
        const auto hasIndicator = in.Get<std::uint8_t>();
        const auto indicator = in.Get<std::int64_t>();
        const Reader::Bytes data = in.GetBytes();
        std::vector<char>& copy = statement.ParameterData[i];
        // Copied into the statement because the driver keeps the pointer, while the frame is wiped
        // once the request is answered. No data leaves the copy empty and binds a null pointer.
        if (data.Data)
            copy.assign(data.Data, data.Data + data.Size);
        statement.ParameterIndicators[i] = SQLLEN(indicator);
        // After a failed bind the loop reads on but binds nothing more, the SQL isn't run, and the
        // answer carries the failing code.
        if (SQL_SUCCEEDED(rc))
            rc = SQLBindParameter(statement.Handle, number, io, cType, sqlType, SQLULEN(columnSize),
                                  digits, data.Data ? copy.data() : nullptr, SQLLEN(bufferLength),
                                  hasIndicator ? &statement.ParameterIndicators[i] : nullptr);
    }
    std::vector<char> sql(text.Data, text.Data + text.Size);
    // Adds a terminator of either width, for drivers that look for one despite the length. A
    // narrow text of 8 bytes is passed with length 8, the zeros not counted.
    sql.resize(sql.size() + sizeof(SQLWCHAR), 0);
    if (SQL_SUCCEEDED(rc)) {
        rc = wide ? SQLExecDirectW(statement.Handle, reinterpret_cast<SQLWCHAR*>(sql.data()),
                                   SQLINTEGER(text.Size / sizeof(SQLWCHAR)))
                  : SQLExecDirect(statement.Handle, reinterpret_cast<SQLCHAR*>(sql.data()),
                                  SQLINTEGER(text.Size));
    }
    out.Put(rc);
}

// Turns a place sent by the other process into a pointer the driver may write `bytes` through, or
// throws.
char* DriverHost::Where(const Statement& statement, const Place& place, std::uint64_t bytes) const
{
    const SharedRegion& region = place.InArena ? arena_ : statement.Fetched;
    // Subtracts instead of adding, as offset plus size could wrap round and pass. The offset is
    // tested first, so the difference can't go below zero. In a region of 4096 bytes, offset 4000
    // admits 96 bytes and refuses 97.
    if (!region.Data() || place.Offset > region.Size() || bytes > region.Size() - place.Offset)
        throw HostWire::ProtocolError("an array outside the shared memory");
    return region.Data() + place.Offset;
}

// Fetches one block of rows into shared memory, first binding the columns if a layout came along.
// The answer has just the code, the row count and the row statuses.
void DriverHost::Fetch(Reader& in, Writer& out, int fd)
{
    Statement& statement = StatementOf(in.Get<std::uint64_t>());
    if (fd >= 0)
        statement.Fetched.Adopt(fd);
    SQLRETURN rc = SQL_SUCCESS;
    // The layout is sent only when this flag is set; otherwise the driver writes where it was last
    // bound.
    if (in.Get<std::uint8_t>()) {
        const auto size = in.Get<std::uint64_t>();
        const auto count = in.Get<std::uint16_t>();
        const auto place = [&in] {
            Place p;
            p.InArena = in.Get<std::uint8_t>() != 0;
            p.Offset = in.Get<std::uint64_t>();
            return p;
        };
        std::vector<Binding> bindings;
        for (std::uint16_t i = 0; i < count; ++i) {
            Binding binding{};
            binding.Column = in.Get<SQLUSMALLINT>();
            binding.CType = in.Get<SQLSMALLINT>();
            binding.Stride = SQLLEN(in.Get<std::int64_t>());
            binding.Values = place();
            binding.Indicators = place();
            bindings.push_back(binding);
        }
        if (!statement.Fetched.MapSize(std::size_t(size)))
            throw HostWire::ProtocolError("the fetch region can't be mapped");
        // The same columns bound again elsewhere (the other set of buffers) are bound again one
        // by one; another set of columns, or any after the fetch region has moved, from scratch.
        const bool sameColumns =
            statement.BoundRegion == statement.Fetched.Data()
            && std::equal(bindings.begin(), bindings.end(), statement.Bindings.begin(),
                          statement.Bindings.end(),
                          [](const Binding& a, const Binding& b) { return a.Column == b.Column; });
        if (!sameColumns)
            SQLFreeStmt(statement.Handle, SQL_UNBIND);
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            const Binding& b = bindings[i];
            // Both places are checked even for a column that won't be bound again, as the array
            // may have grown since. A stride of 20 with 100 rows needs 2000 bytes of values, and
            // 800 of indicators where SQLLEN has eight bytes.
            char* values =
                Where(statement, b.Values, std::uint64_t(b.Stride) * statement.ArraySize);
            char* indicators = Where(statement, b.Indicators, sizeof(SQLLEN) * statement.ArraySize);
            // With the same columns only changed bindings cost a driver call; after SQL_UNBIND
            // each one has to be made. The index into statement.Bindings is valid because
            // sameColumns implies equal counts.
            if (SQL_SUCCEEDED(rc) && (!sameColumns || !(b == statement.Bindings[i])))
                rc = SQLBindCol(statement.Handle, b.Column, b.CType, values, b.Stride,
                                reinterpret_cast<SQLLEN*>(indicators));
        }
        statement.Bindings = std::move(bindings);
        statement.BoundRegion = statement.Fetched.Data();
        // Bound anew at the next fetch, when this binding failed.
        if (!SQL_SUCCEEDED(rc))
            statement.Bindings.clear();
    }
    // Replaced only when too small, since a smaller array size fits in what is there. A new vector
    // means a new address, so the driver must be told again before it fetches.
    if (statement.Status.size() < statement.ArraySize || statement.Status.empty()) {
        statement.Status.assign(std::max<SQLULEN>(statement.ArraySize, 1), 0);
        if (SQL_SUCCEEDED(rc))
            rc = SQLSetStmtAttr(statement.Handle, SQL_ATTR_ROW_STATUS_PTR, statement.Status.data(),
                                0);
        if (SQL_SUCCEEDED(rc))
            rc = SQLSetStmtAttr(statement.Handle, SQL_ATTR_ROWS_FETCHED_PTR, &statement.Rows, 0);
    }
    // Cleared so that a fetch that fails or is never made reports no rows instead of the last
    // block's count.
    statement.Rows = 0;
    if (SQL_SUCCEEDED(rc))
        rc = SQLFetch(statement.Handle);
    out.Put(rc);
    // Bounded by the status array, so a larger count from the driver can't make the copy below run
    // past it. A last block of 37 rows in an array of 100 sends 37 statuses.
    const SQLULEN rows = std::min(statement.Rows, SQLULEN(statement.Status.size()));
    out.Put(std::uint64_t(rows));
    out.PutBytes(statement.Status.data(), rows * sizeof(SQLUSMALLINT));
}

// Reads one piece of a value into shared memory; a long value takes repeated calls, the driver
// going on from where it stopped.
void DriverHost::GetData(Reader& in, Writer& out, int fd)
{
    Statement& statement = StatementOf(in.Get<std::uint64_t>());
    if (fd >= 0)
        statement.Pieces.Adopt(fd);
    const auto column = in.Get<SQLUSMALLINT>();
    const auto cType = in.Get<SQLSMALLINT>();
    const auto cap = in.Get<std::int64_t>();
    const bool inArena = in.Get<std::uint8_t>() != 0;
    // Means two things: the offset in the arena, or else the size of the piece region.
    const auto at = in.Get<std::uint64_t>();
    // ODBC ignores the capacity for fixed-size types, so the check covers whichever is larger: a
    // capacity of 0 with a type of 8 bytes needs 8. A negative capacity counts as 0 here but
    // reaches the driver unchanged.
    const std::uint64_t bytes = std::max<std::uint64_t>(
        std::uint64_t(std::max<std::int64_t>(cap, 0)), HostTypes::FixedBytes(cType));
    char* into = nullptr;
    if (inArena) {
        into = Where(statement, Place{true, at}, bytes);
    } else {
        // The piece region, of the size the other side made it.
        if (!statement.Pieces.MapSize(std::size_t(at)) || bytes > at
            || at < HostTypes::kLargestFixed)
            throw HostWire::ProtocolError("the piece region can't be mapped");
        into = statement.Pieces.Data();
    }
    SQLLEN indicator = 0;
    out.Put(SQLGetData(statement.Handle, column, cType, into, SQLLEN(cap), &indicator));
    // Carries the length or one of ODBC's negative marks, such as SQL_NULL_DATA for a null; the
    // receiver needs it to read the bytes left in shared memory.
    out.Put(std::int64_t(indicator));
}
