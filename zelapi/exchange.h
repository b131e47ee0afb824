// Requests and replies on a target's link: the hello that opens it, one
// request at a time with its deadline, and the checks every reply passes. A
// link failure or a bad reply closes the link; the next request reconnects.
#ifndef ZEL_ZELAPI_EXCHANGE_H
#define ZEL_ZELAPI_EXCHANGE_H

#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "proto/frame_assembler.h"
#include "proto/messages.h"
#include "proto/wire.h"
#include "zelapi/registry.h"

namespace zelapi {

// Connects and says hello, unless the link is open. False with the last error set.
bool openLink(Target &target);
// Closes the link; the registration stays.
void closeLink(Target &target);

// A reply that parsed but says what its request cannot have: a protocol
// error that ends the link. Gives false.
bool refuseReply(Target &target, std::string_view detail);

// One request and its reply as payloads; Call is its typed form.
class Exchange {
public:
    // The reply is read by the target's kept frame reader, which the
    // exchange holds while it lives (one made alongside gets one of its own).
    Exchange(Target &target, zelwire::Msg type) : Exchange(target, type, std::move(target.replies)) {}
    // One that reads its reply with `replies` instead.
    Exchange(Target &target, zelwire::Msg type, zelwire::FrameAssembler &&replies)
        : target_(target), type_(type), replies_(std::move(replies)) {}
    ~Exchange() {
        if (replies_.held() > target_.replies.held()) target_.replies = std::move(replies_);
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // The request's payload.
    zelwire::Writer &out() { return request_; }

    // Opens the link when it is closed, sends the request and reads its reply
    // within the time-out. True when the target answered success; else the
    // last error is set (a link code also closed the link).
    bool run() { return run(requestTimeout()); }
    bool run(Clock::duration timeout);

    // The reply's fields after its status.
    zelwire::Reader &in() { return *reader_; }

    // The reply does not parse as its kind's: a protocol error that ends
    // the link. Gives false.
    bool refuseMalformed();

    // The reply parsed but says something the request cannot have: a
    // protocol error that ends the link. Gives false.
    bool refuse(std::string_view detail) { return refuseReply(target_, detail); }

    // The frame reader with the reply, which its views keep viewing.
    zelwire::FrameAssembler takeReplies() { return std::move(replies_); }

private:
    Target &target_;
    zelwire::Msg type_;
    zelwire::Writer request_;
    zelwire::FrameAssembler replies_;
    std::optional<zelwire::Reader> reader_;
};

// A request on a connection whose reply is read in two steps, so that a
// large one goes straight where its caller wants it: its head (the fields
// before its bulk), then the rest into the caller's areas, in one read
// where the socket has it all. A serial line's replies are checked whole
// before they are read, so it takes Exchange instead.
class ReplyInto {
public:
    ReplyInto(Target &target, zelwire::Msg type) : target_(target), type_(type) {}
    ReplyInto(const ReplyInto &) = delete;
    ReplyInto &operator=(const ReplyInto &) = delete;

    zelwire::Writer &out() { return request_; }

    // Opens the link when it is closed, sends the request and reads the
    // reply's first `head` payload bytes (all of a shorter or failed one).
    // True when the target answered success, with in() at the fields after
    // the status; else the last error is set (a link code also closed the
    // link). A reply that succeeded must be finished, or refused, before
    // the next is read.
    bool run(std::size_t head, Clock::duration timeout = requestTimeout()) { return send(timeout) && receive(head); }
    // The same in two steps, so that requests go ahead of the replies
    // still due, which are then read in the order their requests went.
    bool send(Clock::duration timeout = requestTimeout());
    // `report`: a failure the target answers becomes the last error.
    bool receive(std::size_t head, bool report = true);
    zelwire::Reader &in() { return *reader_; }
    // The payload's bytes after what in() has read, those of the head among them.
    std::size_t rest() const { return reader_->left() + (length_ - got_); }
    // Reads the rest into `areas`, which take exactly rest() bytes in order.
    // False with the last error set and the link closed.
    bool finish(std::span<const asio::mutable_buffer> areas);
    // Once in() has read all of the head: up to `most` bytes more of the
    // rest moved into the pipe `pipe`, which holds `held` bytes already
    // (Transport::readSomeIntoPipe): `got` of them, none once it is full.
    // False with the last error set and the link closed.
    bool intoPipe(int pipe, std::size_t most, std::size_t held, std::size_t &got);
    // The rest's bytes not yet read.
    std::size_t unread() const { return length_ - got_; }
    // Reads the rest and drops it, so that the link stays in step.
    bool drop();

    // The reply says something the request cannot have: a protocol error
    // that ends the link. Gives false.
    bool refuse(std::string_view detail) { return refuseReply(target_, detail); }

private:
    Target &target_;
    zelwire::Msg type_;
    zelwire::Writer request_;
    Clock::time_point deadline_{};
    std::uint32_t id_ = 0;
    std::vector<std::uint8_t> head_;  // the frame's header and the payload's first bytes
    std::size_t length_ = 0, got_ = 0;  // the payload's bytes, and those in head_
    std::optional<zelwire::Reader> reader_;
};

// Requests of one kind sent ahead of their replies, which are read in the
// order they were sent, each with its request's id (the target serves a
// link's requests in order). Ended with replies still due, it reads and
// drops them, so that the link stays in step; a link fault closes the link.
class Pipeline {
public:
    Pipeline(Target &target, zelwire::Msg type) : target_(target), type_(type), replies_(std::move(target.replies)) {}
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // Sends one more (opening the link when nothing is due). False with the
    // last error set.
    bool send(const zelwire::Writer &request);
    // The same for a request whose payload ends in `n` bytes of the host
    // file `file` from `offset`, which the system sends from the file
    // (where Transport::movesFileBytes). A file that ends early or fails
    // to read closes the link, as the frame went out cut short, and is
    // told in `fileFault`, with no last error set.
    bool sendWithFile(const zelwire::Writer &fields, std::intptr_t file, std::int64_t offset, std::size_t n,
                      std::string &fileFault);
    // The oldest reply due, within the time-out: true when the target
    // answered success, with its fields at in(); else the last error is set.
    bool receive() { return receive(true); }
    zelwire::Reader &in() { return *reader_; }
    // The buffer that holds the reply just received, its frame from the
    // start (views of its fields stay valid while the buffer lives); the
    // next replies are read into `spare`.
    zelwire::Bytes takeReply(zelwire::Bytes spare) { return replies_.takeFrame(std::move(spare)); }
    std::size_t due() const { return ids_.size(); }
    // A reply that says what its request cannot have: ends the link.
    bool refuse(std::string_view detail);

private:
    // `report`: a failure the target answers becomes the last error.
    bool receive(bool report);
    // Sends one more with `write` (given its frame's parts and the
    // deadline), whose payload ends in `following` bytes that it sends too.
    template <typename Write>
    bool sendAs(const Write &write, std::span<const std::uint8_t> payload, std::size_t following);

    Target &target_;
    zelwire::Msg type_;
    zelwire::FrameAssembler replies_;
    std::deque<std::uint32_t> ids_;
    bool fresh_ = true;  // the reader holds nothing of the next reply
    std::optional<zelwire::Reader> reader_;
};

// One request of kind K (zelwire::msg) and its typed reply. The reply's
// texts, bytes and arrays view the reply area, which the call holds while it
// lives.
template <class K>
class Call {
public:
    explicit Call(Target &target) : exchange_(target, K::kind) {}
    Call(Target &target, zelwire::FrameAssembler &&replies) : exchange_(target, K::kind, std::move(replies)) {}

    // Sends the request and reads its reply within the time-out: true when
    // the target answered success with a reply of K's fields, exactly; else
    // the last error is set (a link code, or a malformed reply, also closed
    // the link).
    bool run(const typename K::Request &request, Clock::duration timeout = requestTimeout()) {
        encode(exchange_.out(), request);
        if (!exchange_.run(timeout)) return false;
        if (!decode(exchange_.in(), reply_)) return exchange_.refuseMalformed();
        return true;
    }
    const typename K::Reply &reply() const { return reply_; }

    // The reply parsed but says something the request cannot have: a
    // protocol error that ends the link. Gives false.
    bool refuse(std::string_view detail) { return exchange_.refuse(detail); }

    // The frame reader the reply's views view: they stay valid while it lives.
    zelwire::FrameAssembler takeReplies() { return exchange_.takeReplies(); }

private:
    Exchange exchange_;
    typename K::Reply reply_{};
};

// A request of K on its own: true on success.
template <class K>
bool ask(Target &target, const typename K::Request &request = {}) {
    return Call<K>(target).run(request);
}

}  // namespace zelapi

#endif
