/*
 * Gathers stream bytes into checked frames: the caller reads into space() and reports the count to
 * commit(), and check() then hunts for the magic if needed, decodes the header and waits for the
 * rest. After a complete frame next() goes on with the bytes read past it, and takeFrame() may
 * come first to hand over the buffer. After a bad frame, reset() drops everything held while
 * resync() searches it.
 */
#include "proto/frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace zelwire {

using zelwire::kChecksumSize;

FrameAssembler::FrameAssembler(bool checksummed, bool hunts)
    : buffer_(kReadWindow), checksummed_(checksummed), hunts_(hunts), hunting_(hunts) {}

std::size_t FrameAssembler::wanted() const {
    if (!decoded_) return headSize();
    return headSize() + header_.length + (checksummed_ ? kChecksumSize : 0);
}

std::span<std::uint8_t> FrameAssembler::space() { return std::span(buffer_).subspan(have_); }

// Keeps the bytes from the first magic on (or a lone first magic byte at the
// end), so that a frame after line noise is found wherever it starts.
void FrameAssembler::hunt() {
    std::size_t at = 0;
    while (at < have_ && !(buffer_[at] == zelwire::kMagic0 &&
                           (at + 1 == have_ || buffer_[at + 1] == zelwire::kMagic1)))
        ++at;
    std::memmove(buffer_.data(), buffer_.data() + at, have_ - at);
    have_ -= at;
    // A lone first magic byte is kept but hunting goes on, since the byte after it may not match.
    hunting_ = have_ < 2;
}

FrameAssembler::State FrameAssembler::commit(std::size_t n) {
    have_ += n;
    return check();
}

FrameAssembler::State FrameAssembler::check() {
    if (hunting_) hunt();
    if (!decoded_ && !hunting_ && have_ >= headSize()) {
        if (checksummed_ && !zelwire::headerCheckMatches(buffer_.data())) return bad(Fault::badHeaderCheck);
        const auto checked = zelwire::decodeHeader(buffer_.data(), header_);
        if (checked == zelwire::HeaderCheck::badMagic) return bad(Fault::badMagic);
        // The length is tested before the resize below, so a header over the bound cannot grow the
        // buffer.
        if (checked != zelwire::HeaderCheck::ok || header_.length > bound_) return bad(Fault::tooLarge);
        decoded_ = true;
        if (buffer_.size() < wanted()) buffer_.resize(wanted());
    }
    if (!decoded_ || have_ < wanted()) return State::partial;
    if (checksummed_ && !zelwire::trailerMatches(buffer_.data(), payload(), buffer_.data() + headSize() + header_.length))
        return bad(Fault::badChecksum);
    return State::complete;
}

FrameAssembler::State FrameAssembler::next() {
    // After takeFrame() the buffer already starts with the next frame's bytes, so dropping
    // wanted() bytes here would lose them.
    if (!taken_) {
        const std::size_t done = std::min(wanted(), have_);
        std::memmove(buffer_.data(), buffer_.data() + done, have_ - done);
        have_ -= done;
    }
    taken_ = false;
    decoded_ = false;
    return check();
}

// header() still describes the frame given away, but payload() then looks into the spare, so views
// of it must be taken before the call.
Bytes FrameAssembler::takeFrame(Bytes spare) {
    const std::size_t done = std::min(wanted(), have_), past = have_ - done;
    if (spare.size() < std::max(kReadWindow, past)) spare.resize(std::max(kReadWindow, past));
    std::memcpy(spare.data(), buffer_.data() + done, past);
    std::swap(buffer_, spare);
    have_ = past;
    taken_ = true;
    return spare;
}

std::span<const std::uint8_t> FrameAssembler::payload() const {
    return std::span<const std::uint8_t>(buffer_).subspan(headSize(), header_.length);
}

FrameAssembler::State FrameAssembler::bad(Fault why) {
    fault_ = why;
    return State::bad;
}

void FrameAssembler::reset() {
    // A buffer moved away is made again.
    if (buffer_.size() < kReadWindow) buffer_.resize(kReadWindow);
    have_ = 0;
    taken_ = false;
    decoded_ = false;
    hunting_ = hunts_;
    fault_ = Fault::none;
}

FrameAssembler::State FrameAssembler::resync() {
    // Dropping one byte is enough to keep hunt() from stopping at the same magic again; an empty
    // buffer drops none.
    const std::size_t skip = std::min<std::size_t>(1, have_);
    std::memmove(buffer_.data(), buffer_.data() + skip, have_ - skip);
    have_ -= skip;
    taken_ = false;
    decoded_ = false;
    hunting_ = true;
    fault_ = Fault::none;
    return check();
}

}  // namespace zelwire
