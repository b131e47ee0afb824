/*
 * Both helpers bind an acceptor to port 0 on loopback, so the kernel picks a free port, and read
 * its number back; they differ in whether the socket goes on to listen.
 */
#include "test_support.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace zelapitest {
namespace {

const asio::ip::tcp::endpoint kAnyLoopbackPort{asio::ip::address_v4::loopback(), 0};

}  // namespace

int closedPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor bound(io);
    bound.open(asio::ip::tcp::v4());
    bound.bind(kAnyLoopbackPort);
    return bound.local_endpoint().port();
}

struct SilentListener::Socket {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
};

SilentListener::SilentListener() : socket_(std::make_unique<Socket>()) {
    socket_->acceptor.open(asio::ip::tcp::v4());
    socket_->acceptor.bind(kAnyLoopbackPort);
    // Nothing here calls accept: the kernel completes connections into this backlog.
    socket_->acceptor.listen(4);
    port_ = socket_->acceptor.local_endpoint().port();
}

SilentListener::~SilentListener() = default;

}  // namespace zelapitest
