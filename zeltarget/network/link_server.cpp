/*
 * Accepts TCP connections and opens at most one serial line, wraps each in a StreamLink, and runs
 * them all against one Hub on a single I/O thread. The constructor opens the serial line and binds
 * the port on the caller's thread, so a failure there is thrown to the caller before the I/O
 * thread exists. From then on only handlers on that thread touch the listener's list of links.
 * Other threads read the endpoint and serial path, fixed before the thread starts, and the hub's
 * atomic counters.
 */
#include "zeltarget/network/link_server.h"

#include <deque>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "zeltarget/network/hub.h"
#include "zeltarget/network/link_texts.h"
#include "zeltarget/network/serial_line.h"
#include "zeltarget/network/stream_link.h"

namespace zeltarget {
namespace {

using asio::ip::tcp;
using TcpLink = StreamLink<tcp::socket>;

// Connections open at once, the holder's among them. A further one closes
// the oldest that does not hold the target; those still to greet also end
// at their deadline.
constexpr std::size_t kMaxConnections = 8;
// The rate a TCP frame's deadline allows for its bytes, at the least.
constexpr double kTcpBytesPerSecond = 1024.0 * 1024.0;
// Bits on a serial line per byte: start, eight data bits, stop.
constexpr double kSerialBitsPerByte = 10.0;

// What names the address and, for a port in use, the way out.
std::string listenError(const tcp::endpoint &at, const std::error_code &ec) {
    std::ostringstream text;
    text << texts::kListenError << at << ": " << ec.message();
    if (ec == asio::error::address_in_use) text << texts::kPortInUse;
    return text.str();
}

class Listener {
public:
    Listener(asio::io_context &io, Hub &hub, const LinkOptions &options)
        : acceptor_(io), retry_(io), hub_(hub),
          timing_{options.frameDeadline, kTcpBytesPerSecond} {
        // make_address parses a numeric address and throws on anything else; no name is looked up.
        const tcp::endpoint at(asio::ip::make_address(options.address), options.port);
        // Each step runs only if the one before succeeded, so ec keeps the first failure. The
        // reuse option has to precede bind to count: it lets a restarted target bind while old
        // connections linger in TIME_WAIT.
        std::error_code ec;
        acceptor_.open(at.protocol(), ec);
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(at, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) throw std::runtime_error(listenError(at, ec));
        // Asked of the socket, not copied from the options: with port 0 the system has picked the
        // real port by now.
        endpoint_ = acceptor_.local_endpoint();
    }

    // Kept from the start, so that other threads may ask for it.
    const tcp::endpoint &endpoint() const { return endpoint_; }
    void start() { accept(); }

    void close() {
        std::error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
        for (auto &weak : links_)
            if (auto link = weak.lock()) link->close();
        links_.clear();
    }

private:
    void accept() {
        acceptor_.async_accept([this](std::error_code ec, tcp::socket socket) {
            // Closing the acceptor aborts the pending accept, which must not arm another.
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors, say: try again shortly rather than spin.
                hub_.log(texts::kAcceptError + ec.message());
                retry_.expires_after(std::chrono::milliseconds(100));
                retry_.async_wait([this](std::error_code wait) {
                    if (!wait) accept();
                });
                return;
            }
            std::error_code ignored;
            // Sends small replies at once instead of holding them back to merge; a connection
            // without the option still works, so its error is ignored.
            socket.set_option(tcp::no_delay(true), ignored);
            admit(std::make_shared<TcpLink>(std::move(socket), hub_, timing_, false));
            accept();
        });
    }

    // Sweeps out ended links first, so that only live ones count towards the limit. The list is in
    // order of arrival, so the first link that does not hold the target is the oldest such one.
    // With eight entries and a single holder, one turns up by the second entry at the latest.
    void admit(const std::shared_ptr<TcpLink> &link) {
        std::erase_if(links_, [](const std::weak_ptr<TcpLink> &weak) {
            const auto held = weak.lock();
            return !held || held->closed();
        });
        if (links_.size() >= kMaxConnections) {
            for (auto it = links_.begin(); it != links_.end(); ++it) {
                // Not null: the sweep above removed expired entries, and no other handler runs in
                // between.
                const auto older = it->lock();
                if (!older->holds()) {
                    older->drop();
                    links_.erase(it);
                    break;
                }
            }
        }
        links_.push_back(link);
        link->start();
    }

    tcp::acceptor acceptor_;
    tcp::endpoint endpoint_;
    asio::steady_timer retry_;
    Hub &hub_;
    const LinkTiming timing_;
    // Weak, so that the list does not keep an ended link alive.
    std::deque<std::weak_ptr<TcpLink>> links_;
};

}  // namespace

struct LinkServer::Impl {
    Impl(Service &service, const LinkOptions &options)
        : hub(service, options.secret, service.diagnostics()), listener(io, hub, options) {
        const std::chrono::milliseconds deadline = options.frameDeadline;
        if (options.serial == kPtySerial) {
            // The pseudo-terminal has no baud rate to reckon with, so its frames get the TCP rate.
            // The descriptor takes over the master side; pty keeps the slave side open.
            pty.emplace();
            serialPath = pty->path();
            auto link = std::make_shared<StreamLink<asio::posix::stream_descriptor>>(
                asio::posix::stream_descriptor(io, pty->takeMaster()), hub,
                LinkTiming{deadline, kTcpBytesPerSecond}, true);
            link->start();
            closeSerial = [link] { link->close(); };
        } else if (!options.serial.empty()) {
            // The deadline follows the line's speed: 115200 baud / 10 bits gives 11520 bytes per
            // second.
            serialPath = options.serial;
            auto link = std::make_shared<StreamLink<asio::serial_port>>(
                openSerialDevice(io, options.serial, options.baud), hub,
                LinkTiming{deadline, options.baud / kSerialBitsPerByte}, true);
            link->start();
            closeSerial = [link] { link->close(); };
        }
        listener.start();
        // Started last, so no handler runs before the members it uses are set up.
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        // The links and the acceptor belong to the I/O thread, so they are closed there. run()
        // returns only when no work is outstanding, and join() waits for that.
        asio::post(io, [this] {
            listener.close();
            if (closeSerial) closeSerial();
            closeSerial = nullptr;
        });
        thread.join();
    }

    // The hub outlives the I/O context, whose handlers hold the links.
    Hub hub;
    // Declared before the listener and the serial link's closer, whose sockets and timers need the
    // context until they are destroyed.
    asio::io_context io;
    Listener listener;
    std::optional<Pty> pty;
    std::string serialPath;
    std::function<void()> closeSerial;
    std::thread thread;
};

LinkServer::LinkServer(Service &service, const LinkOptions &options)
    : impl_(std::make_unique<Impl>(service, options)) {}

LinkServer::~LinkServer() = default;

std::uint16_t LinkServer::port() const { return impl_->listener.endpoint().port(); }

std::string LinkServer::endpoint() const {
    const auto &at = impl_->listener.endpoint();
    const std::string address = at.address().to_string();
    return (at.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(at.port());
}

bool LinkServer::loopbackOnly() const { return impl_->listener.endpoint().address().is_loopback(); }

std::string LinkServer::serialPath() const { return impl_->serialPath; }

LinkCounts LinkServer::counts() const { return impl_->hub.counts(); }

}  // namespace zeltarget
