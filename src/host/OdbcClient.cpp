// The ODBC functions conntest calls, for the window's process: each one is sent to the driver
// host of its connection and answered from there, so that no driver is loaded here. The list of
// data sources and drivers goes to a host of the environment's own.

#include "ClientHandle.h"
#include "HostClient.h"
#include "HostTypes.h"
#include "HostWire.h"
#include "SharedArena.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <sqlext.h>
#include <sqlucode.h>
#include <thread>

using HostWire::Op;
using HostWire::Reader;
using HostWire::Writer;

namespace {

// A host started ahead of the next connection, with the driver of the last one loaded: starting
// a process and loading a driver with its libraries takes tens of milliseconds, which a Connect
// would otherwise wait for. Never destroyed: a spare may still be starting at the program's end.
struct Spares {
    // Guards the members below: connecting threads, the detached thread that makes a spare and
    // SetDriverLibrary all reach them.
    std::mutex mutex;
    // Null while none is ready. TakeHost moves it out or drops it, so one host never serves two
    // connections.
    std::shared_ptr<HostChannel> spare;
    // The attributes the spare was started with. They belong to a host from its construction, so a
    // spare fits only an environment with the same list.
    std::vector<HostChannel::EnvAttribute> env;
    std::string library;  // the driver of the last connection
    // True from the decision to make a spare until its thread has stored the result, success or
    // not; it keeps a second thread from starting meanwhile.
    bool making = false;
};
// The function's static is made once, at the first use, even when several threads come at the same
// time.
Spares& TheSpares()
{
    static Spares* const spares = new Spares;
    return *spares;
}

// Order counts: the same attributes set in another order compare as different, which costs only a
// fresh host. Passing both ends makes lists of different lengths unequal instead of reading past
// the shorter one.
bool SameEnv(const std::vector<HostChannel::EnvAttribute>& a,
             const std::vector<HostChannel::EnvAttribute>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.Attribute == y.Attribute && x.Value == y.Value;
    });
}

void MakeSpare(const std::vector<HostChannel::EnvAttribute>& env);

// Gives a new connection its host: the waiting spare if it fits, else one started here while the
// caller waits. Either way the making of the next spare is set off. An exception from the start
// passes through to the caller's Guarded.
std::shared_ptr<HostChannel> TakeHost(const std::vector<HostChannel::EnvAttribute>& env)
{
    Spares& spares = TheSpares();
    std::shared_ptr<HostChannel> spare;
    {
        // Held only to empty the slot. Starting a host takes long, and other connections should
        // not wait for it.
        const std::lock_guard lock(spares.mutex);
        if (spares.spare && SameEnv(spares.env, env))
            spare = std::move(spares.spare);
        // Also drops a spare of another environment: left in the slot, it would make MakeSpare
        // return at once, and no spare for the present attributes would ever come.
        spares.spare.reset();
    }
    // Asked at the hand-over and not when the spare was stored, as it may have waited for any
    // length of time since then.
    std::shared_ptr<HostChannel> host = spare && spare->StartedAsNow() && spare->Alive()
                                            ? spare
                                            : std::make_shared<HostChannel>(env, true);
    MakeSpare(env);
    return host;
}

// Starts the next spare, unless one is there or on its way.
void MakeSpare(const std::vector<HostChannel::EnvAttribute>& env)
{
    Spares& spares = TheSpares();
    std::string library;
    {
        const std::lock_guard lock(spares.mutex);
        // The test and the setting of `making` are under one lock, so two callers cannot both get
        // past it.
        if (spares.making || spares.spare)
            return;
        spares.making = true;
        // Copied under the lock, because SetDriverLibrary may change the name while the new thread
        // works without the lock.
        library = spares.library;
    }
    // The thread is detached and may outlive the call, so it takes copies: `env` is a reference to
    // a list that its owner may change or free.
    std::thread([env, library] {
        Spares& made = TheSpares();
        std::shared_ptr<HostChannel> host;
        // An exception that left the thread's function would end the program. A failed start or
        // preload leaves the slot empty instead, and the next TakeHost starts its own host.
        try {
            host = std::make_shared<HostChannel>(env, true);
            // Empty until the first SetDriverLibrary; the spare is then a started host without a
            // driver.
            if (!library.empty())
                host->Preload(library);
        } catch (const std::exception&) {
            host.reset();
        }
        // Taken only after the slow work. The spare, its attributes and the flag change together,
        // so TakeHost never compares a spare with the attributes of another.
        const std::lock_guard lock(made.mutex);
        made.spare = std::move(host);
        made.env = env;
        made.making = false;
    }).detach();
}

// The connections that live, for a cancel from another thread.
std::mutex registryMutex;
// Entered by SQLAllocHandle and taken out by SQLFreeHandle before the delete. A pointer is looked
// up here by its value alone, so it can be tested without reading memory that may be freed.
std::set<const ClientHandle*> connections;

// Null and a handle of another type both give null, which Guarded turns into SQL_INVALID_HANDLE.
// The type is read from the object itself, so any other pointer must be to a living ClientHandle.
ClientHandle* HandleOf(SQLHANDLE handle, SQLSMALLINT type)
{
    auto* h = static_cast<ClientHandle*>(handle);
    return h && h->Type == type ? h : nullptr;
}

// Stores the failure as record 1 of the handle, where SQLGetDiagRecW looks before it asks the
// host. Returns SQL_ERROR so that a caller can return the call itself.
SQLRETURN Fail(ClientHandle& h, const char* state, std::string message)
{
    h.Local = ClientHandle::Diagnostic{1, state, std::move(message)};
    return SQL_ERROR;
}

// Sends a request on the handle's host; nullopt (and the handle's diagnostic says why) when the
// host has ended.
std::optional<std::vector<char>> Remote(ClientHandle& h, Writer& request, int fd = -1)
{
    // A record left from an earlier call would hide what the driver says about this one, since
    // SQLGetDiagRecW prefers the local record.
    h.Local.reset();
    if (!h.Channel) {
        Fail(h, "HY000", "ドライバのプロセスがありません");
        return std::nullopt;
    }
    // An fd of -1 sends no descriptor with the request.
    std::optional<std::vector<char>> reply = h.Channel->Call(request, fd);
    if (!reply)
        Fail(h, "08S01", h.Channel->Ended());
    return reply;
}

// Runs the body of an ODBC function: nothing thrown crosses the C interface.
template <typename F>
SQLRETURN Guarded(ClientHandle* h, F body)
{
    // Tested before the body runs, so bodies work on a reference and need no null check of their
    // own.
    if (!h)
        return SQL_INVALID_HANDLE;
    // Among what ends up here are a ProtocolError from a malformed reply, a failed allocation and
    // the runtime_error of Layout. The text becomes the handle's diagnostic.
    try {
        return body(*h);
    } catch (const std::exception& e) {
        return Fail(*h, "HY000", e.what());
    }
}

// Counts characters, not bytes, and leaves out the terminator; callers multiply by the character
// size. "SELECT" with SQL_NTS gives 6, which SQLExecDirectW sends as 12 bytes. Null text gives 0
// whatever the length says.
std::size_t WideChars(const SQLWCHAR* text, SQLINTEGER length)
{
    if (!text)
        return 0;
    // SQL_NTS is itself negative, so it has to be told apart before other negative lengths are
    // taken as 0.
    if (length != SQL_NTS)
        return std::size_t(std::max<SQLINTEGER>(length, 0));
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// The same rules as WideChars, but here characters are bytes, so the result needs no
// multiplication.
std::size_t NarrowChars(const SQLCHAR* text, SQLINTEGER length)
{
    if (!text)
        return 0;
    if (length != SQL_NTS)
        return std::size_t(std::max<SQLINTEGER>(length, 0));
    return std::strlen(reinterpret_cast<const char*>(text));
}

// A null name goes as none and not as an empty string: to the ODBC catalog functions a null
// argument and an empty one are different questions.
void PutWide(Writer& w, const SQLWCHAR* text, SQLSMALLINT length)
{
    w.PutBytes(text, WideChars(text, length) * sizeof(SQLWCHAR));
}

// Copies what the host wrote for an output buffer of `cap` bytes into the caller's.
void CopyOut(const Reader::Bytes& from, void* to, std::size_t cap)
{
    // Copies the smaller of the two sizes and adds no terminator: the buffer ends with what the
    // host wrote. A null buffer, a reply without bytes or no room leaves the caller's memory as it
    // was.
    if (to && from.Data && cap > 0)
        std::memcpy(to, from.Data, std::min(cap, from.Size));
}

// Turns the UTF-8 of local messages into the UTF-16 of the W functions. Broken input never fails:
// each byte that starts no complete sequence becomes one U+FFFD.
std::u16string Utf16(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The number of bytes that follow the lead byte, from its top bits. 0xE3 shifted right by
        // 4 is 14, so two follow; a continuation byte such as 0x83 matches no form and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Keeps the payload bits of the lead byte. For -1 the value is meaningless, but `valid` is
        // false then and it is not used.
        char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1Fu : extra == 2 ? c & 0x0Fu : c & 0x07u;
        // The last byte of the sequence must lie inside the text. E3 83 89 at 0 asks 2 < 3 and
        // passes; cut to E3 83 it asks 2 < 2 and fails, which gives two U+FFFD. A single byte
        // always passes.
        bool valid = extra >= 0 && i + std::size_t(extra) < text.size() + (extra == 0 ? 1 : 0);
        // Each following byte must begin with the bits 10 and adds six bits to the code point.
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + std::size_t(k)]);
            if ((next >> 6) != 2)
                valid = false;
            else
                cp = (cp << 6) | (next & 0x3Fu);
        }
        // Only one byte is skipped, as the next may begin a good sequence.
        if (!valid) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += std::size_t(extra) + 1;
        // Beyond 16 bits a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600: the upper ten
        // bits 0x3D give D83D, the lower ten 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// Answers SQLGetDiagRecW from a record kept in this process, with the driver manager's conventions
// for lengths and truncation.
SQLRETURN LocalRecord(const ClientHandle::Diagnostic& d, SQLWCHAR* state, SQLINTEGER* native,
                      SQLWCHAR* text, SQLSMALLINT cap, SQLSMALLINT* length)
{
    // The caller's buffer must hold six characters: five of the state and the terminator. A
    // shorter state is filled up with '0'.
    if (state) {
        for (std::size_t i = 0; i < 5; ++i)
            state[i] = SQLWCHAR(i < d.SqlState.size() ? d.SqlState[i] : '0');
        state[5] = 0;
    }
    // No driver took part in this error, so there is no native code to give.
    if (native)
        *native = 0;
    // The bracketed prefix tells the user that the message comes from this program and not from
    // the driver.
    const std::u16string message = Utf16("[conntest]" + d.Message);
    // The length of the whole message, even if less fits below, so the caller can come again with
    // enough room. It is capped at the largest SQLSMALLINT.
    if (length)
        *length = SQLSMALLINT(std::min<std::size_t>(message.size(), 0x7FFF));
    if (text && cap > 0) {
        // `cap` counts characters and includes the terminator: with 10 for a message of 20, nine
        // are copied, the tenth is 0 and the result is SQL_SUCCESS_WITH_INFO.
        const std::size_t n = std::min(message.size(), std::size_t(cap - 1));
        std::memcpy(text, message.data(), n * sizeof(SQLWCHAR));
        text[n] = 0;
        if (n < message.size())
            return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Attributes whose value is an address or a descriptor handle of this process, which would mean
// nothing in the host. The rows-fetched and row-status pointers are missing because SetStmtAttr
// deals with them earlier.
bool IsPointerAttribute(SQLINTEGER attribute)
{
    switch (attribute) {
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
        return true;
    default:
        return false;
    }
}

// Two pointer attributes are kept here, the other pointers are refused, and the rest goes to the
// driver as an integer.
SQLRETURN SetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        h.Local.reset();
        // The driver never sees this address: SQLFetch fills it from the host's reply. The same
        // holds for the row status array below.
        if (attribute == SQL_ATTR_ROWS_FETCHED_PTR) {
            h.RowsFetched = static_cast<SQLULEN*>(value);
            return SQL_SUCCESS;
        }
        if (attribute == SQL_ATTR_ROW_STATUS_PTR) {
            h.RowStatus = static_cast<SQLUSMALLINT*>(value);
            return SQL_SUCCESS;
        }
        // Binding by row is refused because Layout gives each column arrays of its own; the
        // default, binding by column, passes on to the driver.
        if (IsPointerAttribute(attribute)
            || (attribute == SQL_ATTR_ROW_BIND_TYPE
                && reinterpret_cast<SQLULEN>(value) != SQL_BIND_BY_COLUMN))
            return Fail(h, "HYC00", "この属性はドライバのプロセス越しには使えません");
        Writer w;
        w.Put(Op::SetStmtAttr);
        w.Put(h.Remote);
        w.Put(attribute);
        w.Put(std::int64_t(reinterpret_cast<std::intptr_t>(value)));
        const auto reply = Remote(h, w);
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        // Taken over only once the driver has accepted it, since Layout and the copies in SQLFetch
        // compute their sizes from it. At least 1 keeps the arrays from being empty. The offsets
        // depend on it, so the columns have to be laid out again.
        if (SQL_SUCCEEDED(rc) && attribute == SQL_ATTR_ROW_ARRAY_SIZE) {
            h.ArraySize = std::max<SQLULEN>(reinterpret_cast<SQLULEN>(value), 1);
            h.LayoutChanged = true;
        }
        return rc;
    });
}

// A call whose answer is only its SQLRETURN.
template <typename Put>
SQLRETURN Simple(ClientHandle& h, Op op, Put put)
{
    // The operation comes first, then `put` adds the arguments. The frame carries neither names
    // nor types, so they must be put in exactly the order and widths the host reads.
    Writer w;
    w.Put(op);
    put(w);
    const auto reply = Remote(h, w);
    if (!reply)
        return SQL_ERROR;
    Reader r(reply->data(), reply->size());
    return r.Get<SQLRETURN>();
}

// `bytes` is the size of the text without terminator. The parameters travel with each execution,
// read from the caller's buffers now and not when they were bound, as ODBC has it.
SQLRETURN ExecDirect(SQLHSTMT stmt, const void* text, std::size_t bytes, bool wide)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) {
        return Simple(h, Op::ExecDirect, [&](Writer& w) {
            w.Put(h.Remote);
            w.Put(std::uint8_t(wide));
            // Null text is sent as an empty string, not as none.
            w.PutBytes(text ? text : "", bytes);
            w.Put(std::uint16_t(h.Parameters.size()));
            for (const auto& [number, p] : h.Parameters) {
                w.Put(number);
                w.Put(p.Io);
                w.Put(p.CType);
                w.Put(p.SqlType);
                w.Put(std::uint64_t(p.ColumnSize));
                w.Put(p.Digits);
                w.Put(std::int64_t(p.BufferLength));
                // Sent apart from the value, as a missing indicator and one that holds 0 mean
                // different things.
                w.Put(std::uint8_t(p.Indicator != nullptr));
                const SQLLEN indicator = p.Indicator ? *p.Indicator : 0;
                w.Put(std::int64_t(indicator));
                const std::size_t fixed = HostTypes::FixedBytes(p.CType);
                // A positive buffer length decides; a type of fixed size bound with length 0 goes
                // by its own size.
                const std::size_t size = p.BufferLength > 0 ? std::size_t(p.BufferLength) : fixed;
                // For NULL no bytes are sent at all, so the data buffer is not read and may hold
                // anything.
                w.PutBytes(indicator == SQL_NULL_DATA ? nullptr : p.Data, size);
            }
        });
    });
}

// Serves both character widths: `bytes` is a size, while `outCap` counts characters and is doubled
// for the copy in the wide case.
SQLRETURN DriverConnect(SQLHDBC dbc, const void* text, std::size_t bytes, bool wide, void* out,
                        SQLSMALLINT outCap, SQLSMALLINT* outLength, SQLUSMALLINT completion)
{
    return Guarded(HandleOf(dbc, SQL_HANDLE_DBC), [&](ClientHandle& h) -> SQLRETURN {
        Writer w;
        w.Put(Op::DriverConnect);
        w.Put(std::uint8_t(wide));
        w.PutBytes(text ? text : "", bytes);
        // Without a buffer the room is given as 0, whatever capacity the caller named.
        w.Put(out ? outCap : SQLSMALLINT(0));
        w.Put(completion);
        auto reply = Remote(h, w);
        // The request held the password.
        w.Wipe();
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        const Reader::Bytes answer = r.GetBytes();
        const auto length = r.Get<SQLSMALLINT>();
        CopyOut(answer, out, std::size_t(std::max<SQLSMALLINT>(outCap, 0)) * (wide ? 2 : 1));
        if (outLength)
            *outLength = length;
        // The completed connection string can hold the password as well. It is erased after the
        // last read from the reply; explicit_bzero is not optimised away as a plain memset before
        // a release could be.
        explicit_bzero(reply->data(), reply->size());
        return rc;
    });
}

// Here `cap` is in bytes for the wide form too, as ODBC has it for this function, so it is not
// doubled as in SQLDescribeColW.
SQLRETURN ColAttribute(SQLHSTMT stmt, bool wide, SQLUSMALLINT column, SQLUSMALLINT field,
                       SQLPOINTER text, SQLSMALLINT cap, SQLSMALLINT* length, SQLLEN* number)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        Writer w;
        w.Put(Op::ColAttribute);
        w.Put(h.Remote);
        w.Put(std::uint8_t(wide));
        w.Put(column);
        w.Put(field);
        w.Put(cap);
        // Tells the host whether there is a text buffer, since `cap` goes as the caller gave it.
        w.Put(std::uint8_t(text != nullptr));
        const auto reply = Remote(h, w);
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        const Reader::Bytes bytes = r.GetBytes();
        const auto written = r.Get<SQLSMALLINT>();
        const auto value = r.Get<std::int64_t>();
        CopyOut(bytes, text, std::size_t(std::max<SQLSMALLINT>(cap, 0)));
        if (length)
            *length = written;
        if (number)
            *number = SQLLEN(value);
        return rc;
    });
}

// A host of the environment's own, started at the first list and again after an end. The
// environment's calls come from any thread, one at a time (under envMutex).
std::mutex envMutex;
// The caller holds envMutex, as the handle's channel may be replaced here. A host that has ended
// is not an error: the next call gets a new one.
std::shared_ptr<HostChannel> EnvChannel(ClientHandle& env)
{
    if (!env.Channel || env.Channel->IsEnded() || !env.Channel->StartedAsNow())
        env.Channel = std::make_shared<HostChannel>(env.EnvAttributes, false);
    return env.Channel;
}

// Serves data sources and drivers alike. The lock spans the whole exchange, including the handle's
// diagnostic that Remote resets. SQL_FETCH_NEXT goes on from the call before, so the steps of one
// listing depend on EnvChannel giving the same host.
SQLRETURN List(SQLHENV env, bool drivers, SQLUSMALLINT direction, SQLWCHAR* first, SQLSMALLINT cap1,
               SQLSMALLINT* length1, SQLWCHAR* second, SQLSMALLINT cap2, SQLSMALLINT* length2)
{
    const std::lock_guard lock(envMutex);
    return Guarded(HandleOf(env, SQL_HANDLE_ENV), [&](ClientHandle& h) -> SQLRETURN {
        // Called for its effect: it sets the channel that Remote uses below.
        EnvChannel(h);
        Writer w;
        w.Put(Op::List);
        w.Put(std::uint8_t(drivers));
        w.Put(direction);
        w.Put(first ? cap1 : SQLSMALLINT(0));
        w.Put(second ? cap2 : SQLSMALLINT(0));
        const auto reply = Remote(h, w);
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        // The reply is taken apart strictly in order: text, length, text, length. The capacities
        // count characters of two bytes.
        CopyOut(r.GetBytes(), first, std::size_t(std::max<SQLSMALLINT>(cap1, 0)) * 2);
        const auto n1 = r.Get<SQLSMALLINT>();
        CopyOut(r.GetBytes(), second, std::size_t(std::max<SQLSMALLINT>(cap2, 0)) * 2);
        const auto n2 = r.Get<SQLSMALLINT>();
        if (length1)
            *length1 = n1;
        if (length2)
            *length2 = n2;
        return rc;
    });
}

// Lays the bound columns out in the fetch region, in column order, each value array on a
// cache line of its own.
void Layout(ClientHandle& h)
{
    // The next free offset. With 100 rows of 4 bytes and 8-byte indicators, the first values lie
    // at 0 to 400, the indicators at 448 to 1248, and the next column starts at 1280.
    std::uint64_t at = 0;
    // Rounds up to a multiple of `to`: 400 becomes 448, while 448 stays.
    const auto align = [&at](std::uint64_t to) { at = (at + to - 1) / to * to; };
    for (auto& [number, c] : h.Columns) {
        align(64);
        // Offsets and not addresses, because each process maps the region at a place of its own.
        c.Values = at;
        at += std::uint64_t(c.Stride) * h.ArraySize;
        align(64);
        c.Indicators = at;
        at += sizeof(SQLLEN) * h.ArraySize;
    }
    // At least 64 bytes, so that a fetch without bound columns still has a region whose descriptor
    // can be sent.
    if (!h.Fetched.Grow(std::max<std::uint64_t>(at, 64)))
        throw std::runtime_error(std::string("共有メモリを確保できません: ")
                                 + std::strerror(errno));
}

// Has the host map the shared arena, once for each host.
bool MapArena(ClientHandle& h, const SharedArena& arena)
{
    // The mark is on the channel and not on the handle: all statements of a connection share the
    // mapping, and a new host starts without it.
    if (h.Channel && h.Channel->ArenaMapped())
        return true;
    Writer w;
    w.Put(Op::MapArena);
    w.Put(std::uint64_t(SharedArena::kReservedBytes));
    const auto reply = Remote(h, w, arena.Fd());
    if (!reply)
        return false;
    Reader r(reply->data(), reply->size());
    // The comma drops the SQLRETURN of Fail, which is called to leave the diagnostic, and returns
    // false.
    if (!SQL_SUCCEEDED(r.Get<SQLRETURN>()))
        return Fail(h, "HY001", "共有メモリをドライバのプロセスに渡せません"), false;
    // Set only after the host has agreed, so a failed attempt is made again by the next call that
    // needs the arena.
    h.Channel->SetArenaMapped();
    return true;
}

// The shared allocation an array of the caller lies in (its serial), 0 for memory of its own.
std::uint64_t SerialOf(const void* data)
{
    // Called when a buffer is bound. Besides a real serial there are two answers: 0 for memory
    // outside the arena, and all ones for an address inside it where no allocation lives.
    SharedArena* arena = data ? SharedArena::Get() : nullptr;
    if (!arena || !arena->Within(data))
        return 0;
    // One byte is enough here: the number of rows may still change before the fetch, so PlaceOf
    // checks the full length each time.
    const auto held = arena->Find(data, 1);
    return held ? held->Serial : ~std::uint64_t(0);
}

// Where the host has the driver write an array the caller gave: in place when it lies within the
// shared allocation `serial` (from SerialOf) and that is still there, else at `room` of the fetch
// region (and copied from there). nullopt for memory of the arena that has been given back (and
// may belong to another allocation now), or is shorter than the array.
std::optional<ClientHandle::Place> PlaceOf(const void* data, std::size_t bytes, std::uint64_t room,
                                           std::uint64_t serial)
{
    // A null array also gets its room in the fetch region, so a column bound with only an
    // indicator is handled like the others; SQLFetch just copies no values for it.
    SharedArena* arena = data ? SharedArena::Get() : nullptr;
    if (!arena || !arena->Within(data))
        return ClientHandle::Place{false, room};
    // The whole array must lie within one allocation. The serial catches an address that was freed
    // and given out again, which the range alone would let pass.
    const auto held = arena->Find(data, bytes);
    if (held && held->Serial == serial)
        return ClientHandle::Place{true, held->Offset};
    return std::nullopt;
}

// The flag says what the offset counts from: the shared arena or the region that goes with the
// call.
void PutPlace(Writer& w, const ClientHandle::Place& place)
{
    w.Put(std::uint8_t(place.InArena));
    w.Put(place.Offset);
}

constexpr const char* kFreedBuffer = "結び付けたバッファは解放されたか、行の配列の長さに足りません";

}  // namespace

extern "C" {

// An environment exists only here. A connection is an object here with a host process behind it,
// and a statement is an object here with an id in the connection's host. On failure *output stays
// null.
SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output)
{
    if (!output)
        return SQL_ERROR;
    *output = SQL_NULL_HANDLE;
    // No host is started yet; EnvChannel does that when the first list or probe needs one.
    if (type == SQL_HANDLE_ENV) {
        auto* env = new ClientHandle;
        env->Type = SQL_HANDLE_ENV;
        *output = env;
        return SQL_SUCCESS;
    }
    if (type == SQL_HANDLE_DBC) {
        // The host gets the attributes set so far, so they have to be set before the connection is
        // allocated.
        return Guarded(HandleOf(input, SQL_HANDLE_ENV), [&](ClientHandle& env) -> SQLRETURN {
            env.Local.reset();
            // Held by a unique_ptr until the end, since starting the host and entering the
            // registry can both throw; the object is then freed and Guarded reports the error.
            auto dbc = std::make_unique<ClientHandle>();
            dbc->Type = SQL_HANDLE_DBC;
            dbc->Parent = &env;
            dbc->Channel = TakeHost(env.EnvAttributes);
            {
                // Entered before the caller sees the handle, so an Interrupt with it cannot miss.
                const std::lock_guard lock(registryMutex);
                connections.insert(dbc.get());
            }
            *output = dbc.release();
            return SQL_SUCCESS;
        });
    }
    if (type == SQL_HANDLE_STMT) {
        return Guarded(HandleOf(input, SQL_HANDLE_DBC), [&](ClientHandle& dbc) -> SQLRETURN {
            Writer w;
            w.Put(Op::AllocStmt);
            const auto reply = Remote(dbc, w);
            if (!reply)
                return SQL_ERROR;
            Reader r(reply->data(), reply->size());
            const auto rc = r.Get<SQLRETURN>();
            // Read even when the allocation failed, as the reply has the same fields either way.
            const auto id = r.Get<std::uint64_t>();
            if (!SQL_SUCCEEDED(rc))
                return rc;
            auto* stmt = new ClientHandle;
            stmt->Type = SQL_HANDLE_STMT;
            stmt->Parent = &dbc;
            // Shared with the connection, so the channel object lasts as long as any handle that
            // uses it. The id below goes with each request about this statement.
            stmt->Channel = dbc.Channel;
            stmt->Remote = id;
            *output = stmt;
            return rc;
        });
    }
    return SQL_ERROR;
}

// The local handle is deleted whatever the host answers, so the caller must not use it again even
// after an error.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle)
{
    ClientHandle* h = HandleOf(handle, type);
    if (!h)
        return SQL_INVALID_HANDLE;
    SQLRETURN rc = SQL_SUCCESS;
    // An environment has no request of its own here, and a host that has ended has nothing left to
    // free.
    if ((type == SQL_HANDLE_STMT || type == SQL_HANDLE_DBC) && h->Channel
        && !h->Channel->IsEnded()) {
        try {
            rc = Simple(*h, Op::Free, [&](Writer& w) {
                w.Put(type);
                w.Put(h->Remote);
            });
        } catch (const std::exception&) {
            rc = SQL_SUCCESS;
        }
        // A handle whose host ended is gone with it.
        if (h->Channel->IsEnded())
            rc = SQL_SUCCESS;
    }
    // Interrupt and Abandon hold the same mutex for their whole call, so once the handle is out of
    // the set none of them can still be using it when it is deleted.
    if (type == SQL_HANDLE_DBC) {
        const std::lock_guard lock(registryMutex);
        connections.erase(h);
    }
    delete h;
    return rc;
}

// Only notes the attribute for hosts started later, so success does not mean that a driver manager
// has accepted it. Setting one twice keeps both entries in order. A spare started with the shorter
// list no longer matches and is dropped by TakeHost.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    return Guarded(HandleOf(env, SQL_HANDLE_ENV), [&](ClientHandle& h) {
        h.Local.reset();
        h.EnvAttributes.push_back(
            {attribute, std::int64_t(reinterpret_cast<std::intptr_t>(value))});
        return SQLRETURN(SQL_SUCCESS);
    });
}

SQLRETURN SQL_API SQLDataSourcesW(SQLHENV env, SQLUSMALLINT direction, SQLWCHAR* name,
                                  SQLSMALLINT nameCap, SQLSMALLINT* nameLength,
                                  SQLWCHAR* description, SQLSMALLINT descriptionCap,
                                  SQLSMALLINT* descriptionLength)
{
    return List(env, false, direction, name, nameCap, nameLength, description, descriptionCap,
                descriptionLength);
}

SQLRETURN SQL_API SQLDriversW(SQLHENV env, SQLUSMALLINT direction, SQLWCHAR* description,
                              SQLSMALLINT descriptionCap, SQLSMALLINT* descriptionLength,
                              SQLWCHAR* attributes, SQLSMALLINT attributesCap,
                              SQLSMALLINT* attributesLength)
{
    return List(env, true, direction, description, descriptionCap, descriptionLength, attributes,
                attributesCap, attributesLength);
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER length)
{
    return Guarded(HandleOf(dbc, SQL_HANDLE_DBC), [&](ClientHandle& h) {
        // These attributes have a string as their value, so its characters must travel: the
        // address alone is of no use in the host. Others are taken as integers.
        const bool text = attribute == SQL_ATTR_CURRENT_CATALOG || attribute == SQL_ATTR_TRACEFILE
                          || attribute == SQL_ATTR_TRANSLATE_LIB;
        return Simple(h, Op::SetConnectAttr, [&](Writer& w) {
            w.Put(attribute);
            w.Put(std::int64_t(reinterpret_cast<std::intptr_t>(value)));
            if (text) {
                // Only SQL_NTS needs counting and doubling; any other length is in bytes already.
                // A catalog named "master" gives 12 bytes.
                const std::size_t bytes =
                    length == SQL_NTS ? WideChars(static_cast<SQLWCHAR*>(value), SQL_NTS) * 2
                                      : std::size_t(std::max<SQLINTEGER>(length, 0));
                w.PutBytes(value ? value : "", bytes);
            } else {
                // No bytes at all, in contrast to an empty string, marks the value as a number.
                w.PutBytes(nullptr, 0);
            }
            w.Put(length);
        });
    });
}

// The value comes back as plain bytes, and no distinction between text and number is made here;
// only the size of the copy depends on `cap`.
SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER cap, SQLINTEGER* length)
{
    return Guarded(HandleOf(dbc, SQL_HANDLE_DBC), [&](ClientHandle& h) -> SQLRETURN {
        Writer w;
        w.Put(Op::GetConnectAttr);
        w.Put(attribute);
        w.Put(cap);
        const auto reply = Remote(h, w);
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        const Reader::Bytes bytes = r.GetBytes();
        const auto written = r.Get<SQLINTEGER>();
        // A number's buffer length is not given: the attributes conntest reads are SQLUINTEGER.
        CopyOut(bytes, value, cap > 0 ? std::size_t(cap) : sizeof(SQLUINTEGER));
        if (length)
            *length = written;
        return rc;
    });
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLength,
                                    SQLWCHAR* out, SQLSMALLINT outCap, SQLSMALLINT* outLength,
                                    SQLUSMALLINT completion)
{
    // A null string counts as 0 characters and is sent by DriverConnect as an empty one. The
    // window handle is not passed on.
    return DriverConnect(dbc, in, WideChars(in, inLength) * sizeof(SQLWCHAR), true, out, outCap,
                         outLength, completion);
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR* in, SQLSMALLINT inLength,
                                   SQLCHAR* out, SQLSMALLINT outCap, SQLSMALLINT* outLength,
                                   SQLUSMALLINT completion)
{
    return DriverConnect(dbc, in, NarrowChars(in, inLength), false, out, outCap, outLength,
                         completion);
}

// No id is sent: the host serves this one connection. The same holds for SQLEndTran.
SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc)
{
    return Guarded(HandleOf(dbc, SQL_HANDLE_DBC),
                   [&](ClientHandle& h) { return Simple(h, Op::Disconnect, [](Writer&) {}); });
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT cap,
                              SQLSMALLINT* length)
{
    return Guarded(HandleOf(dbc, SQL_HANDLE_DBC), [&](ClientHandle& h) -> SQLRETURN {
        Writer w;
        w.Put(Op::GetInfo);
        w.Put(info);
        w.Put(cap);
        const auto reply = Remote(h, w);
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        const Reader::Bytes bytes = r.GetBytes();
        const auto written = r.Get<SQLSMALLINT>();
        // Without a length the value is a number and up to four bytes are copied, but no more than
        // the host sent, so a two-byte answer does not spill over a small variable.
        CopyOut(bytes, value, cap > 0 ? std::size_t(cap) : sizeof(SQLUINTEGER));
        if (length)
            *length = written;
        return rc;
    });
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length)
{
    return ExecDirect(stmt, text, WideChars(text, length) * sizeof(SQLWCHAR), true);
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length)
{
    return ExecDirect(stmt, text, NarrowChars(text, length), false);
}

// Like the other functions with results, it reads the whole reply first and then fills the
// pointers that are not null, also when the driver reports an error.
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* columns)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        Writer w;
        w.Put(Op::NumResultCols);
        w.Put(h.Remote);
        const auto reply = Remote(h, w);
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        const auto n = r.Get<SQLSMALLINT>();
        if (columns)
            *columns = n;
        return rc;
    });
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT stmt, SQLUSMALLINT column, SQLWCHAR* name,
                                  SQLSMALLINT cap, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                                  SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        Writer w;
        w.Put(Op::DescribeCol);
        w.Put(h.Remote);
        w.Put(column);
        // Without a name buffer the room is given as 0. The capacity counts characters, hence the
        // doubling when the name is copied.
        w.Put(name ? cap : SQLSMALLINT(0));
        const auto reply = Remote(h, w);
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        CopyOut(r.GetBytes(), name, std::size_t(std::max<SQLSMALLINT>(cap, 0)) * 2);
        const auto n = r.Get<SQLSMALLINT>();
        const auto t = r.Get<SQLSMALLINT>();
        // Sent as 64 bits, whatever the width of SQLULEN.
        const auto s = r.Get<std::uint64_t>();
        const auto d = r.Get<SQLSMALLINT>();
        const auto u = r.Get<SQLSMALLINT>();
        if (nameLength)
            *nameLength = n;
        if (type)
            *type = t;
        if (size)
            *size = SQLULEN(s);
        if (digits)
            *digits = d;
        if (nullable)
            *nullable = u;
        return rc;
    });
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT cap, SQLSMALLINT* length,
                                   SQLLEN* number)
{
    return ColAttribute(stmt, true, column, field, text, cap, length, number);
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT cap, SQLSMALLINT* length,
                                  SQLLEN* number)
{
    return ColAttribute(stmt, false, column, field, text, cap, length, number);
}

SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    return SetStmtAttr(stmt, attribute, value);
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    return SetStmtAttr(stmt, attribute, value);
}

// Only notes the binding. The next SQLFetch passes it to the host, so what the driver objects to,
// such as an unfit type, shows up there and not here.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                             SQLLEN length, SQLLEN* indicator)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        h.Local.reset();
        if (column == 0)
            return Fail(h, "HYC00", "ブックマーク列はドライバのプロセス越しには使えません");
        // Both pointers null unbind the column. The erase stands first so that it always runs, and
        // a change noted earlier is kept. A column with only an indicator stays bound.
        if (!data && !indicator) {
            h.LayoutChanged = h.Columns.erase(column) > 0 || h.LayoutChanged;
            return SQL_SUCCESS;
        }
        const std::size_t fixed = HostTypes::FixedBytes(cType);
        // The distance between two rows. A fixed-size type ignores the caller's length, as in
        // ODBC; otherwise the length is the room of one value, so 256 bytes and 100 rows take
        // 25600.
        const SQLLEN stride = fixed > 0 ? SQLLEN(fixed) : length;
        if (stride <= 0)
            return Fail(h, "HY090", "バッファの長さが正しくありません");
        ClientHandle::Column& c = h.Columns[column];
        // Other buffers of the same type and size leave the layout alone; SQLFetch notices them by
        // comparing the places.
        if (c.CType != cType || c.Stride != stride)
            h.LayoutChanged = true;
        c.CType = cType;
        c.Stride = stride;
        c.Data = data;
        c.Indicator = indicator;
        // Remembers which allocation the buffers are in now. If it is freed before the fetch,
        // PlaceOf finds another serial or none and refuses.
        c.ValuesSerial = SerialOf(data);
        c.IndicatorsSerial = SerialOf(indicator);
        return SQL_SUCCESS;
    });
}

// Keeps only the addresses, so the buffers and the indicator must stay valid until the execution,
// when ExecDirect reads them.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io,
                                   SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                   SQLSMALLINT digits, SQLPOINTER data, SQLLEN bufferLength,
                                   SQLLEN* indicator)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        h.Local.reset();
        if (io != SQL_PARAM_INPUT)
            return Fail(h, "HYC00", "入力以外のパラメータはドライバのプロセス越しには使えません");
        // A length for data at execution is coded as -100 minus the length, so 500 bytes are -600
        // and everything from -100 down is meant. SQL_DATA_AT_EXEC is a value of its own.
        if (indicator
            && (*indicator == SQL_DATA_AT_EXEC || *indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET))
            return Fail(h, "HYC00", "実行時のデータはドライバのプロセス越しには使えません");
        // Replaces an earlier binding of the same number.
        h.Parameters[number] = {io,         cType, sqlType,      digits,
                                columnSize, data,  bufferLength, indicator};
        return SQL_SUCCESS;
    });
}

// Works in a fixed order: lay out the columns, find where each array goes, share the memory, send
// the request, and only then copy what the driver could not write in place. Bindings are sent only
// when something has moved.
SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        h.Local.reset();
        // Comes before the places are found, since these use the offsets it assigns. The flag is
        // cleared only after a reply, so a failure on the way leaves the work to be done again.
        if (h.LayoutChanged)
            Layout(h);
        // Where each array goes now: a column bound to other buffers than at the last block
        // (the fetcher binds two sets in turn) is bound again in the host.
        bool moved = h.LayoutChanged || h.Fetched.Size() != h.FetchedSizeSent;
        bool inArena = false;
        // One pair for each column, values and indicators, in the order of h.Columns. The loops
        // below match them by position.
        std::vector<std::pair<ClientHandle::Place, ClientHandle::Place>> places;
        places.reserve(h.Columns.size());
        for (const auto& [number, c] : h.Columns) {
            // Room for the full row array is demanded, however few rows may come, because the
            // driver may write all of it.
            const auto values =
                PlaceOf(c.Data, std::size_t(c.Stride) * h.ArraySize, c.Values, c.ValuesSerial);
            const auto indicators = PlaceOf(c.Indicator, sizeof(SQLLEN) * h.ArraySize, c.Indicators,
                                            c.IndicatorsSerial);
            // Refused before anything is sent: the driver would otherwise write into memory that
            // now belongs to someone else.
            if (!values || !indicators)
                return Fail(h, "HY090", kFreedBuffer);
            // Compared with what the host was last told. Buffers used in turn therefore count as
            // moved at each change.
            moved = moved || !(*values == c.ValuesSent) || !(*indicators == c.IndicatorsSent);
            inArena = inArena || values->InArena || indicators->InArena;
            places.emplace_back(*values, *indicators);
        }
        // The arena must be mapped in the host before a request names offsets in it.
        if (inArena && !MapArena(h, *SharedArena::Get()))
            return SQL_ERROR;
        // The region's descriptor goes with the first fetch only; after that its size is enough.
        const int fd = h.FetchedShared ? -1 : h.Fetched.Fd();
        Writer w;
        w.Put(Op::Fetch);
        w.Put(h.Remote);
        w.Put(std::uint8_t(moved));
        // For an unchanged block the request is just the operation, the id and a zero byte.
        if (moved) {
            w.Put(std::uint64_t(h.Fetched.Size()));
            w.Put(std::uint16_t(h.Columns.size()));
            std::size_t i = 0;
            for (const auto& [number, c] : h.Columns) {
                w.Put(number);
                w.Put(c.CType);
                w.Put(std::int64_t(c.Stride));
                PutPlace(w, places[i].first);
                PutPlace(w, places[i].second);
                ++i;
            }
        }
        const auto reply = Remote(h, w, fd);
        if (!reply)
            return SQL_ERROR;
        // Noted only now that a reply has come; without one the host may never have seen the
        // descriptor or the bindings.
        h.FetchedShared = true;
        h.LayoutChanged = false;
        h.FetchedSizeSent = h.Fetched.Size();
        std::size_t i = 0;
        for (auto& [number, c] : h.Columns) {
            c.ValuesSent = places[i].first;
            c.IndicatorsSent = places[i].second;
            ++i;
        }
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        // The host unbinds what it could not bind: all of it goes again.
        if (rc == SQL_ERROR)
            h.LayoutChanged = true;
        // Capped, because the copies below rely on it to stay within the caller's arrays and the
        // region.
        const auto rows = std::min<std::uint64_t>(r.Get<std::uint64_t>(), h.ArraySize);
        const Reader::Bytes status = r.GetBytes();
        // Filled before the result is looked at, so after SQL_NO_DATA or an error the caller does
        // not find the count of an older block.
        if (h.RowsFetched)
            *h.RowsFetched = SQLULEN(rows);
        if (!SQL_SUCCEEDED(rc))
            return rc;
        // What the driver did not write in place: one copy of each such block, as it left it.
        const char* base = h.Fetched.Data();
        i = 0;
        for (const auto& [number, c] : h.Columns) {
            // Only the rows that came are copied: 3 rows of 8 bytes are 24, even if the array has
            // room for 100.
            if (c.Data && !places[i].first.InArena)
                std::memcpy(c.Data, base + c.Values, std::size_t(c.Stride) * rows);
            if (c.Indicator && !places[i].second.InArena)
                std::memcpy(c.Indicator, base + c.Indicators, sizeof(SQLLEN) * rows);
            ++i;
        }
        if (h.RowStatus && status.Data)
            std::memcpy(h.RowStatus, status.Data,
                        std::min<std::size_t>(status.Size, rows * sizeof(SQLUSMALLINT)));
        return rc;
    });
}

// Reads one value or the next piece of a long one. The piece reaches the caller's buffer directly
// if that lies in the shared arena, else through a region of the statement's own, apart from the
// fetched rows.
SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                             SQLLEN cap, SQLLEN* indicator)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        h.Local.reset();
        const std::size_t fixed = HostTypes::FixedBytes(cType);
        // Never less than the largest fixed-size value, as `cap` may be 0 or too small when a
        // number is asked for.
        const std::size_t room = std::max<std::size_t>(
            {std::size_t(std::max<SQLLEN>(cap, 0)), fixed, HostTypes::kLargestFixed});
        // A buffer in the shared arena gets the piece in place. The driver may write a value of
        // a fixed-size type whatever length it is given.
        const std::size_t needed = std::max(std::size_t(std::max<SQLLEN>(cap, 0)), fixed);
        // The serial is taken at this very moment, so this asks only whether a living allocation
        // covers the buffer. The room is 0 because Pieces holds nothing but this piece.
        const auto place = PlaceOf(data, needed, 0, SerialOf(data));
        if (!place)
            return Fail(h, "HY090", kFreedBuffer);
        if (place->InArena && !MapArena(h, *SharedArena::Get()))
            return SQL_ERROR;
        if (!place->InArena && !h.Pieces.Grow(room))
            return Fail(h, "HY001",
                        std::string("共有メモリを確保できません: ") + std::strerror(errno));
        const int fd = place->InArena || h.PiecesShared ? -1 : h.Pieces.Fd();
        Writer w;
        w.Put(Op::GetData);
        w.Put(h.Remote);
        w.Put(column);
        w.Put(cType);
        w.Put(std::int64_t(cap));
        w.Put(std::uint8_t(place->InArena));
        // One field with two meanings, told apart by the flag before it: the offset in the arena,
        // or the size of the region.
        w.Put(place->InArena ? place->Offset : std::uint64_t(h.Pieces.Size()));
        const auto reply = Remote(h, w, fd);
        if (!reply)
            return SQL_ERROR;
        // Only if this request carried the descriptor: a call that wrote into the arena leaves the
        // region still to be shared.
        if (fd >= 0)
            h.PiecesShared = true;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        const auto given = SQLLEN(r.Get<std::int64_t>());
        // After SQL_NO_DATA or an error the caller's indicator and buffer stay as they were.
        if (!SQL_SUCCEEDED(rc))
            return rc;
        if (indicator)
            *indicator = given;
        if (data && given != SQL_NULL_DATA && !place->InArena) {
            std::size_t bytes = fixed;
            if (fixed == 0) {
                // The length the driver gives leaves out the terminator, which has to be copied
                // too.
                const std::size_t terminator = cType == SQL_C_WCHAR  ? sizeof(SQLWCHAR)
                                               : cType == SQL_C_CHAR ? 1
                                                                     : 0;
                // Five wide characters are given as 10, so 12 bytes are copied, or 8 if the buffer
                // has only that. The length can exceed the buffer when more pieces follow; when it
                // is unknown, the whole buffer is taken.
                bytes = given == SQL_NO_TOTAL || given < 0 ? std::size_t(cap)
                                                           : std::size_t(given) + terminator;
                bytes = std::min(bytes, std::size_t(std::max<SQLLEN>(cap, 0)));
            }
            std::memcpy(data, h.Pieces.Data(), bytes);
        }
        return rc;
    });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT stmt, SQLLEN* count)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        Writer w;
        w.Put(Op::RowCount);
        w.Put(h.Remote);
        const auto reply = Remote(h, w);
        if (!reply)
            return SQL_ERROR;
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        const auto n = r.Get<std::int64_t>();
        if (count)
            *count = SQLLEN(n);
        return rc;
    });
}

// Resetting the parameters needs no request, as they are kept here and sent with each execution.
// Unbinding is done on both sides, and the other options concern the host alone.
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) -> SQLRETURN {
        h.Local.reset();
        if (option == SQL_RESET_PARAMS) {
            h.Parameters.clear();
            return SQL_SUCCESS;
        }
        if (option == SQL_UNBIND) {
            h.Columns.clear();
            h.LayoutChanged = true;
        }
        return Simple(h, Op::FreeStmt, [&](Writer& w) {
            w.Put(h.Remote);
            w.Put(option);
        });
    });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT stmt)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) {
        return Simple(h, Op::CloseCursor, [&](Writer& w) { w.Put(h.Remote); });
    });
}

// Statements are not in the registry, so the caller must keep this one from being freed during the
// call.
SQLRETURN SQL_API SQLCancel(SQLHSTMT stmt)
{
    // From another thread, while the statement's own thread waits for its call: neither the
    // handle's diagnostics nor its calls are touched here.
    ClientHandle* h = HandleOf(stmt, SQL_HANDLE_STMT);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (h->Channel)
        h->Channel->Cancel(h->Remote);
    // Says only that the cancel was passed on. Whether the statement stopped is shown by the
    // result of its own call.
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion)
{
    return Guarded(HandleOf(handle, type), [&](ClientHandle& h) -> SQLRETURN {
        // The connections of an environment live in separate hosts, so one call cannot end all
        // their transactions.
        if (type != SQL_HANDLE_DBC)
            return Fail(h, "HYC00", "トランザクションは接続ごとに終えてください");
        return Simple(h, Op::EndTran, [&](Writer& w) { w.Put(completion); });
    });
}

// Looks first at the local record, then at the end of the host, and asks the host last. It does
// without Guarded and Remote, because both would change the very diagnostics being read.
SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                 SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* text,
                                 SQLSMALLINT cap, SQLSMALLINT* length)
{
    ClientHandle* h = HandleOf(handle, type);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (record < 1)
        return SQL_ERROR;
    try {
        if (h->Local) {
            // There is just one local record, and while it exists the host's records are not
            // shown.
            if (record != h->Local->Record)
                return SQL_NO_DATA;
            return LocalRecord(*h->Local, state, native, text, cap, length);
        }
        if (!h->Channel)
            return SQL_NO_DATA;
        // An ended host can no longer be asked; its end is reported as a single record.
        if (h->Channel->IsEnded()) {
            if (record != 1)
                return SQL_NO_DATA;
            return LocalRecord({1, "08S01", h->Channel->Ended()}, state, native, text, cap, length);
        }
        Writer w;
        w.Put(Op::GetDiagRec);
        w.Put(type);
        w.Put(h->Remote);
        w.Put(record);
        w.Put(text ? cap : SQLSMALLINT(0));
        const auto reply = h->Channel->Call(w);
        // Kept under the number asked for, so a caller's loop comes to an end: if the host is lost
        // while record 3 is read, 3 tells of it and 4 gives SQL_NO_DATA.
        if (!reply) {
            // The host ended while it read its records: the end is the last one.
            h->Local = ClientHandle::Diagnostic{record, "08S01", h->Channel->Ended()};
            return LocalRecord(*h->Local, state, native, text, cap, length);
        }
        Reader r(reply->data(), reply->size());
        const auto rc = r.Get<SQLRETURN>();
        // Five characters and the terminator, the size ODBC demands of this buffer, so no capacity
        // is passed.
        CopyOut(r.GetBytes(), state, 6 * sizeof(SQLWCHAR));
        const auto n = r.Get<SQLINTEGER>();
        CopyOut(r.GetBytes(), text, std::size_t(std::max<SQLSMALLINT>(cap, 0)) * 2);
        const auto written = r.Get<SQLSMALLINT>();
        if (native)
            *native = n;
        if (length)
            *length = written;
        return rc;
    } catch (const std::exception&) {
        return SQL_ERROR;
    }
}

// The answer is only the result code; the keys themselves are a result set, read with SQLFetch
// like that of a query.
SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                  SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                  SQLSMALLINT tableLength)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) {
        return Simple(h, Op::PrimaryKeys, [&](Writer& w) {
            w.Put(h.Remote);
            PutWide(w, catalog, catalogLength);
            PutWide(w, schema, schemaLength);
            PutWide(w, table, tableLength);
        });
    });
}

SQLRETURN SQL_API SQLColumnsW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                              SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                              SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength)
{
    return Guarded(HandleOf(stmt, SQL_HANDLE_STMT), [&](ClientHandle& h) {
        return Simple(h, Op::Columns, [&](Writer& w) {
            w.Put(h.Remote);
            PutWide(w, catalog, catalogLength);
            PutWide(w, schema, schemaLength);
            PutWide(w, table, tableLength);
            PutWide(w, column, columnLength);
        });
    });
}

}  // extern "C"

namespace HostClient {

void SetDriverLibrary(SQLHDBC dbc, const std::string& library)
{
    ClientHandle* h = HandleOf(dbc, SQL_HANDLE_DBC);
    if (!h || !h->Channel)
        return;
    h->Channel->SetDriverLibrary(library);
    // The next Connect most likely uses the same driver: the next spare loads it.
    Spares& spares = TheSpares();
    // Affects only spares made from now on: one that is waiting or being made keeps the driver it
    // was started with.
    const std::lock_guard lock(spares.mutex);
    spares.library = library;
}

// An empty string for an invalid handle or one without a channel.
std::string EndOf(SQLHDBC dbc)
{
    ClientHandle* h = HandleOf(dbc, SQL_HANDLE_DBC);
    return h && h->Channel ? h->Channel->Ended() : std::string();
}

// Meant for another thread than the one that waits in a call. The mutex is held until the channel
// has been told, so SQLFreeHandle cannot delete the handle in between.
void Interrupt(SQLHDBC dbc)
{
    const std::lock_guard lock(registryMutex);
    const auto* h = static_cast<const ClientHandle*>(dbc);
    // The lookup comes before any access through the pointer. HandleOf would read the type first,
    // which is not allowed for a handle already freed.
    if (connections.count(h) && h->Channel)
        h->Channel->Interrupt();
}

// Protected in the same way as Interrupt: a connection that is gone is passed over silently.
void Abandon(SQLHDBC dbc)
{
    const std::lock_guard lock(registryMutex);
    const auto* h = static_cast<const ClientHandle*>(dbc);
    if (connections.count(h) && h->Channel)
        h->Channel->Abandon();
}

// Tries the library in the environment's host and not here: if loading it brings the process down,
// only that host is lost, and EnvChannel starts another for the next call.
Probe ProbeLibrary(SQLHENV env, const std::string& library)
{
    ClientHandle* h = HandleOf(env, SQL_HANDLE_ENV);
    if (!h)
        return {};
    // The same lock as in List, since both use and may replace the environment's channel.
    const std::lock_guard lock(envMutex);
    try {
        const std::shared_ptr<HostChannel> channel = EnvChannel(*h);
        Writer w;
        w.Put(Op::ProbeWide);
        w.PutBytes(library.data(), library.size());
        const auto reply = channel->Call(w);
        // A host that ended during the probe is an answer too: the reason for its end is returned
        // as the message.
        if (!reply)
            return {true, false, channel->Ended()};
        Reader r(reply->data(), reply->size());
        // Read only to get past it; the fields after it hold the answer.
        r.Get<SQLRETURN>();
        Probe probe;
        probe.Wide = r.Get<std::uint8_t>() != 0;
        probe.Loads = r.Get<std::uint8_t>() != 0;
        const Reader::Bytes why = r.GetBytes();
        if (why.Data)
            probe.LoaderMessage.assign(why.Data, why.Size);
        return probe;
    } catch (const std::exception& e) {
        return {true, false, e.what()};
    }
}

// Null when there is no arena or no room. A caller can then bind memory of its own, which SQLFetch
// fills by a copy. What is returned here goes back through FreeShared.
void* AllocateShared(std::size_t bytes)
{
    SharedArena* arena = SharedArena::Get();
    return arena ? arena->Allocate(bytes) : nullptr;
}

// Bindings to the memory are not removed. A fetch into it is refused by PlaceOf until the column
// is bound to another buffer.
void FreeShared(void* data)
{
    if (SharedArena* arena = data ? SharedArena::Get() : nullptr)
        arena->Free(data);
}

// Calls the channel directly and not through Remote, so the connection's diagnostics stay as they
// are. No handle, no host or no version all give an empty string.
std::string LoadedSqliteVersion(SQLHDBC dbc)
{
    ClientHandle* h = HandleOf(dbc, SQL_HANDLE_DBC);
    if (!h || !h->Channel)
        return {};
    Writer w;
    w.Put(Op::LoadedSqliteVersion);
    const auto reply = h->Channel->Call(w);
    if (!reply)
        return {};
    Reader r(reply->data(), reply->size());
    r.Get<SQLRETURN>();
    const Reader::Bytes version = r.GetBytes();
    return version.Data ? std::string(version.Data, version.Size) : std::string();
}

}  // namespace HostClient
