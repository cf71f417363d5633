#include "HostChannel.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Beside the program that runs (conntest, or a test or benchmark of the build tree's), else where
// the build put it.
std::string HostProgram()
{
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
        self.resize(std::size_t(n));
        const std::string beside = self.substr(0, self.rfind('/') + 1) + "conntest-driverhost";
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return CONNTEST_DRIVERHOST_BUILT;
}

std::string SignalName(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    const char* description = strsignal(signal);
    std::string text = std::to_string(signal);
    if (abbreviation)
        text += std::string(" (SIG") + abbreviation
                + (description ? std::string(", ") + description : std::string()) + ")";
    return text;
}

// What a host takes over from this process when it starts and that decides what it finds.
std::string Setting()
{
    std::string text;
    for (const char* name : {"ODBCINI", "ODBCSYSINI", "HOME"}) {
        const char* value = std::getenv(name);
        text += std::string(name) + '=' + (value ? value : "") + '\n';
    }
    const char* locale = std::setlocale(LC_ALL, nullptr);
    return text + (locale ? locale : "");
}

void Reaped(pid_t pid)
{
    // A host let go of ends when it sees its sockets close; one that is stuck in its driver is
    // ended after a while, so that no process is left behind.
    std::thread([pid] {
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }).detach();
}

}  // namespace

HostChannel::HostChannel(const std::vector<EnvAttribute>& env, bool withConnection)
{
    int callPair[2], cancelPair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, callPair) != 0)
        throw std::runtime_error(std::strerror(errno));
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cancelPair) != 0) {
        const int error = errno;
        close(callPair[0]);
        close(callPair[1]);
        throw std::runtime_error(std::strerror(error));
    }
    calls_ = callPair[0];
    cancels_ = cancelPair[0];
    const std::string program = HostProgram();
    startedWith_ = Setting();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, callPair[1], HostWire::kCallFd);
    posix_spawn_file_actions_adddup2(&actions, cancelPair[1], HostWire::kCancelFd);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(callPair[1]);
    close(cancelPair[1]);
    if (spawned != 0) {
        close(calls_);
        close(cancels_);
        throw std::runtime_error("ドライバのプロセス " + program
                                 + " を起動できません: " + std::strerror(spawned));
    }
    HostWire::Writer open;
    open.Put(HostWire::Op::Open);
    // The locale the driver manager converts narrow text by, as this process has it now.
    const char* locale = std::setlocale(LC_ALL, nullptr);
    open.PutBytes(locale, locale ? std::strlen(locale) : 0);
    open.Put(std::uint16_t(env.size()));
    for (const EnvAttribute& a : env) {
        open.Put(a.Attribute);
        open.Put(a.Value);
    }
    open.Put(std::uint8_t(withConnection));
    // The bell goes with the first request; the host counts its answer to it there.
    const int bellFd = memfd_create("conntest-bell", MFD_CLOEXEC);
    if (bellFd >= 0 && ftruncate(bellFd, sizeof(HostWire::Bell)) == 0) {
        void* page =
            mmap(nullptr, sizeof(HostWire::Bell), PROT_READ | PROT_WRITE, MAP_SHARED, bellFd, 0);
        if (page != MAP_FAILED)
            bell_ = new (page) HostWire::Bell;
    }
    const std::optional<std::vector<char>> reply = Call(open, bell_ ? bellFd : -1);
    if (bellFd >= 0)
        close(bellFd);

    std::string failure;
    if (!reply) {
        failure = Ended();
    } else {
        HostWire::Reader in(reply->data(), reply->size());
        const auto rc = in.Get<short>();
        if (rc != 0 && rc != 1)
            failure = "ドライバのプロセスで ODBC の環境を作れません";
        bellRings_ = bell_ && in.Get<std::uint8_t>() != 0;
    }
    if (!failure.empty()) {
        close(calls_);
        close(cancels_);
        if (!IsEnded())
            Reaped(pid_);
        throw std::runtime_error(failure);
    }
}

HostChannel::~HostChannel()
{
    if (bell_)
        munmap(bell_, sizeof(HostWire::Bell));
    close(calls_);
    close(cancels_);
    if (!IsEnded())
        Reaped(pid_);
}

std::int64_t HostChannel::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<std::vector<char>> HostChannel::Call(HostWire::Writer& request, int fd)
{
    const std::lock_guard lock(callMutex_);
    if (IsEnded())
        return std::nullopt;
    interruptedAt_.store(0);
    calling_.store(true);
    struct Done {
        HostChannel& channel;
        ~Done()
        {
            channel.calling_.store(false);
            channel.interruptedAt_.store(0);
        }
    } done{*this};
    if (!HostWire::SendFrame(calls_, request.Frame(), fd)) {
        Reap(false);
        return std::nullopt;
    }
    ++sent_;
    // The answer to a fetch comes within a millisecond or two: waiting for it awake saves the
    // two wake-ups of a sleeping thread on each block (hundreds of microseconds each on a
    // virtual machine), then the wait sleeps. Awake, the bell is watched: a system call costs
    // a microsecond or more here, on a virtual machine.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
    bool spinning = true;
    if (bell_) {
        bell_->Requests.store(sent_, std::memory_order_release);
        if (bellRings_) {
            for (unsigned i = 1;; ++i) {
                if (HostWire::Reached(bell_->Answers.load(std::memory_order_acquire), sent_))
                    break;
                if (i % 64 == 0 && std::chrono::steady_clock::now() >= spinUntil)
                    break;
                __builtin_ia32_pause();
            }
            // The answer is there, or the wait sleeps from now on.
            spinning = false;
        }
    }
    for (;;) {
        pollfd ready{calls_, POLLIN, 0};
        if (spinning && std::chrono::steady_clock::now() >= spinUntil)
            spinning = false;
        const int n = poll(&ready, 1, spinning ? 0 : 100);
        if (n == 0 && spinning) {
            __builtin_ia32_pause();
            continue;
        }
        if (n < 0 && errno != EINTR) {
            Reap(false);
            return std::nullopt;
        }
        if (n > 0) {
            std::vector<char> reply;
            if (!HostWire::ReadFrame(calls_, reply)) {
                Reap(false);
                return std::nullopt;
            }
            return reply;
        }
        const std::int64_t at = interruptedAt_.load();
        if (at != 0 && NowMs() - at >= kCancelGraceMs) {
            kill(pid_, SIGKILL);
            Reap(true);
            return std::nullopt;
        }
    }
}

void HostChannel::Cancel(std::uint64_t statement)
{
    {
        const std::lock_guard lock(cancelMutex_);
        send(cancels_, &statement, sizeof statement, MSG_NOSIGNAL);
    }
    Interrupt();
}

void HostChannel::Interrupt()
{
    if (!calling_.load())
        return;
    std::int64_t none = 0;
    interruptedAt_.compare_exchange_strong(none, NowMs());
}

void HostChannel::Preload(const std::string& library)
{
    HostWire::Writer w;
    w.Put(HostWire::Op::Preload);
    w.PutBytes(library.data(), library.size());
    Call(w);
}

bool HostChannel::Alive()
{
    const std::lock_guard lock(stateMutex_);
    if (ended_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        endText_ = "ドライバのプロセスが終了しました";
        return false;
    }
    return true;
}

void HostChannel::Abandon()
{
    abandoned_.store(true);
    // Only while the process is ours to end: not after it has been waited for.
    const std::lock_guard lock(stateMutex_);
    if (!ended_)
        kill(pid_, SIGKILL);
}

void HostChannel::Reap(bool cancelled)
{
    int status = 0;
    // The socket closes as the process dies; its status follows at once, or the process is stuck
    // half-way and is ended.
    pid_t got = 0;
    for (int i = 0; i < 100 && (got = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (got == 0) {
        kill(pid_, SIGKILL);
        got = waitpid(pid_, &status, 0);
    }
    std::string text;
    if (abandoned_.load()) {
        text = "接続の試行を中止したため、ドライバのプロセスを終了しました";
    } else if (cancelled) {
        text = "ドライバが中止に " + std::to_string(kCancelGraceMs / 1000)
               + " 秒以内に応答しなかったため、ドライバのプロセスを終了しました";
    } else if (got == pid_ && WIFSIGNALED(status)) {
        text = "ドライバのプロセスがシグナル " + SignalName(WTERMSIG(status)) + " で終了しました";
    } else if (got == pid_ && WIFEXITED(status)) {
        text = "ドライバのプロセスが終了コード " + std::to_string(WEXITSTATUS(status))
               + " で終了しました";
    } else {
        text = "ドライバのプロセスとの接続が切れました";
    }
    const std::lock_guard lock(stateMutex_);
    if (!library_.empty())
        text += " (ドライバ: " + library_ + ")";
    ended_ = true;
    endText_ = text;
}

void HostChannel::SetDriverLibrary(const std::string& library)
{
    const std::lock_guard lock(stateMutex_);
    library_ = library;
}

bool HostChannel::StartedAsNow() const
{
    return startedWith_ == Setting();
}

bool HostChannel::IsEnded() const
{
    const std::lock_guard lock(stateMutex_);
    return ended_;
}

std::string HostChannel::Ended() const
{
    const std::lock_guard lock(stateMutex_);
    return endText_;
}
