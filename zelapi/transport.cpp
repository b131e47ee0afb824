#include "zelapi/transport.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#endif
#ifdef __linux__
#include <pthread.h>
#include <csignal>
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <cstring>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "zelapi/errors.h"
#include "zelapi/serial_line.h"

namespace zelapi {
namespace {

// Waits for one socket; the count of those ready (0 on time-out, -1 on error).
int pollSocket(asio::ip::tcp::socket::native_handle_type socket, short events, int milliseconds) {
#ifdef _WIN32
    WSAPOLLFD one{socket, events, 0};
    return ::WSAPoll(&one, 1, milliseconds);
#else
    pollfd one{socket, events, 0};
    return ::poll(&one, 1, milliseconds);
#endif
}

using Socket = asio::ip::tcp::socket;

// Where the system bounds a receive by a time-out that leaves the
// connection usable, the socket blocks and a receive for a reply waits in
// the call; elsewhere the socket stays non-blocking and waits in a poll.
#ifdef _WIN32
constexpr bool kReceiveWaits = false;
#else
constexpr bool kReceiveWaits = true;
// A deadline nearer than this is waited for in a poll: a new time-out
// would cost a call too.
constexpr auto kShortestReceiveWait = std::chrono::milliseconds(10);
#endif

bool notYet(const std::error_code &ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted;
}

// One receive of what has come; `wait` lets it wait up to the socket's
// receive time-out (which ends it as would_block).
// Into several areas in order when `into` holds several (at most the first
// kMostAreas of them a receive).
constexpr std::size_t kMostAreas = 64;
template <typename Buffers>
std::size_t receive(Socket &socket, const Buffers &into, [[maybe_unused]] bool wait, std::error_code &ec) {
#ifdef _WIN32
    return socket.read_some(into, ec);
#else
    std::array<iovec, kMostAreas> vectors{};
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(into); it != asio::buffer_sequence_end(into) && count < kMostAreas; ++it) {
        const asio::mutable_buffer area(*it);
        vectors[count++] = {area.data(), area.size()};
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    const ssize_t n = ::recvmsg(socket.native_handle(), &message, wait ? 0 : MSG_DONTWAIT);
    if (n > 0) {
        ec.clear();
        return static_cast<std::size_t>(n);
    }
    ec = n == 0 ? std::error_code(asio::error::eof) : std::error_code(errno, asio::error::get_system_category());
    return 0;
#endif
}

// One send of as much as the socket takes without waiting (a connection
// the target closed answers with an error, not a signal).
std::size_t sendNow(Socket &socket, const Transport::Parts &parts, [[maybe_unused]] bool more, std::error_code &ec) {
#ifdef _WIN32
    return socket.write_some(parts, ec);
#else
    std::array<iovec, std::tuple_size_v<Transport::Parts>> vectors{};
    for (std::size_t k = 0; k < parts.size(); ++k)
        vectors[k] = {const_cast<void *>(parts[k].data()), parts[k].size()};
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = vectors.size();
#ifdef MSG_MORE
    const int held = more ? MSG_MORE : 0;
#else
    const int held = 0;
#endif
    const ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL | held);
    if (n >= 0) {
        ec.clear();
        return static_cast<std::size_t>(n);
    }
    ec = std::error_code(errno, asio::error::get_system_category());
    return 0;
#endif
}

}  // namespace

std::string Endpoint::describe() const {
    if (kind == Kind::serial) return serialDevice(comPort) + " at " + std::to_string(baudRate) + " baud";
    std::string host = address.to_string();
    if (address.is_v6()) {
        host.insert(host.begin(), '[');
        host += ']';
    }
    return host + ":" + std::to_string(port);
}

// Starts one asynchronous step and runs it until it completes or the deadline
// passes; a step still running then is cancelled and its handler drained, so
// nothing of it outlives the call. Gives the step's result, or none on time-out.
template <typename Start>
std::optional<std::error_code> Transport::runUntil(Clock::time_point deadline, Start start) {
    std::optional<std::error_code> result;
    start([&result](const std::error_code &ec, auto &&...) { result = ec; });
    io_.restart();
    io_.run_until(deadline);
    if (!result) {
        cancel();
        io_.restart();
        io_.run();
        return std::nullopt;
    }
    return result;
}

void Transport::cancel() {
    std::error_code ignored;
    if (tcp_) tcp_->cancel(ignored);
    if (serial_) serial_->cancel(ignored);
}

Fault Transport::open(const Endpoint &endpoint, Clock::time_point deadline) {
    close();
    where_ = endpoint.describe();
    if (endpoint.kind == Endpoint::Kind::serial) return openSerial(endpoint);

    tcp_.emplace(io_);
    const asio::ip::tcp::endpoint to(endpoint.address, endpoint.port);
    const auto result = runUntil(deadline, [&](auto handler) { tcp_->async_connect(to, handler); });
    if (!result || *result) {
        const std::string why = result ? result->message() : "no answer in time";
        close();
        return {Code::cannotConnect, where_ + ": " + why};
    }
    std::error_code ec;
    tcp_->set_option(asio::ip::tcp::no_delay(true), ec);
    tcp_->non_blocking(!kReceiveWaits, ec);
    if (ec) {
        close();
        return {Code::cannotConnect, where_ + ": " + ec.message()};
    }
    return {};
}

Fault Transport::openSerial(const Endpoint &endpoint) {
    // Opening does not wait: Asio opens the device non-blocking and raw.
    const std::string device = serialDevice(endpoint.comPort);
    std::error_code ec;
    serial_.emplace(io_);
    serial_->open(device, ec);
    if (!ec) serial_->set_option(asio::serial_port::baud_rate(endpoint.baudRate), ec);
    if (!ec) serial_->set_option(asio::serial_port::character_size(8), ec);
    if (!ec) serial_->set_option(asio::serial_port::parity(asio::serial_port::parity::none), ec);
    if (!ec) serial_->set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), ec);
    if (!ec) serial_->set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none), ec);
    if (ec) {
        close();
        return {Code::cannotConnect, where_ + ": " + ec.message()};
    }
    // Bytes left on the line from an earlier link would be read as a frame.
    discardPending(*serial_);
    return {};
}

void Transport::close() {
    std::error_code ignored;
    if (tcp_) {
        tcp_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tcp_->close(ignored);
        tcp_.reset();
    }
    if (serial_) {
        serial_->close(ignored);
        serial_.reset();
    }
    awaitingReply_ = false;
    receiveWait_ = {};
}

Fault Transport::linkFault(const std::error_code &ec) const {
    return {serial() ? Code::serialLineError : Code::receiveFailed, where_ + ": " + ec.message()};
}

Fault Transport::write(Parts parts, Clock::time_point deadline) {
    if (tcp_) return writeTcp(parts, deadline);
    const auto result = runUntil(deadline, [&](auto handler) { asio::async_write(*serial_, parts, handler); });
    if (!result) return {Code::timedOut, where_};
    if (*result) return linkFault(*result);
    return {};
}

Fault Transport::readSome(std::span<std::uint8_t> bytes, Clock::time_point deadline, std::size_t &got) {
    got = 0;
    const auto into = asio::buffer(bytes.data(), bytes.size());
    if (serial_) {
        const auto result = runUntil(deadline, [&](auto handler) {
            serial_->async_read_some(into, [&got, handler](const std::error_code &ec, std::size_t n) mutable {
                got = n;
                handler(ec);
            });
        });
        if (!result) return {Code::timedOut, where_};
        if (*result) return linkFault(*result);
        return {};
    }
    return readTcp(into, deadline, got);
}

Fault Transport::readSomeInto(std::span<const asio::mutable_buffer> areas, Clock::time_point deadline,
                              std::size_t &got) {
    got = 0;
    if (!tcp_) return {Code::receiveFailed, where_ + ": not a connection"};
    // The areas are for bytes of a reply still due: the receive waits for
    // them, as for a reply's first.
    awaitingReply_ = true;
    return readTcp(areas, deadline, got);
}

template <typename Buffers>
Fault Transport::readTcp(const Buffers &into, Clock::time_point deadline, std::size_t &got) {
    for (;;) {
        const bool wait = awaitingReply_ && receiveWaits(deadline);
        if (awaitingReply_ && !wait && !ready(false, deadline)) return {Code::timedOut, where_};
        awaitingReply_ = false;
        std::error_code ec;
        const std::size_t n = receive(*tcp_, into, wait, ec);
        if (notYet(ec)) {
            if (!ready(false, deadline)) return {Code::timedOut, where_};
            continue;
        }
        if (ec) return linkFault(ec);
        got = n;
        return {};
    }
}

bool Transport::receiveWaits([[maybe_unused]] Clock::time_point deadline) {
#ifdef _WIN32
    return false;
#else
    const Clock::duration left = deadline - Clock::now();
    if (receiveWait_ > Clock::duration::zero() && left >= receiveWait_) return true;
    // Somewhat short of the deadline, so that the next requests of the same
    // timeout find it fits and set nothing; a wait that ends early polls for
    // the rest.
    const auto wait = std::chrono::floor<std::chrono::microseconds>(left - left / 8);
    if (wait < kShortestReceiveWait) return false;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(wait);
    const timeval limit{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((wait - seconds).count())};
    if (::setsockopt(tcp_->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
    receiveWait_ = wait;
    return true;
#endif
}

bool Transport::ready(bool forWrite, Clock::time_point deadline) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        // Rounded up, so that a wait never ends just short of the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int milliseconds = static_cast<int>(std::min<decltype(left)>(left, 60 * 60 * 1000));
        const int n = pollSocket(tcp_->native_handle(), forWrite ? POLLOUT : POLLIN, milliseconds);
        // An error or a hang-up shows in the read or write that follows.
        if (n != 0) return true;
    }
}

Fault Transport::writeTcp(Parts parts, Clock::time_point deadline, bool more) {
    awaitingReply_ = true;
    while (asio::buffer_size(parts) > 0) {
        std::error_code ec;
        std::size_t n = sendNow(*tcp_, parts, more, ec);
        if (notYet(ec)) {
            if (!ready(true, deadline)) return {Code::timedOut, where_};
            continue;
        }
        if (ec) return {Code::sendFailed, where_ + ": " + ec.message()};
        for (auto &part : parts) {
            const std::size_t skip = std::min(n, part.size());
            part += skip;
            n -= skip;
        }
    }
    return {};
}

#ifdef __linux__
namespace {

// The errors of a sendfile that are the connection's; any other is the file's.
bool connectionError(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT || error == EHOSTUNREACH ||
           error == ENETUNREACH || error == ENETDOWN;
}

}  // namespace

bool Transport::movesFileBytes() const { return tcp_.has_value(); }

Fault Transport::writeWithFile(Parts parts, std::intptr_t file, std::int64_t offset, std::size_t n,
                               Clock::time_point deadline, std::string &fileFault) {
    fileFault.clear();
    if (!tcp_) return {Code::sendFailed, where_ + ": not a connection"};
    // The head waits for the file's bytes, so that they go out together.
    if (Fault f = writeTcp(parts, deadline, n > 0)) return f;
    const int socket = tcp_->native_handle();
    // The socket blocks for a reply's receive; a sendfile on it would wait
    // past the deadline, so for the send it waits in a poll instead.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return {Code::sendFailed, where_ + ": " + std::strerror(errno)};
    // A sendfile has no flag against the signal a send on a connection the
    // target closed raises: this thread holds it back for the send, and
    // takes one it raised, so that the host program never sees it.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    off_t at = static_cast<off_t>(offset);
    Fault fault;
    bool broken = false;  // a send found the connection closed
    while (n > 0 && !fault && fileFault.empty()) {
        const ssize_t sent = ::sendfile(socket, static_cast<int>(file), &at, n);
        if (sent > 0) {
            n -= static_cast<std::size_t>(sent);
        } else if (sent == 0) {
            fileFault = "the file ended before the size it had when the transfer began";
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!ready(true, deadline)) fault = {Code::timedOut, where_};
        } else if (connectionError(errno)) {
            broken = errno == EPIPE;
            fault = {Code::sendFailed, where_ + ": " + std::strerror(errno)};
        } else {
            fileFault = std::strerror(errno);
        }
    }
    if (broken && !alreadyPending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::fcntl(socket, F_SETFL, flags);
    return fault;
}

Fault Transport::readSomeIntoPipe(int pipe, std::size_t n, bool holds, Clock::time_point deadline, std::size_t &got) {
    got = 0;
    if (!tcp_) return {Code::receiveFailed, where_ + ": not a connection"};
    awaitingReply_ = false;
    for (;;) {
        // The receive waits for the bytes in the splice itself, as a
        // reply's recv does, bounded by the socket's time-out; the pipe
        // never waits.
        if (!receiveWaits(deadline) && !ready(false, deadline)) return {Code::timedOut, where_};
        const ssize_t moved = ::splice(tcp_->native_handle(), nullptr, pipe, nullptr, n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (moved > 0) {
            got = static_cast<std::size_t>(moved);
            return {};
        }
        if (moved == 0) return linkFault(asio::error::eof);
        if (errno == EAGAIN && holds) return {};  // the pipe is full
        if (errno != EAGAIN && errno != EINTR) return linkFault(std::error_code(errno, asio::error::get_system_category()));
        if (Clock::now() >= deadline) return {Code::timedOut, where_};
    }
}
#else
bool Transport::movesFileBytes() const { return false; }

Fault Transport::writeWithFile(Parts, std::intptr_t, std::int64_t, std::size_t, Clock::time_point, std::string &fileFault) {
    fileFault = "no file sent by the system here";
    return {};
}

Fault Transport::readSomeIntoPipe(int, std::size_t, bool, Clock::time_point, std::size_t &got) {
    got = 0;
    return {Code::receiveFailed, where_ + ": no pipes here"};
}
#endif

}  // namespace zelapi
