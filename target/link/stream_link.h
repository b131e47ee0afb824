// One link over an Asio stream (a TCP socket, a pseudo-terminal's master, a
// serial port): reads a frame, has the hub serve it, writes the reply, and
// reads the next. One read or one write is in flight at a time, into the
// link's one bounded frame buffer, so nothing queues. A frame that has begun
// must be whole by its deadline, and a reply written by its own.
#ifndef ZEL_TARGET_LINK_STREAM_LINK_H
#define ZEL_TARGET_LINK_STREAM_LINK_H

#include <termios.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "target/link/frame_assembler.h"
#include "target/link/hub.h"
#include "target/link/link_texts.h"

namespace zeltarget {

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

// A hello is a version and a text: no frame before the handshake is longer.
inline constexpr std::uint32_t kHelloBound = 4 + 2 + zelwire::kMaxText;

template <class Stream>
class StreamLink : public Link, public std::enable_shared_from_this<StreamLink<Stream>> {
public:
    // A serial link checksums its frames, and on a drop flushes its input and
    // waits for the next hello; a TCP link closes.
    StreamLink(Stream stream, Hub &hub, LinkTiming timing, bool serial)
        : stream_(std::move(stream)), timer_(stream_.get_executor()), hub_(hub), timing_(timing),
          serial_(serial), in_(serial) {}
    ~StreamLink() override { hub_.release(*this); }

    void start() { begin(); }
    bool closed() const { return closed_; }
    bool holds() const { return hub_.holds(*this); }

    void drop() override {
        if (closed_) return;
        ++epoch_;
        disarm();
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

    // Ends the link for good (the target stops).
    void close() {
        ++epoch_;
        closed_ = true;
        timed_ = false;
        timer_.cancel();
        hub_.release(*this);
        std::error_code ignored;
        stream_.close(ignored);
    }

private:
    using Clock = std::chrono::steady_clock;

    // A fresh session: nothing but a hello is taken. A TCP connection must
    // greet within the deadline; a serial line waits for a frame to begin.
    void begin() {
        in_.reset();
        in_.limitPayload(kHelloBound);
        if (!serial_) {
            frameStart_ = Clock::now();
            arm(frameStart_ + timing_.allowance(0));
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
        const bool begun = in_.begun();
        const bool headerIn = in_.headerIn();
        const auto state = in_.commit(n);
        if (state == FrameAssembler::State::bad) return drop();
        if (!begun && in_.begun() && !timed_) {
            frameStart_ = Clock::now();
            arm(frameStart_ + timing_.allowance(0));
        }
        if (!headerIn && in_.headerIn()) arm(frameStart_ + timing_.allowance(in_.header().length));
        if (state == FrameAssembler::State::partial) return read();
        disarm();
        serveFrame();
    }

    void serveFrame() {
        const zelwire::Header request = in_.header();
        const After after = hub_.serve(*this, request, in_.payload(), reply_);
        if (after == After::drop) return drop();
        if (hub_.holds(*this)) in_.limitPayload(zelwire::kMaxPayload);

        // The request is served: its buffer takes the reply frame.
        auto &frame = in_.buffer();
        const auto &payload = reply_.data();
        frame.resize(zelwire::kHeaderSize);
        zelwire::encodeHeader({static_cast<std::uint16_t>(request.type | zelwire::kReplyBit), request.id,
                               static_cast<std::uint32_t>(payload.size())},
                              frame.data());
        frame.insert(frame.end(), payload.begin(), payload.end());
        if (serial_) {
            const std::uint32_t crc = zelwire::crc32(frame);
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(&crc);
            frame.insert(frame.end(), bytes, bytes + sizeof crc);
        }
        arm(Clock::now() + timing_.allowance(frame.size()));
        asio::async_write(stream_, asio::buffer(frame),
                          [self = this->shared_from_this(), epoch = epoch_, after](std::error_code ec,
                                                                                   std::size_t) {
                              if (epoch == self->epoch_) self->onWritten(ec, after);
                          });
    }

    void onWritten(std::error_code ec, After after) {
        if (ec) return lost(ec);
        disarm();
        switch (after) {
        case After::reply:
            in_.reset();
            return read();
        case After::replyThenDrop:
            return drop();
        case After::replyThenReboot:
            drop();
            return hub_.reboot();
        case After::drop:
            return;
        }
    }

    // The stream failed: a TCP host went away; a serial line that fails is
    // tried again after a pause, and said so once.
    void lost(std::error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        if (!serial_) return drop();
        if (!failing_) std::fprintf(stderr, "%s%s\n", texts::kSerialError, ec.message().c_str());
        failing_ = true;
        ++epoch_;
        disarm();
        hub_.release(*this);
        timer_.expires_after(std::chrono::seconds(1));
        timer_.async_wait([self = this->shared_from_this(), epoch = epoch_](std::error_code wait) {
            if (!wait && epoch == self->epoch_) self->begin();
        });
    }

    // A frame or reply not done by `at` drops the link.
    void arm(Clock::time_point at) {
        timed_ = true;
        timer_.expires_at(at);
        timer_.async_wait([self = this->shared_from_this(), epoch = epoch_, armed = ++armings_](
                              std::error_code ec) {
            if (!ec && epoch == self->epoch_ && armed == self->armings_ && self->timed_) self->drop();
        });
    }

    void disarm() {
        if (!timed_) return;
        timed_ = false;
        timer_.cancel();
    }

    Stream stream_;
    asio::steady_timer timer_;
    Hub &hub_;
    const LinkTiming timing_;
    const bool serial_;
    FrameAssembler in_;
    zelwire::Writer reply_;
    Clock::time_point frameStart_{};
    // Every handler carries the epoch it was started in; a drop begins a new
    // one, so the handlers of the dropped session do nothing.
    unsigned epoch_ = 0;
    unsigned armings_ = 0;
    bool timed_ = false;
    bool closed_ = false;
    bool failing_ = false;
};

}  // namespace zeltarget

#endif
