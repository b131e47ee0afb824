// The one target behind every link: the handshake, which link holds the
// target, and the dispatch of requests to the service. Used from the link
// layer's one I/O thread only.
#ifndef ZEL_TARGET_LINK_HUB_H
#define ZEL_TARGET_LINK_HUB_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "proto/hello_proof.h"
#include "proto/messages.h"
#include "proto/wire.h"
#include "zeltarget/core/echo.h"
#include "zeltarget/service.h"

namespace zeltarget {

// A connection to a host: a TCP connection or a serial line.
class Link {
public:
    virtual ~Link() = default;
    // Ends the link's session: TCP closes the connection; a serial line
    // flushes its input and waits for a new hello.
    virtual void drop() = 0;
    // Writes a notice of `type` (for the request `id`; 0: for none) to the
    // host now, as far as the link takes it without waiting.
    virtual void notify(zelwire::Msg type, std::span<const std::uint8_t> payload, std::uint32_t id = 0) = 0;
    // The host's address as the target sees it.
    virtual std::string peer() const = 0;

    // The challenge of the hello this link's host is to prove, if any: one
    // proof is taken for it, and a new session forgets it.
    std::optional<zelwire::Challenge> challenge;
};

// What a link does once a frame is served. later: no reply yet (the
// request set ServeContext::later); the link serves the same frame again
// shortly and reads no other until it is answered.
enum class After { reply, replyThenDrop, replyThenReboot, drop, later };

// What a serial line's noise cost: a frame skipped (damaged, or given up
// with a byte lost) and a reply sent again for a request repeated.
enum class LineEvent { frameSkipped, replyResent };

// The last reply a serial link sent, named by its request's id and type: a
// request that comes again with both (its host lost the reply) is answered
// with it and not served again. A session's end forgets it.
class KeptReply {
public:
    bool repeats(const zelwire::Header &request) const {
        return kept_ && request.id == id_ && request.type == type_;
    }
    void keep(const zelwire::Header &request) {
        kept_ = true;
        id_ = request.id;
        type_ = request.type;
    }
    void forget() { kept_ = false; }

private:
    bool kept_ = false;
    std::uint32_t id_ = 0;
    std::uint16_t type_ = 0;
};

// Counts kept by the hub for every link, read from any thread.
struct LinkCounts {
    std::uint64_t served = 0;  // requests the target's core carried out
    std::uint64_t framesSkipped = 0;
    std::uint64_t repliesResent = 0;
};

class Hub {
public:
    // Diagnostics go to `log` (none: nowhere), never written from the I/O
    // thread itself: an output nobody reads must not hold the link.
    Hub(Service &service, std::string secret, std::shared_ptr<Echo> log = nullptr)
        : service_(service), secret_(std::move(secret)), log_(std::move(log)) {}

    // Serves one whole frame that came in on `link`. When the result is not
    // After::drop or After::later, `reply` holds the reply payload: the status first, and
    // with `context` (what the link offers), the bytes of its region after it.
    After serve(Link &link, const zelwire::Header &header, std::span<const std::uint8_t> payload,
                zelwire::Writer &reply, ServeContext *context = nullptr);

    // The link's session ended; it no longer holds the target, and the
    // files its host left open are closed.
    void release(const Link &link) {
        if (holder_ != &link) return;
        holder_ = nullptr;
        service_.endSession();
    }
    bool holds(const Link &link) const { return holder_ == &link; }
    // Queues a diagnostic line; never waits for the output.
    void log(std::string_view line) {
        if (log_) log_->say(line);
    }
    void reboot() { service_.reboot(); }
    void count(LineEvent event) {
        (event == LineEvent::frameSkipped ? framesSkipped_ : repliesResent_).fetch_add(1, std::memory_order_relaxed);
    }
    LinkCounts counts() const {
        return {served_.load(std::memory_order_relaxed), framesSkipped_.load(std::memory_order_relaxed),
                repliesResent_.load(std::memory_order_relaxed)};
    }

private:
    // The link's own kinds of the schema: one overload each.
    After handle(Link &link, zelwire::msg::hello, std::span<const std::uint8_t> payload, zelwire::Writer &reply);
    After handle(Link &link, zelwire::msg::proof, std::span<const std::uint8_t> payload, zelwire::Writer &reply);
    After handle(Link &link, zelwire::msg::reboot, std::span<const std::uint8_t> payload, zelwire::Writer &reply);

    Service &service_;
    const std::string secret_;
    const std::shared_ptr<Echo> log_;
    Link *holder_ = nullptr;
    std::string detail_;
    std::atomic<std::uint64_t> served_{0}, framesSkipped_{0}, repliesResent_{0};
};

}  // namespace zeltarget

#endif
