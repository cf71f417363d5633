/*
 * Reserves a loopback port number in the constructor, so a test can connect to a port that listens
 * or one already given up.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket on 127.0.0.1 at a port the system chose; listening when asked, never accepting.
class LocalPort {
public:
    explicit LocalPort(bool listening)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        // bind() was given port 0 and picked a free one; only this call reveals which.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (listening)
            listen(fd_, 8);
        else
            Close();
    }
    ~LocalPort() { Close(); }
    LocalPort(const LocalPort&) = delete;
    LocalPort& operator=(const LocalPort&) = delete;
    int Port() const { return port_; }

private:
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        // The destructor calls Close() again after a non-listening constructor; without the reset
        // it could close a reused descriptor.
        fd_ = -1;
    }
    int fd_ = -1;
    int port_ = 0;
};
