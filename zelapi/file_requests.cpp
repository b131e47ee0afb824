/*
 * Moves file contents to and from a target in chunks sized to its link, and checks text arguments
 * before a request carries them. Reads keep several requests outstanding through a Pipeline and
 * hand each reply's bytes to a callback in file order; writes wait for each chunk's answer before
 * sending the next. Both stop at the first failure.
 */
#include "zelapi/file_requests.h"

#include <algorithm>
#include <cstring>

#include "zelapi/exchange.h"

namespace zelapi {

using zelwire::FsError;
namespace msg = zelwire::msg;

void failFs(FsError code, std::string_view detail) { fail(static_cast<int>(code), detail); }

// The limit counts bytes without the terminator, so a text of exactly kMaxText passes. On false
// the last error is already set and the caller just returns.
bool targetText(const char *text, std::string_view what) {
    if (text == nullptr) {
        failFs(FsError::badName, "no " + std::string(what));
        return false;
    }
    if (std::strlen(text) > zelwire::kMaxText) {
        failFs(FsError::pathTooLong, std::string(what) + " of " + std::to_string(std::strlen(text)) + " bytes");
        return false;
    }
    return true;
}

std::size_t chunkSize(const Target &target) {
    constexpr std::size_t kSmallest = 1024;
    // A chunk a line's noise seldom hits: at a bit error rate of 1e-5 one
    // in four is sent again (a second's worth at 115200 baud: three in five).
    constexpr std::size_t kLargestOnSerial = 4096;
    if (target.endpoint.kind != Endpoint::Kind::serial) return zelwire::kMaxFileChunk;
    // 10 bits a byte on the line.
    const std::size_t perSecond = target.endpoint.baudRate / 10;
    // 9600 baud gives 960 bytes a second, raised to 1024; 115200 gives 11520, cut to 4096.
    return std::clamp<std::size_t>(perSecond, kSmallest, kLargestOnSerial);
}

std::size_t chunksInFlight(const Target &target) {
    return target.endpoint.kind == Endpoint::Kind::serial ? 1 : zelwire::kChunksInFlight;
}

// Gives the bytes read, fewer than `count` when the file ends early, or -1 on failure, when `take`
// may already have had earlier chunks. A `count` of 0 sends nothing. `offset + count` must fit 32
// bits, as each request's offset is computed in that width.
std::int64_t readChunksInto(Target &target, std::int32_t handle, std::int32_t offset, std::size_t count,
                            const TakeChunk &take) {
    const std::size_t chunk = chunkSize(target);
    Pipeline reads(target, msg::fsRead::kind);
    std::size_t asked = 0, done = 0;
    std::vector<std::size_t> wants;
    while (done < count) {
        // Fills the window first; after that, each reply read makes room for one more request.
        while (asked < count && reads.due() < chunksInFlight(target)) {
            const std::size_t want = std::min(chunk, count - asked);
            zelwire::Writer request;
            encode(request, msg::fsRead::Request{handle, offset + static_cast<std::int32_t>(asked), static_cast<std::int32_t>(want)});
            if (!reads.send(request)) return -1;
            wants.push_back(want);
            asked += want;
        }
        // The size asked for by the oldest request still due: with three sent and two due,
        // wants[1].
        const std::size_t want = wants[wants.size() - reads.due()];
        if (!reads.receive()) return -1;
        msg::fsRead::Reply reply;
        if (!decode(reads.in(), reply)) {
            reads.refuse("a malformed reply to fsRead");
            return -1;
        }
        const std::span<const std::uint8_t> bytes = reply.data;
        // Without this check a longer reply would run past the caller's area when copied.
        if (bytes.size() > want) {
            reads.refuse("fsRead gave " + std::to_string(bytes.size()) + " bytes for " + std::to_string(want));
            return -1;
        }
        if (!bytes.empty() && !take(bytes, done, reads)) return -1;
        done += bytes.size();
        if (bytes.size() < want) break;  // the file's end; the reads past it are dropped
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t readChunks(Target &target, std::int32_t handle, std::int32_t offset, std::size_t count,
                        std::uint8_t *into) {
    return readChunksInto(target, handle, offset, count, [into](std::span<const std::uint8_t> bytes, std::size_t at, Pipeline &) {
        std::memcpy(into + at, bytes.data(), bytes.size());
        return true;
    });
}

// The request carries no offset, so chunks must go in order. A failure midway leaves the earlier
// chunks written.
bool writeChunks(Target &target, std::int32_t handle, const std::uint8_t *data, std::size_t count) {
    const std::size_t chunk = chunkSize(target);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(chunk, count - done);
        if (!ask<msg::fsWrite>(target, {handle, {data + done, n}})) return false;
        done += n;
    }
    return true;
}

}  // namespace zelapi
