#pragma once

#include "HostChannel.h"
#include "SharedRegion.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sql.h>
#include <string>
#include <vector>

// What an ODBC handle of the window's process stands for: an environment of its own, or a
// connection or statement whose real handle lives in the driver host. A statement keeps its bound
// columns and parameters here, and the regions the host fetches into.
struct ClientHandle {
    struct Diagnostic {
        SQLSMALLINT Record = 1;
        std::string SqlState;
        std::string Message;
    };
    // Where the host has the driver write an array: in the statement's fetch region, from
    // which it is copied to the caller's buffer, or in place, in the shared arena.
    struct Place {
        bool InArena = false;
        std::uint64_t Offset = 0;
        bool operator==(const Place&) const = default;
    };
    struct Column {
        SQLSMALLINT CType = 0;
        SQLPOINTER Data = nullptr;
        SQLLEN Stride = 0;
        SQLLEN* Indicator = nullptr;
        std::uint64_t Values = 0, Indicators = 0;  // their room in the fetch region
        // The shared allocations they lay in when bound (0: none): one given back since, whose
        // place another may have taken, is not fetched into.
        std::uint64_t ValuesSerial = 0, IndicatorsSerial = 0;
        Place ValuesSent, IndicatorsSent;  // where the host binds them now
    };
    struct Parameter {
        SQLSMALLINT Io = 0, CType = 0, SqlType = 0, Digits = 0;
        SQLULEN ColumnSize = 0;
        SQLPOINTER Data = nullptr;
        SQLLEN BufferLength = 0;
        SQLLEN* Indicator = nullptr;
    };

    SQLSMALLINT Type = 0;
    ClientHandle* Parent = nullptr;
    // A connection's host, shared by its statements; an environment's for the driver lists.
    std::shared_ptr<HostChannel> Channel;
    std::uint64_t Remote = 0;
    std::optional<Diagnostic> Local;

    std::vector<HostChannel::EnvAttribute> EnvAttributes;

    std::map<SQLUSMALLINT, Column> Columns;
    bool LayoutChanged = true;
    std::map<SQLUSMALLINT, Parameter> Parameters;
    SQLULEN ArraySize = 1;
    SQLULEN* RowsFetched = nullptr;
    SQLUSMALLINT* RowStatus = nullptr;
    SharedRegion Fetched, Pieces;
    bool FetchedShared = false, PiecesShared = false;
    std::size_t FetchedSizeSent = 0;
};
