// conntest-driverhost: started by conntest for each connection, with its sockets on fds 3 and 4.
// The driver runs here, so that its crash ends this process and not the window's.

#include "DriverHost.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

int main()
{
    // No core file: the process holds the password it logged in with. Nor may another process
    // of the user read its memory.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::signal(SIGPIPE, SIG_IGN);
    DriverHost host(HostWire::kCallFd, HostWire::kCancelFd);
    return host.Serve();
}
