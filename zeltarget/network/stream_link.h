// One link over an Asio stream (a TCP socket, a pseudo-terminal's master, a
// serial port): reads a frame, has the hub serve it, writes the reply, and
// reads the next. One read or one write is in flight at a time, the read into
// the link's one bounded frame buffer, so nothing queues. A frame that has
// begun must be whole by its deadline, and a reply written by its own; the
// common case, a frame in one read and its reply in one write, sets no timer.
// On TCP, a file read's reply carries its bytes from the file itself
// (ServeContext): they follow the reply's parts, sent by the system from
// its page cache. A request the target answers later (ServeContext::later)
// is served again on a short timer until it is answered; the link reads
// nothing else meanwhile, so its replies keep their requests' order.
#ifndef ZEL_TARGET_LINK_STREAM_LINK_H
#define ZEL_TARGET_LINK_STREAM_LINK_H

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <termios.h>

#include <asio.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "proto/frame_assembler.h"
#include "zeltarget/network/hub.h"
#include "zeltarget/network/link_texts.h"

namespace zeltarget {

using zelwire::FrameAssembler;

// A frame must be whole within `deadline` from its first byte, plus the time
// its bytes take at `bytesPerSecond` (so a large frame on a slow serial line
// has the time it needs).
struct LinkTiming {
    std::chrono::milliseconds deadline;
    double bytesPerSecond;

    std::chrono::steady_clock::duration allowance(std::size_t bytes) const {
        return deadline + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond));
    }
};

// No frame before the handshake is longer than the longest hello or proof
// (a proof's bytes and their count).
// How often a request answered later is served again: a small part of the
// wait for the loop's hand-over, which comes at a step's end or within a
// sleep piece of a long sample time.
inline constexpr std::chrono::milliseconds kServeAgainAfter{1};

inline constexpr auto kHelloBound = static_cast<std::uint32_t>(
    std::max(zelwire::largestPayload(zelwire::fields::helloRequest), 4 + zelwire::kProofSize));

template <class Stream>
class StreamLink : public Link, public std::enable_shared_from_this<StreamLink<Stream>> {
public:
    // A serial link checksums its frames, and on a drop flushes its input and
    // waits for the next hello; a TCP link closes.
    StreamLink(Stream stream, Hub &hub, LinkTiming timing, bool serial)
        : stream_(std::move(stream)), timer_(stream_.get_executor()), again_(stream_.get_executor()), hub_(hub),
          timing_(timing),
          serial_(serial), in_(serial) {
        // Replies are written straight away where the stream takes them.
        const int fd = stream_.native_handle();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~StreamLink() override {
        releaseRegion();
        hub_.release(*this);
    }

    void start() { begin(); }
    bool closed() const { return closed_; }
    bool holds() const { return hub_.holds(*this); }

    void drop() override {
        if (closed_) return;
        ++epoch_;
        disarm();
        again_.cancel();
        releaseRegion();
        hub_.release(*this);
        std::error_code ignored;
        if (!serial_) {
            closed_ = true;
            stream_.close(ignored);
            return;
        }
        stream_.cancel(ignored);
        ::tcflush(stream_.native_handle(), TCIFLUSH);
        begin();
    }

    // Best effort: a notice that the stream does not take at once, or one
    // that would break into a reply still being written, is left out.
    void notify(zelwire::Msg type, std::span<const std::uint8_t> payload, std::uint32_t id) override {
        if (closed_ || writing_) return;
        const zelwire::Frame notice =
            zelwire::makeFrame(static_cast<std::uint16_t>(std::uint16_t(type) | zelwire::kReplyBit), id, payload, serial_);
        const auto parts = notice.parts();
        std::array<asio::const_buffer, 3> frame;
        for (std::size_t k = 0; k < frame.size(); ++k) frame[k] = asio::buffer(parts[k].data(), parts[k].size());
        std::size_t written = 0;
        writeNow(frame, written);
    }

    std::string peer() const override {
        if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
            std::error_code ec;
            const auto at = stream_.remote_endpoint(ec);
            if (!ec) return at.address().to_string() + ":" + std::to_string(at.port());
        }
        return texts::kSerialPeer;
    }

    // Ends the link for good (the target stops).
    void close() {
        ++epoch_;
        releaseRegion();
        closed_ = true;
        timed_ = false;
        timer_.cancel();
        again_.cancel();
        hub_.release(*this);
        std::error_code ignored;
        stream_.close(ignored);
    }

private:
    using Clock = std::chrono::steady_clock;
    // The parts one write takes at once: a frame's head, own payload and
    // trailer, and the pieces a reply gathers (a scope's columns); a frame of
    // more has the rest written after.
    static constexpr std::size_t kMaxParts = 3 + zelwire::kScopeSignals;

    // A fresh session: nothing but the handshake is taken. A TCP connection
    // must complete it within the deadline; a serial line waits for a frame
    // to begin.
    void begin() {
        challenge.reset();
        kept_.forget();
        writing_ = false;
        in_.reset();
        in_.limitPayload(kHelloBound);
        if (!serial_) {
            frameStart_ = Clock::now();
            greetBy_ = frameStart_ + timing_.allowance(0);
            arm(greetBy_);
        }
        read();
    }

    void read() {
        const auto space = in_.space();
        stream_.async_read_some(asio::buffer(space.data(), space.size()),
                                [self = this->shared_from_this(), epoch = epoch_](std::error_code ec,
                                                                                  std::size_t n) {
                                    if (epoch == self->epoch_) self->onRead(ec, n);
                                });
    }

    void onRead(std::error_code ec, std::size_t n) {
        if (ec) return lost(ec);
        failing_ = false;
        gather(in_.commit(n));
    }

    // Serves every whole frame gathered, then reads on. A frame still partial
    // has its one deadline from its first byte, set once its length is known
    // (or earlier, for a header that comes in pieces): a read that completes
    // a frame sets none.
    void gather(FrameAssembler::State state) {
        for (;;) {
            if (state == FrameAssembler::State::bad) {
                // A serial line's noise costs the frame it hit, not the
                // session: the host sends it again.
                if (!serial_) return drop();
                hub_.count(LineEvent::frameSkipped);
                // A request whose header came whole is named: its host
                // sends it again at once.
                if (in_.fault() == FrameAssembler::Fault::badChecksum && (in_.header().type & zelwire::kReplyBit) == 0)
                    notify(zelwire::Msg::resend, {}, in_.header().id);
                state = in_.resync();
                continue;
            }
            if (state == FrameAssembler::State::partial) {
                if (in_.begun() && !timed_) {
                    frameStart_ = Clock::now();
                    arm(frameStart_ + timing_.allowance(in_.headerIn() ? in_.header().length : 0));
                    armedForLength_ = in_.headerIn();
                } else if (timed_ && !armedForLength_ && in_.headerIn()) {
                    arm(frameStart_ + timing_.allowance(in_.header().length));
                    armedForLength_ = true;
                }
                return read();
            }
            disarm();
            if (!serveFrame()) return;
            state = in_.next();
        }
    }

    // Serves the frame and writes its reply, as much as the stream takes at
    // once; the rest is written by the reply's deadline. True when the link
    // goes on to the next frame now.
    bool serveFrame() {
        const zelwire::Header request = in_.header();
        // A serial host that lost the reply sends its request again with the
        // same id: it gets the reply already sent, and nothing is done twice.
        After after = After::reply;
        if (kept_.repeats(request)) {
            hub_.count(LineEvent::replyResent);
        } else {
            kept_.forget();
            offer_.takesFileRegions = kTcp && !serial_;
            offer_.request = &in_;
            offer_.answersLater = true;
            after = hub_.serve(*this, request, in_.payload(), reply_, &offer_);
            if (after == After::drop) {
                drop();
                return false;
            }
            if (after == After::later) {
                serveAgain();
                return false;
            }
            if (hub_.holds(*this)) in_.limitPayload(zelwire::kMaxPayload);
            frame_ = zelwire::makeFrame(static_cast<std::uint16_t>(request.type | zelwire::kReplyBit), request.id,
                                        reply_.own(), serial_, reply_.gathered());
            // The region's bytes are the payload's last (no checksum covers them on TCP).
            if (offer_.region.length > 0)
                zelwire::encodeHeader({static_cast<std::uint16_t>(request.type | zelwire::kReplyBit), request.id,
                                       static_cast<std::uint32_t>(reply_.size() + offer_.region.length)},
                                      frame_.head);
            if (serial_ && (after == After::reply || after == After::replyThenReboot)) kept_.keep(request);
        }

        // The reply's own bytes, then what it gathered from elsewhere (which
        // reply_ holds unchanged until it is cleared for the next request,
        // and no request is served before this write is done).
        std::vector<asio::const_buffer> &frame = out_;
        frame.clear();
        const auto parts = frame_.parts();
        frame.push_back(asio::buffer(parts[0].data(), parts[0].size()));
        frame.push_back(asio::buffer(parts[1].data(), parts[1].size()));
        for (const auto piece : frame_.gathered) frame.push_back(asio::buffer(piece.data(), piece.size()));
        frame.push_back(asio::buffer(parts[2].data(), parts[2].size()));
        std::size_t size = asio::buffer_size(frame);
        std::size_t written = 0;
        if (std::error_code ec = writeNow(frame, written)) {
            lost(ec);
            return false;
        }
        if (written == size) return afterParts(after);

        for (auto &part : frame) {
            const std::size_t skip = std::min(written, part.size());
            part += skip;
            written -= skip;
        }
        size = asio::buffer_size(frame);
        arm(Clock::now() + timing_.allowance(size));
        writing_ = true;
        asio::async_write(stream_, frame,
                          [self = this->shared_from_this(), epoch = epoch_, after](std::error_code ec,
                                                                                   std::size_t) {
                              if (epoch != self->epoch_) return;
                              self->writing_ = false;
                              if (ec) return self->lost(ec);
                              self->disarm();
                              if (self->afterParts(after)) self->gather(self->in_.next());
                          });
        return false;
    }

    // The frame held (in_ still has it) is served again shortly; the
    // session's end, or the link's, cancels that.
    void serveAgain() {
        again_.expires_after(kServeAgainAfter);
        again_.async_wait([self = this->shared_from_this(), epoch = epoch_](std::error_code ec) {
            if (ec || epoch != self->epoch_) return;
            if (self->serveFrame()) self->gather(self->in_.next());
        });
    }

    // The reply's parts are written: its region follows, if it has one.
    bool afterParts(After after) { return offer_.region.length > 0 ? sendRegion(after) : finish(after); }

    // Sends the reply's region from its file, as much as the connection
    // takes; the rest once it takes more, by the reply's deadline. True
    // when the link goes on to the next frame now.
    bool sendRegion(After after) {
        FileRegion &region = offer_.region;
        if constexpr (kTcp) {
            while (region.length > 0) {
                off_t at = off_t(region.offset);
                const ssize_t n = ::sendfile(stream_.native_handle(), region.fd, &at, region.length);
                if (n > 0) {
                    region.offset += n;
                    region.length -= static_cast<std::uint32_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    arm(Clock::now() + timing_.allowance(region.length));
                    writing_ = true;
                    stream_.async_wait(asio::socket_base::wait_write,
                                       [self = this->shared_from_this(), epoch = epoch_, after](std::error_code ec) {
                                           if (epoch != self->epoch_) return;
                                           self->writing_ = false;
                                           if (ec) return self->lost(ec);
                                           self->disarm();
                                           if (self->sendRegion(after)) self->gather(self->in_.next());
                                       });
                    return false;
                }
                // The file ended before the bytes its reply announced (cut
                // short from outside since), or the send failed: the frame
                // cannot be made whole.
                const std::error_code ec = n < 0 ? std::error_code(errno, std::system_category())
                                                 : std::make_error_code(std::errc::io_error);
                releaseRegion();
                lost(ec);
                return false;
            }
        }
        releaseRegion();
        return finish(after);
    }

    void releaseRegion() {
        if (offer_.region.fd >= 0) ::close(offer_.region.fd);
        offer_.region = {};
    }

    // One write of as much as the stream takes without waiting (a socket
    // that the host closed answers with an error, not a signal).
    template <class Buffers>
    std::error_code writeNow(const Buffers &frame, std::size_t &written) {
        std::array<iovec, kMaxParts> parts{};
        const std::size_t count = std::min(frame.size(), parts.size());
        for (std::size_t k = 0; k < count; ++k) parts[k] = {const_cast<void *>(frame[k].data()), frame[k].size()};
        ssize_t n;
        if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
            msghdr message{};
            message.msg_iov = parts.data();
            message.msg_iovlen = count;
            n = ::sendmsg(stream_.native_handle(), &message, MSG_NOSIGNAL);
        } else {
            n = ::writev(stream_.native_handle(), parts.data(), static_cast<int>(count));
        }
        written = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
        return {errno, std::system_category()};
    }

    // What follows a reply written whole: true when the link reads on.
    bool finish(After after) {
        switch (after) {
        case After::reply:
            // A TCP host that has said hello has the rest of the greeting
            // time for its proof.
            if (!serial_ && !hub_.holds(*this)) arm(greetBy_);
            return true;
        case After::replyThenDrop:
            drop();
            return false;
        case After::replyThenReboot: {
            // A serial host that lost this reply asks again with the same id:
            // the rebooted target answers with it, where a new session would
            // not know the request, so a reboot done is never told as failed.
            const KeptReply kept = kept_;
            drop();
            hub_.reboot();
            if (serial_) kept_ = kept;
            return false;
        }
        case After::drop:
        case After::later:
            return false;
        }
        return false;
    }

    // The stream failed: a TCP host went away; a serial line that fails is
    // tried again after a pause, and said so once.
    void lost(std::error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        if (!serial_) return drop();
        if (!failing_) hub_.log(texts::kSerialError + ec.message());
        failing_ = true;
        ++epoch_;
        disarm();
        again_.cancel();
        hub_.release(*this);
        timer_.expires_after(std::chrono::seconds(1));
        timer_.async_wait([self = this->shared_from_this(), epoch = epoch_](std::error_code wait) {
            if (!wait && epoch == self->epoch_) self->begin();
        });
    }

    // A frame or reply not done by `at` drops the link; on a serial line a
    // frame still partial is given up instead (a byte of it was lost) and
    // the line searched on from after its magic.
    void arm(Clock::time_point at) {
        timed_ = true;
        timer_.expires_at(at);
        timer_.async_wait([self = this->shared_from_this(), epoch = epoch_, armed = ++armings_](
                              std::error_code ec) {
            if (ec || epoch != self->epoch_ || armed != self->armings_ || !self->timed_) return;
            if (self->serial_ && !self->writing_) return self->giveUpFrame();
            self->drop();
        });
    }

    void giveUpFrame() {
        // The read in flight is cancelled, its handler of no epoch now.
        ++epoch_;
        disarm();
        std::error_code ignored;
        stream_.cancel(ignored);
        hub_.count(LineEvent::frameSkipped);
        gather(in_.resync());
    }

    void disarm() {
        if (!timed_) return;
        timed_ = false;
        armedForLength_ = false;
        timer_.cancel();
    }

    Stream stream_;
    asio::steady_timer timer_;
    asio::steady_timer again_;  // serves a request answered later again
    Hub &hub_;
    const LinkTiming timing_;
    const bool serial_;
    FrameAssembler in_;
    zelwire::Writer reply_;
    zelwire::Frame frame_;  // the reply's header and trailer, kept while it is written
    std::vector<asio::const_buffer> out_;  // frame_'s parts, while they are written
    Clock::time_point frameStart_{};
    Clock::time_point greetBy_{};  // a TCP host's handshake is done by then
    // Every handler carries the epoch it was started in; a drop begins a new
    // one, so the handlers of the dropped session do nothing.
    unsigned epoch_ = 0;
    unsigned armings_ = 0;
    bool timed_ = false;
    bool armedForLength_ = false;
    bool closed_ = false;
    bool failing_ = false;
    bool writing_ = false;  // a reply is being written after its first part
    KeptReply kept_;  // serial lines: of frame_ and reply_, until the next request
    static constexpr bool kTcp = std::is_same_v<Stream, asio::ip::tcp::socket>;
    ServeContext offer_;  // what the link offers a request, and the reply's region
};

}  // namespace zeltarget

#endif
