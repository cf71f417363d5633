#pragma once

#include <cstddef>
#include <sql.h>
#include <string>

// What the ODBC layer asks of a connection's driver host beyond ODBC itself.
namespace HostClient {

// The driver's library, named in the report when the host ends. A host for the next connection
// is then started, with that library loaded.
void SetDriverLibrary(SQLHDBC dbc, const std::string& library);
// Why the connection's host ended (what it died of, and the driver); empty while it runs.
std::string EndOf(SQLHDBC dbc);
// From any thread: the call the connection runs now is stopped; a host that has not answered a
// few seconds later is ended. Does nothing for a handle already freed.
void Interrupt(SQLHDBC dbc);
// A driver's library as the environment's host finds it when it loads it: whether it loads (else
// the dynamic loader's words) and has the wide entry points (true where it does not load).
struct Probe {
    bool Wide = true;
    bool Loads = false;
    std::string LoaderMessage;
};
Probe ProbeLibrary(SQLHENV env, const std::string& library);
// From any thread: ends the connection's host at once (a connection attempt given up). Does
// nothing for a handle already freed.
void Abandon(SQLHDBC dbc);
// Memory the driver writes into without a copy: a column bound with SQLBindCol, its indicators,
// or a buffer given to SQLGetData that lies within one such allocation is filled by the driver in
// place (memory this process shares with its driver hosts), where anything else gets a copy of
// what the driver wrote. From any thread; nullptr when there is no room (memory of the caller's
// own then does, with the copy). The memory stays this process's when a host ends.
void* AllocateShared(std::size_t bytes);
// Gives back what AllocateShared gave. A statement still bound to it can't fetch into it: its
// SQLFetch fails until its columns are bound again (a later allocation may have the same place).
void FreeShared(void* data);
// The version of the SQLite library loaded into the host by its driver, or empty.
std::string LoadedSqliteVersion(SQLHDBC dbc);

}  // namespace HostClient
