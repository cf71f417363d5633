#pragma once

#include "HostWire.h"
#include "SharedRegion.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sql.h>
#include <vector>

// The driver host's side: the one process that loads unixODBC and the driver. It answers the
// calls of one connection (or, for the list of data sources, of the environment alone) in the
// order they come, and cancels a running statement when the other socket says so.
class DriverHost {
public:
    DriverHost(int calls, int cancels) : calls_(calls), cancels_(cancels) {}
    // How long the host waits awake for the next call before it sleeps.
    static constexpr int kSpinUs = 1000;
    // Until the window's process closes the socket or frees the connection; the exit status.
    int Serve();

private:
    // Where an array is written: at an offset of the statement's fetch region, or of the arena.
    struct Place {
        bool InArena = false;
        std::uint64_t Offset = 0;
        bool operator==(const Place&) const = default;
    };
    struct Binding {
        SQLUSMALLINT Column;
        SQLSMALLINT CType;
        SQLLEN Stride;
        Place Values, Indicators;
        bool operator==(const Binding&) const = default;
    };
    struct Statement {
        SQLHSTMT Handle = SQL_NULL_HSTMT;
        SharedRegion Fetched, Pieces;
        std::vector<Binding> Bindings;
        const char* BoundRegion = nullptr;  // where the fetch region was mapped when bound
        SQLULEN ArraySize = 1;
        SQLULEN Rows = 0;
        std::vector<SQLUSMALLINT> Status;
        std::vector<std::vector<char>> ParameterData;
        std::vector<SQLLEN> ParameterIndicators;
    };

    // One request: the answer written to `out`, an unknown operation a protocol error.
    void Answer(HostWire::Op op, HostWire::Reader& in, HostWire::Writer& out, int fd);
    bool AnswerHandles(HostWire::Op op, HostWire::Reader& in, HostWire::Writer& out, int fd);
    bool AnswerConnection(HostWire::Op op, HostWire::Reader& in, HostWire::Writer& out, int fd);
    bool AnswerStatement(HostWire::Op op, HostWire::Reader& in, HostWire::Writer& out, int fd);
    bool AnswerRows(HostWire::Op op, HostWire::Reader& in, HostWire::Writer& out, int fd);
    bool AnswerOther(HostWire::Op op, HostWire::Reader& in, HostWire::Writer& out, int fd);
    Statement& StatementOf(std::uint64_t id);
    void Fetch(HostWire::Reader& in, HostWire::Writer& out, int fd);
    void GetData(HostWire::Reader& in, HostWire::Writer& out, int fd);
    void ExecDirect(HostWire::Reader& in, HostWire::Writer& out);
    void CancelLoop();
    char* Where(const Statement& statement, const Place& place, std::uint64_t bytes) const;

    int calls_, cancels_;
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    std::map<std::uint64_t, std::unique_ptr<Statement>> statements_;
    // The window's process's shared arena (its SharedArena), mapped once: the driver keeps
    // pointers into it.
    SharedRegion arena_;
    // The statements a cancel may reach; freed ones leave it under the lock first.
    std::mutex liveMutex_;
    std::set<std::uint64_t> live_;
    bool done_ = false;
    // Shared with the window's process (sent with the first request), else nullptr.
    HostWire::Bell* bell_ = nullptr;
};
