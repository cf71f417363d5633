/*
 * Resolves the host of a login and tries its addresses in turn, writing what happened into
 * LoginFacts. Run() starts Resolve() on a detached thread and waits on the condition variable of a
 * shared Resolution, whose mutex guards the other fields. The addresses, copied out under that
 * mutex, then go through SetPort() and Connect() one after another within a single time budget.
 * When resolving fails or takes too long, Run() returns before any connection is tried.
 */
#include "NetworkProbe.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Address {
    // Large enough for IPv4 and IPv6 alike, so one list carries both; length tells connect() how
    // much of it counts.
    sockaddr_storage storage{};
    socklen_t length = 0;
    QString text;
};

// What a resolver thread hands back; shared, so that a thread still waiting on a slow name
// server when we give up writes into something that still exists.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    // The waiter tests this flag under the mutex, so a spurious wakeup does not end the wait and a
    // thread that finishes before the wait begins is not missed.
    bool finished = false;
    int status = 0;
    std::vector<Address> addresses;
};

QString AddressText(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST avoids a reverse lookup, which could wait on a name server again.
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return QString();
    return QString::fromLatin1(host);
}

void Resolve(const std::shared_ptr<Resolution>& result, const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo() may list the same address once for each type, and each
    // would be tried.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.constData(), nullptr, &hints, &list);
    std::vector<Address> addresses;
    for (const addrinfo* entry = list; status == 0 && entry; entry = entry->ai_next) {
        Address address;
        address.length = entry->ai_addrlen;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.text = AddressText(entry->ai_addr, entry->ai_addrlen);
        addresses.push_back(address);
    }
    if (list)
        freeaddrinfo(list);
    // Locked only after the slow lookup, so that Run() can time out meanwhile.
    const std::lock_guard lock(result->mutex);
    result->status = status;
    result->addresses = std::move(addresses);
    result->finished = true;
    result->done.notify_all();
}

void SetPort(Address& address, int port)
{
    // The lookup named no service, so the addresses come without a port. IPv4 and IPv6 keep it in
    // different structures, in network byte order.
    const auto networkPort = htons(static_cast<uint16_t>(port));
    if (address.storage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = networkPort;
    else
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = networkPort;
}

// One TCP handshake, closed as soon as it completes.
LoginFacts::Tcp Connect(const Address& address, int waitMs, int& error)
{
    // Non-blocking, so that connect() returns with EINPROGRESS and poll() sets the limit on the
    // wait.
    const int fd = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return LoginFacts::Tcp::Failed;
    }
    LoginFacts::Tcp outcome = LoginFacts::Tcp::Open;
    error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
        } else {
            pollfd wait{fd, POLLOUT, 0};
            const int ready = poll(&wait, 1, waitMs);
            if (ready == 0) {
                outcome = LoginFacts::Tcp::NoAnswer;
            } else if (ready < 0) {
                error = errno;
            } else {
                // Writable only means that the handshake has ended; SO_ERROR says how, with 0 for
                // success.
                socklen_t size = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
    }
    close(fd);
    if (outcome == LoginFacts::Tcp::NoAnswer)
        return outcome;
    if (error == ECONNREFUSED)
        return LoginFacts::Tcp::Refused;
    if (error == ETIMEDOUT)
        return LoginFacts::Tcp::NoAnswer;
    return error == 0 ? LoginFacts::Tcp::Open : LoginFacts::Tcp::Failed;
}

}  // namespace

void NetworkProbe::Run(LoginFacts& facts, int resolveMs, int connectMs)
{
    auto resolution = std::make_shared<Resolution>();
    // A name server that does not answer would hold getaddrinfo() for far longer than a user
    // waits; the thread is left to finish on its own then.
    std::thread(Resolve, resolution, facts.host.toUtf8()).detach();
    std::vector<Address> addresses;
    {
        std::unique_lock lock(resolution->mutex);
        if (!resolution->done.wait_for(lock, std::chrono::milliseconds(resolveMs),
                                       [&] { return resolution->finished; })) {
            facts.resolveTimedOut = true;
            return;
        }
        if (resolution->status != 0) {
            facts.resolveError = QString::fromLocal8Bit(gai_strerror(resolution->status));
            return;
        }
        addresses = resolution->addresses;
    }
    facts.resolved = true;
    for (const Address& address : addresses) {
        // Only the list shown to the user drops repeats; the loop below still goes through every
        // address.
        if (!facts.addresses.contains(address.text))
            facts.addresses.append(address.text);
    }
    QElapsedTimer clock;
    clock.start();
    int firstError = 0;
    // The first address that opens counts; else what the first one met.
    for (Address& address : addresses) {
        // The addresses share one budget: with connectMs 3000 and 2900 ms spent on the first, the
        // second gets 100.
        const int left = connectMs - static_cast<int>(clock.elapsed());
        if (left <= 0)
            break;
        SetPort(address, facts.port);
        QElapsedTimer attempt;
        attempt.start();
        int error = 0;
        const LoginFacts::Tcp outcome = Connect(address, left, error);
        if (outcome == LoginFacts::Tcp::Open) {
            facts.tcp = outcome;
            facts.tcpMs = static_cast<double>(attempt.nsecsElapsed()) / 1e6;
            facts.tcpError.clear();
            return;
        }
        // Later failures do not replace the first: refused, then no answer, is reported as
        // refused.
        if (facts.tcp == LoginFacts::Tcp::NotTried) {
            facts.tcp = outcome;
            firstError = error;
        }
    }
    // Reached with NotTried when the list was empty or the time was gone before the first attempt.
    if (facts.tcp == LoginFacts::Tcp::NotTried)
        facts.tcp = LoginFacts::Tcp::NoAnswer;
    if (facts.tcp == LoginFacts::Tcp::Failed && firstError != 0)
        facts.tcpError = QString::fromLocal8Bit(std::strerror(firstError));
}
