#pragma once

#include "LoginFacts.h"

// Whether the host and port of a failed login can be reached: the name resolved, then a TCP
// connection opened and closed again at once. Nothing is sent beyond the TCP handshake.
class NetworkProbe {
public:
    // Fills the resolution and TCP fields of `facts` from its host and port. Resolving waits at
    // most resolveMs, connecting at most connectMs in all.
    static void Run(LoginFacts& facts, int resolveMs, int connectMs);
};
