/*
 * Runs a small frame server on a thread of its own. Each frame read from the link becomes a
 * Request, is recorded, and goes to the script or, when that declines, to the ordinary answers;
 * the resulting bytes are written back unchanged. TCP and the pseudo-terminal share this loop and
 * differ in the checksums and in how a link ends and the next begins. The list of requests is
 * shared with the test's thread under a mutex, while the script runs on the server's thread.
 */
#include "scripted_target.h"

#include <chrono>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#if !defined(_WIN32)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#endif

namespace zelapitest {
namespace {

// One step of a coroutine, giving its error rather than throwing it.
auto step(std::error_code &ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// The read completes only with all n bytes or with an error, so an empty error means the buffer is
// full. A peer that closes midway gives an error too.
template <typename Stream>
asio::awaitable<std::error_code> readExact(Stream &stream, void *into, std::size_t n) {
    std::error_code ec;
    co_await asio::async_read(stream, asio::buffer(into, n), step(ec));
    co_return ec;
}

// Frames in, answers out, until the peer goes, a frame is bad or the script
// hangs up. Gives the error that ended the link, if any.
template <typename Stream, typename Respond>
asio::awaitable<std::error_code> serveLink(Stream &stream, bool checksummed, Respond respond) {
    for (;;) {
        // Room for the longer, checksummed head; headSize says how much of it this kind of link
        // really sends.
        std::uint8_t head[zelwire::kHeaderSize + zelwire::kHeaderCheckSize];
        if (const auto ec = co_await readExact(stream, head, zelwire::headSize(checksummed))) co_return ec;
        Request request;
        // An empty error tells the caller that the link was ended from this side, not that the
        // line failed.
        if (zelwire::decodeHeader(head, request.header) != zelwire::HeaderCheck::ok) co_return std::error_code();
        request.payload.resize(request.header.length);
        if (const auto ec = co_await readExact(stream, request.payload.data(), request.payload.size())) co_return ec;
        if (checksummed) {
            std::uint8_t crc[zelwire::kChecksumSize];
            // The trailer has to be taken off the stream here, else its bytes would be read as the
            // next header.
            if (const auto ec = co_await readExact(stream, crc, sizeof crc)) co_return ec;
        }
        // A plain call on the server's thread: a script that blocks holds up the link and
        // everything else the thread serves.
        const Answer answer = respond(request);
        if (!answer.bytes.empty()) {
            std::error_code ec;
            co_await asio::async_write(stream, asio::buffer(answer.bytes), step(ec));
            if (ec) co_return ec;
        }
        // Looked at after the write, so an answer can send its bytes, even half a frame, and then
        // hang up.
        if (answer.hangUp) co_return std::error_code();
    }
}

}  // namespace

struct ScriptedTarget::Server {
    // Declared first and so destroyed last: the acceptor and the master both depend on it.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
#if !defined(_WIN32)
    int slave = -1;
    // Filled only for a pseudo-terminal, as the acceptor is opened only for TCP.
    std::optional<asio::posix::stream_descriptor> master;
    ~Server() {
        if (slave >= 0) ::close(slave);
    }
#endif
};

// A reply carries the request's type with the reply bit and the request's id. Its payload starts
// with the status, here 0, and the fields follow.
std::vector<std::uint8_t> okFrame(const Request &request, const zelwire::Writer &fields, bool serial) {
    zelwire::Writer payload;
    payload.i32(0).raw(fields.data());
    return zelwire::encodeFrame(static_cast<std::uint16_t>(request.header.type | zelwire::kReplyBit),
                                request.header.id, payload.data(), serial);
}

// Same frame as a success, but the status is the caller's and a text stands in place of the
// fields.
std::vector<std::uint8_t> errorFrame(const Request &request, std::int32_t status, const std::string &detail,
                                     bool serial) {
    zelwire::Writer payload;
    payload.i32(status).text(detail);
    return zelwire::encodeFrame(static_cast<std::uint16_t>(request.header.type | zelwire::kReplyBit),
                                request.header.id, payload.data(), serial);
}

ScriptedTarget::ScriptedTarget(Script script, Line line)
    : script_(std::move(script)), line_(line), server_(std::make_unique<Server>()) {
    auto respond = [this](const Request &request) { return this->respond(request); };
    if (line_ == Line::tcp) {
        // One link at a time: the next host waits in the backlog.
        asio::ip::tcp::acceptor &acceptor = server_->acceptor;
        acceptor.open(asio::ip::tcp::v4());
        // Port 0 lets the system pick a free port, so tests can run side by side; the number is
        // read back below.
        acceptor.bind({asio::ip::address_v4::loopback(), 0});
        acceptor.listen(4);
        port_ = acceptor.local_endpoint().port();
        // The lambda itself is handed over, not the result of calling it: co_spawn then keeps its
        // captures alive as long as the coroutine runs.
        asio::co_spawn(server_->io, [&acceptor, respond]() -> asio::awaitable<void> {
            for (;;) {
                std::error_code ec;
                asio::ip::tcp::socket link = co_await acceptor.async_accept(step(ec));
                // The socket lives for one turn of the loop, so returning from serveLink closes
                // it, and that is the hang-up the peer sees.
                if (!ec) co_await serveLink(link, false, respond);
            }
        }, asio::detached);
    } else {
#if defined(_WIN32)
        throw std::runtime_error("no pseudo-terminal on Windows");
#else
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) throw std::runtime_error("no pseudo-terminal");
        // The descriptor owns the master from here on, so the throw below does not leak it.
        server_->master.emplace(server_->io, master);
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
        device_ = ::ptsname(master);
        // Our own hold on the line keeps the master readable while the
        // library closes and reopens its side.
        server_->slave = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode, because a terminal would otherwise echo input and translate or act on some
        // bytes, which would spoil binary frames.
        termios raw{};
        ::tcgetattr(server_->slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(server_->slave, TCSANOW, &raw);
        asio::co_spawn(server_->io, [&line = *server_->master, respond]() -> asio::awaitable<void> {
            asio::steady_timer pause(line.get_executor());
            for (;;) {
                // A hang-up or a bad frame ends one link; the line stays. A
                // line that fails (no side open) is tried again shortly.
                const std::error_code ec = co_await serveLink(line, true, respond);
                ::tcflush(line.native_handle(), TCIFLUSH);
                // Only a failed line waits. After a hang-up or a bad header the error is empty and
                // the next link is served at once.
                if (ec) {
                    // Without the pause a line whose reads fail immediately would keep the thread
                    // spinning.
                    pause.expires_after(std::chrono::milliseconds(20));
                    std::error_code ignored;
                    co_await pause.async_wait(step(ignored));
                }
            }
        }, asio::detached);
#endif
    }
    // Started last, when port_ and device_ have their final values, so the test can read those
    // without the lock.
    thread_ = std::thread([this] { server_->io.run(); });
}

ScriptedTarget::~ScriptedTarget() {
    // Stopping first makes run() return, even if the thread has not entered it yet. The join then
    // ensures that nothing uses the members while they are destroyed.
    server_->io.stop();
    thread_.join();
}

std::vector<Request> ScriptedTarget::requests() {
    std::lock_guard lock(mutex_);
    // Gives a copy, since the server's thread may append as soon as the lock is released.
    return seen_;
}

Answer ScriptedTarget::respond(const Request &request) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before anything is answered, so a test that has its reply finds the request in
        // the list. The lock ends with this block, which leaves the script free to call
        // requests().
        seen_.push_back(request);
    }
    // An empty script is allowed and means ordinary answers throughout.
    std::optional<Answer> answer = script_ ? script_(request) : std::nullopt;
    return answer ? *answer : ordinary(request);
}

Answer ScriptedTarget::ordinary(const Request &request) const {
    const bool serial = line_ == Line::pty;
    zelwire::Writer fields;
    switch (request.type()) {
        case zelwire::Msg::hello:
            encode(fields, zelwire::msg::hello::Reply{zelwire::kProtocolVersion, kScriptedChallenge});
            return Answer{okFrame(request, fields, serial)};
        case zelwire::Msg::proof:
            // The proof is accepted whatever it holds; a test that cares about it looks at the
            // recorded request.
            encode(fields, zelwire::msg::proof::Reply{"scripted target"});
            return Answer{okFrame(request, fields, serial)};
        case zelwire::Msg::ping:
            // Nothing was written to the fields, so the reply to a ping is the status alone.
            return Answer{okFrame(request, fields, serial)};
        default:
            return Answer{errorFrame(request, 1, "", serial)};
    }
}

}  // namespace zelapitest
