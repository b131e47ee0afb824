// The one reader of frames, on both sides of the link: gathers frames from a
// byte stream into one bounded buffer. A read takes
// what the stream has, up to a window past the frame being gathered, so that
// a small frame comes in with one read; bytes read past a frame begin the
// next one. The buffer grows past the window only to what a header that
// passed the bound announces.
#ifndef ZEL_PROTO_FRAME_ASSEMBLER_H
#define ZEL_PROTO_FRAME_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/wire.h"

namespace zelwire {

class FrameAssembler {
public:
    enum class State { partial, complete, bad };
    // Why a frame is bad.
    enum class Fault { none, badMagic, tooLarge, badHeaderCheck, badChecksum };

    // The least a read may take: a request and its payload of a few
    // thousand values come in whole.
    static constexpr std::size_t kReadWindow = 64 * 1024;

    // A checksummed stream (a serial line) carries the CRC-32 trailer and,
    // after reset(), skips bytes until it finds the magic; an unchecked one
    // (TCP) takes the first bytes as a header and fails on a bad magic.
    explicit FrameAssembler(bool checksummed) : FrameAssembler(checksummed, checksummed) {}
    // A stream may carry checksums without hunting for the magic: a bad one
    // is then a bad frame (the library's replies on a serial line).
    FrameAssembler(bool checksummed, bool hunts);
    // The same for the frames after the next reset().
    void mode(bool checksummed, bool hunts) {
        checksummed_ = checksummed;
        hunts_ = hunts;
    }

    // Frames longer than this are bad (the hello before a handshake is small).
    // Applies from the next header on.
    void limitPayload(std::uint32_t bound) { bound_ = bound; }

    // Where the next bytes go; never empty while the frame is partial.
    std::span<std::uint8_t> space();
    // Takes n bytes just read into space().
    State commit(std::size_t n);
    // Once a complete frame is served: the bytes read past it become the
    // next frame's, which may be partial, complete or bad already.
    State next();
    // Once a frame is complete: gives away the buffer that holds it (the
    // frame from its start, so its payload at payloadAt(); views of the
    // payload stay valid, as its bytes do not move) and goes on in `spare`,
    // to which the bytes read past the frame move. next() then takes those
    // as the next frame's. A large reply so goes to where it is wanted
    // without a copy.
    Bytes takeFrame(Bytes spare);
    std::size_t payloadAt() const { return headSize(); }

    // A frame has begun: its magic is in (a stream hunting for the magic
    // has not begun one yet).
    bool begun() const { return have_ > 0 && !hunting_; }
    bool headerIn() const { return decoded_; }
    const zelwire::Header &header() const { return header_; }
    std::span<const std::uint8_t> payload() const;
    Fault fault() const { return fault_; }
    // Bytes read past the complete frame.
    std::size_t beyond() const { return taken_ ? have_ : have_ - wanted(); }
    // The room it holds: a read's window, or the largest frame it has taken.
    std::size_t held() const { return buffer_.size(); }

    // Forgets what was gathered and read ahead; a checksummed stream hunts
    // for the magic.
    void reset();
    // A stream that hunts, after a bad frame or one given up as partial:
    // skips its magic and hunts for the next among the bytes held, which
    // may hold a whole frame sent after it.
    State resync();

private:
    std::size_t wanted() const;
    std::size_t headSize() const { return zelwire::headSize(checksummed_); }
    void hunt();
    State check();
    State bad(Fault why);

    // Not zeroed as it grows: only the bytes read are looked at.
    Bytes buffer_;
    std::size_t have_ = 0;
    bool taken_ = false;  // the complete frame went with takeFrame
    zelwire::Header header_;
    std::uint32_t bound_ = zelwire::kMaxPayload;
    bool checksummed_;
    bool hunts_;
    bool hunting_;
    Fault fault_ = Fault::none;
    bool decoded_ = false;
};

}  // namespace zelwire

#endif
