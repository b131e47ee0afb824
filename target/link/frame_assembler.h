// Gathers one frame at a time from a byte stream into one bounded buffer.
// Reads go straight into the buffer and never past the frame being gathered,
// so no bytes of the next frame are held; the buffer grows only to what a
// header that passed the bound announces.
#ifndef ZEL_TARGET_LINK_FRAME_ASSEMBLER_H
#define ZEL_TARGET_LINK_FRAME_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/wire.h"

namespace zeltarget {

class FrameAssembler {
public:
    enum class State { partial, complete, bad };

    // A checksummed stream (a serial line) carries the CRC-32 trailer and,
    // after reset(), skips bytes until it finds the magic; an unchecked one
    // (TCP) takes the first bytes as a header and fails on a bad magic.
    explicit FrameAssembler(bool checksummed);

    // Frames longer than this are bad (the hello before a handshake is small).
    void limitPayload(std::uint32_t bound) { bound_ = bound; }

    // Where the next bytes go; never empty while the frame is partial.
    std::span<std::uint8_t> space();
    // Takes n bytes just read into space().
    State commit(std::size_t n);

    // A frame has begun: its magic is in (a stream hunting for the magic
    // has not begun one yet).
    bool begun() const { return have_ > 0 && !hunting_; }
    bool headerIn() const { return have_ >= zelwire::kHeaderSize && !hunting_; }
    const zelwire::Header &header() const { return header_; }
    std::span<const std::uint8_t> payload() const;

    // Forgets what was gathered; a checksummed stream hunts for the magic.
    void reset();
    // The buffer, for writing a reply frame into once the frame is served.
    std::vector<std::uint8_t> &buffer() { return buffer_; }

private:
    std::size_t wanted() const;
    void hunt();

    std::vector<std::uint8_t> buffer_;
    std::size_t have_ = 0;
    zelwire::Header header_;
    std::uint32_t bound_ = zelwire::kMaxPayload;
    bool checksummed_;
    bool hunting_;
};

}  // namespace zeltarget

#endif
