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
    struct Column {
        SQLSMALLINT CType = 0;
        SQLPOINTER Data = nullptr;
        SQLLEN Stride = 0;
        SQLLEN* Indicator = nullptr;
        std::uint64_t Values = 0, Indicators = 0;  // where the host writes them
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
