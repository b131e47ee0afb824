/*
 * Serves the store's current frame over HTTP from a single thread that runs one asio io_context.
 * Each admitted socket gets one of a fixed set of slots, its head is read piece by piece into the
 * slot's parser, the whole answer is built in memory, and the slot closes once that is sent or a
 * deadline passes. Once the thread runs, the slots and the acceptor are touched from its handlers
 * alone, so they need no lock. The constructor must listen before it starts the thread, and the
 * destructor posts the shutdown to that thread and then joins it.
 */
#include "zeltarget/display/display_server.h"

#include <sys/resource.h>

#include <array>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "zeltarget/display/display_texts.h"
#include "zeltarget/display/page.h"
#include "zeltarget/display/picture.h"
#include "zeltarget/display/request_head.h"

namespace zeltarget {
namespace {

using asio::ip::tcp;

constexpr std::size_t kReadChunk = 4096;
constexpr std::chrono::milliseconds kAcceptRetry{100};

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kJavaScript[] = "text/javascript; charset=utf-8";
constexpr char kPng[] = "image/png";
// Everything the page uses comes from here: its script, its inline style, the
// panels it fetches.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; connect-src 'self'; img-src 'self'; style-src 'unsafe-inline'";
// Every answer carries these, then closes its connection.
constexpr char kFixedHeaders[] =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
constexpr char kAllowHeader[] = "Allow: GET, HEAD\r\n";

struct StatusText {
    int code;
    const char *reason;
};
constexpr StatusText kStatuses[] = {
    {200, "OK"},          {400, "Bad Request"},        {403, "Forbidden"},
    {404, "Not Found"},   {405, "Method Not Allowed"}, {414, "URI Too Long"},
    {431, "Request Header Fields Too Large"},          {500, "Internal Server Error"},
    {505, "HTTP Version Not Supported"},
};
constexpr int kOk = 200, kForbidden = 403, kNotFound = 404, kBadMethod = 405, kFailed = 500;

std::string_view reason(int code) {
    for (const StatusText &s : kStatuses)
        if (s.code == code) return s.reason;
    return "Error";
}

struct Route {
    const char *path;
    const char *type;
    // Runs on the server's thread, so other connections wait while it works; an empty string
    // reports failure and becomes a 500.
    std::string (*body)(const DisplayStore &store);
};
const Route kRoutes[] = {
    {texts::kPagePath, kHtml, [](const DisplayStore &s) { return pageHtml(s.frame()); }},
    {texts::kPanelsPath, kHtml, [](const DisplayStore &s) { return panelsHtml(s.frame()); }},
    {texts::kScriptPath, kJavaScript, [](const DisplayStore &) { return pageScript(); }},
    {texts::kPicturePath, kPng,
     [](const DisplayStore &s) {
         const std::vector<std::uint8_t> png = picturePng(s.frame());
         return std::string(png.begin(), png.end());
     }},
};

// One whole answer: status line, headers and, unless for HEAD, the body.
void writeAnswer(std::string &out, int code, std::string_view type, std::string_view body, bool withBody) {
    out.assign("HTTP/1.1 ").append(std::to_string(code)).append(" ").append(reason(code)).append("\r\n");
    if (!type.empty()) {
        out.append("Content-Type: ").append(type).append("\r\n");
        out.append("Content-Security-Policy: ").append(kPolicy).append("\r\n");
    }
    // The length is that of the body even when a HEAD answer leaves it out; the error answers pass
    // an empty body and so send 0.
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n").append(kFixedHeaders);
    if (code == kBadMethod) out.append(kAllowHeader);
    out.append("\r\n");
    if (withBody) out.append(body);
}

bool isIpv6(const std::string &address) { return address.find(':') != std::string::npos; }

// A name that is not a numeric address fails to parse and counts as not loopback, so "localhost"
// gets a test of its own in hostAllowed.
bool isLoopback(std::string_view address) {
    std::error_code ec;
    const asio::ip::address a = asio::ip::make_address(std::string(address), ec);
    return !ec && a.is_loopback();
}

// The host part of a Host header: "name", "name:port", "[v6]" or "[v6]:port".
std::string_view hostPart(std::string_view header) {
    // For "[::1]:8080" the closing bracket is at 4, so three characters from 1 give "::1". Without
    // a closing bracket the count is huge and substr stops at the end of the text.
    if (!header.empty() && header[0] == '[') return header.substr(1, header.find(']') - 1);
    return header.substr(0, header.find(':'));
}

// The lowest descriptor the display may not take: below it stay the
// process's last ones. Descriptors are handed out lowest first, so an accept
// that gets one at or above it finds the process nearly out of them.
int descriptorCeiling() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > rlim_t(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    // With a limit of 1024 this is 960, so descriptor 959 is served and 960 is dropped. A limit of
    // 64 or less serves nobody.
    return int(limit.rlim_cur) - DisplayLimits::kReservedDescriptors;
}

// One connection's room, set aside when the server starts and used again and
// again. Handlers carry the generation they were started in and do nothing
// once the slot has moved on.
struct Slot {
    explicit Slot(asio::io_context &io) : socket(io), timer(io) {}
    enum class Phase { free, head, answer };
    tcp::socket socket;
    asio::steady_timer timer;
    RequestHead head;
    std::array<char, kReadChunk> chunk{};
    std::string answer;
    Phase phase = Phase::free;
    std::uint64_t generation = 0;
    std::uint64_t since = 0;  // accept order
};

}  // namespace

struct DisplayServer::Impl {
    const DisplayStore &store;
    std::string address;
    bool loopback;
    // Declared before the acceptor, the timers and the slots, which are bound to it and so must be
    // destroyed first.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    std::vector<std::unique_ptr<Slot>> slots;
    std::uint64_t accepted = 0;
    std::uint16_t port = 0;
    std::thread thread;

    Impl(const DisplayStore &s, std::string a) : store(s), address(std::move(a)), loopback(isLoopback(address)) {
        for (std::size_t i = 0; i < DisplayLimits::kConnections; ++i) slots.push_back(std::make_unique<Slot>(io));
    }

    void listen(std::uint16_t wanted) {
        std::error_code ec;
        const tcp::endpoint at(asio::ip::make_address(address, ec), wanted);
        if (!ec) acceptor.open(at.protocol(), ec);
        // Plain SO_REUSEADDR: never a second listener on the same port.
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(at, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw std::runtime_error("the display can't listen on " + address + " port " + std::to_string(wanted));
        port = acceptor.local_endpoint().port();
    }

    void accept() {
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            // The is_open test catches a retry that was already due when stop closed the acceptor:
            // the accept it starts fails with an error other than operation_aborted and must not
            // be tried again.
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) {
                // Out of descriptors, say: try again shortly rather than spin.
                retry.expires_after(kAcceptRetry);
                retry.async_wait([this](std::error_code wait) {
                    if (!wait) accept();
                });
                return;
            }
            // A socket that is not admitted closes when this handler ends, and its client gets no
            // answer.
            if (socket.native_handle() < descriptorCeiling()) admit(std::move(socket));
            accept();
        });
    }

    // A free slot, else the oldest still sending its head, else the oldest.
    Slot &room() {
        // With all slots taken by connections 3 to 10, of which 5 and 7 are still in the head
        // phase, the choice is 5 although 3 is older. The last loop finds a slot whenever there is
        // one, which kConnections ensures.
        Slot *best = nullptr;
        const auto older = [&](Slot &s) { return !best || s.since < best->since; };
        for (auto &s : slots)
            if (s->phase == Slot::Phase::free) return *s;
        for (auto &s : slots)
            if (s->phase == Slot::Phase::head && older(*s)) best = s.get();
        if (best) return *best;
        for (auto &s : slots)
            if (older(*s)) best = s.get();
        return *best;
    }

    void close(Slot &slot) {
        // Closing the socket and cancelling the timer make their pending handlers run later; they
        // then find a newer number and leave the slot alone, even if it holds another connection
        // by that time. On a free slot this does no harm, which admit and stop rely on.
        ++slot.generation;
        slot.phase = Slot::Phase::free;
        std::error_code ignored;
        slot.socket.close(ignored);
        slot.timer.cancel();
    }

    void admit(tcp::socket socket) {
        Slot &slot = room();
        close(slot);
        slot.socket = std::move(socket);
        slot.phase = Slot::Phase::head;
        slot.since = ++accepted;
        slot.head.clear();
        // Set once per connection and not per read, so a client that sends its head a byte at a
        // time gains no time.
        expireAfter(slot, DisplayLimits::kHeadDeadline);
        read(slot);
    }

    void expireAfter(Slot &slot, std::chrono::milliseconds deadline) {
        // A new expiry cancels the wait still pending on this timer, whose handler then gets an
        // error and does nothing; send relies on that to replace the head's deadline by the
        // answer's.
        slot.timer.expires_after(deadline);
        slot.timer.async_wait([this, &slot, g = slot.generation](std::error_code ec) {
            if (!ec && slot.generation == g) close(slot);
        });
    }

    void read(Slot &slot) {
        slot.socket.async_read_some(
            asio::buffer(slot.chunk), [this, &slot, g = slot.generation](std::error_code ec, std::size_t n) {
                if (slot.generation != g) return;
                if (ec) return close(slot);
                slot.head.feed({slot.chunk.data(), n});
                switch (slot.head.state()) {
                case RequestHead::State::reading: return read(slot);
                case RequestHead::State::done: respond(slot); break;
                case RequestHead::State::failed:
                    writeAnswer(slot.answer, slot.head.failure(), {}, {}, true);
                    break;
                }
                send(slot);
            });
    }

    // A page on loopback answers only requests that name loopback, so that
    // no web site can reach it under a name of its own (DNS rebinding).
    bool hostAllowed(const RequestHead &head) const {
        if (!loopback) return true;
        const std::string_view host = hostPart(head.host());
        return head.hasHost() && (host == "localhost" || isLoopback(host));
    }

    void respond(Slot &slot) {
        const RequestHead &head = slot.head;
        const bool get = head.method() == "GET", headOnly = head.method() == "HEAD";
        if (!hostAllowed(head)) return writeAnswer(slot.answer, kForbidden, {}, {}, true);
        if (!get && !headOnly) return writeAnswer(slot.answer, kBadMethod, {}, {}, true);
        // "/panels?x=1" is matched as "/panels"; without a '?', find gives npos and the whole
        // target stays.
        const std::string_view path = head.target().substr(0, head.target().find('?'));
        for (const Route &route : kRoutes) {
            if (path != route.path) continue;
            const std::string body = route.body(store);
            if (body.empty()) return writeAnswer(slot.answer, kFailed, {}, {}, true);
            return writeAnswer(slot.answer, kOk, route.type, body, get);
        }
        writeAnswer(slot.answer, kNotFound, {}, {}, true);
    }

    void send(Slot &slot) {
        slot.phase = Slot::Phase::answer;
        expireAfter(slot, DisplayLimits::kAnswerDeadline);
        // The write reads from slot.answer until it ends, so the string must stay unchanged; it is
        // next rewritten for a later connection, after close. Sent or failed, the connection ends
        // here.
        asio::async_write(slot.socket, asio::buffer(slot.answer),
                          [this, &slot, g = slot.generation](std::error_code, std::size_t) {
                              if (slot.generation == g) close(slot);
                          });
    }

    void stop() {
        // Closing the acceptor and the slots and cancelling the retry leaves io without work, so
        // run() returns and the destructor's join ends.
        std::error_code ignored;
        acceptor.close(ignored);
        retry.cancel();
        for (auto &s : slots) close(*s);
    }
};

DisplayServer::DisplayServer(const DisplayStore &store, const std::string &address, std::uint16_t port)
    : impl_(std::make_unique<Impl>(store, address)) {
    // Runs on the caller's thread: a failure to listen throws out of the constructor before there
    // is a thread to join.
    impl_->listen(port);
    // Must come before the thread starts, as run() returns at once when it has nothing to wait
    // for.
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

DisplayServer::~DisplayServer() {
    asio::post(impl_->io, [this] { impl_->stop(); });
    impl_->thread.join();
}

std::uint16_t DisplayServer::port() const { return impl_->port; }

std::string DisplayServer::url() const {
    const std::string host = isIpv6(impl_->address) ? "[" + impl_->address + "]" : impl_->address;
    return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

}  // namespace zeltarget
