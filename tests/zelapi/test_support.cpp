#include "test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelapitest {

namespace {
int boundLoopbackSocket(int &port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}
}  // namespace

int closedPort() {
    int port = 0;
    ::close(boundLoopbackSocket(port));
    return port;
}

SilentListener::SilentListener() : fd_(boundLoopbackSocket(port_)) { ::listen(fd_, 4); }
SilentListener::~SilentListener() { ::close(fd_); }

}  // namespace zelapitest
