#pragma once

#include "HostWire.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The window's side of one driver host process: starts it, sends it calls and waits for their
// answers, tells a running call to cancel, and notices the process's end: a signal, an exit, or
// its ending by us when it did not answer a cancel in time.
class HostChannel {
public:
    // How long a call may go on after a cancel before the host is ended.
    static constexpr int kCancelGraceMs = 5000;
    // How long a call waits for its answer awake before it sleeps.
    static constexpr int kSpinUs = 2000;

    struct EnvAttribute {
        std::int32_t Attribute;
        std::int64_t Value;
    };

    // Starts a host with the process's locale, replays the environment's attributes there and,
    // with withConnection, allocates the connection's handle. Throws std::runtime_error with the
    // reason when the program can't be started.
    HostChannel(const std::vector<EnvAttribute>& env, bool withConnection);
    ~HostChannel();
    HostChannel(const HostChannel&) = delete;
    HostChannel& operator=(const HostChannel&) = delete;

    // Sends the request and returns the answer; nullopt once the host has ended (then Ended()
    // says why). One call at a time: others wait. fd goes with the request when >= 0.
    std::optional<std::vector<char>> Call(HostWire::Writer& request, int fd = -1);
    // From any thread: asks the driver to cancel the statement, and ends the host when the call
    // running now has not come back kCancelGraceMs later.
    void Cancel(std::uint64_t statement);
    // From any thread: ends the host when the call running now is not back kCancelGraceMs from
    // now (a command the user stopped while no statement of it runs in the driver).
    void Interrupt();

    // From any thread: ends the host now; the call running returns as after any end.
    void Abandon();
    // Has the host load a driver's library ahead of its connection (a host started as a spare).
    void Preload(const std::string& library);
    // Whether the process still runs (a spare that waited may have been ended meanwhile).
    bool Alive();

    // Whether the host has mapped the shared arena (SharedArena), which it is sent once.
    bool ArenaMapped() const noexcept { return arenaMapped_.load(); }
    void SetArenaMapped() noexcept { arenaMapped_.store(true); }

    // The driver's library, for the report of an end.
    void SetDriverLibrary(const std::string& library);
    bool IsEnded() const;
    // Whether the process was started with the driver manager's configuration files and the
    // locale that this process has now (a host started earlier may not have been).
    bool StartedAsNow() const;
    // The text of the end: what the process died of, and the driver it ran. Empty while it runs.
    std::string Ended() const;

private:
    void Reap(bool cancelled);
    static std::int64_t NowMs();

    pid_t pid_ = -1;
    int calls_ = -1, cancels_ = -1;
    // Shared with the host: the calls sent and answered (nullptr where it can't be made).
    HostWire::Bell* bell_ = nullptr;
    std::uint32_t sent_ = 0;  // calls sent (under callMutex_)
    bool bellRings_ = false;  // the host counts its answers there
    std::mutex callMutex_;
    std::mutex cancelMutex_;
    std::atomic<bool> calling_{false};
    std::atomic<std::int64_t> interruptedAt_{0};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> arenaMapped_{false};
    mutable std::mutex stateMutex_;
    bool ended_ = false;
    std::string endText_;
    std::string library_;
    std::string startedWith_;
};
