// Files between the host and the target: an open target file copied to a
// host file and back, in chunks near the frame's bound.
#include <algorithm>
#include <deque>
#include <limits>
#include <span>
#include <vector>

#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/file_requests.h"
#include "zelapi/host_file.h"
#include "zelapi/pipe_fetch.h"
#include "zelapi/write_behind.h"

namespace zelapi::entries {
namespace {

using zelwire::FsError;

bool hostName(const char *name, FsError code) {
    if (name == nullptr || *name == '\0') {
        failFs(code, "no host file name");
        return false;
    }
    return true;
}

// A transfer's chunks written to the host file behind the link, from the
// replies' own buffers, which go round: the link reads the next replies into
// one that is written out.
struct Chunk {
    zelwire::Bytes holder;  // the reply's buffer
    std::span<const std::uint8_t> bytes;
};
using ChunkWriter = WriteBehind<zelwire::Bytes, Chunk>;

// The chunks read into the replies' buffers, which the writer writes out.
std::int64_t fetchThroughBuffers(Target &target, std::int32_t handle, std::size_t count, HostFileOut &out, bool &written) {
    ChunkWriter writer(std::deque<zelwire::Bytes>(zelwire::kChunksInFlight),
                       [&](Chunk &chunk) { return out.write(chunk.bytes.data(), chunk.bytes.size()); });
    const std::int64_t got = readChunksInto(target, handle, 0, count,
                                            [&](std::span<const std::uint8_t> bytes, std::size_t, Pipeline &reads) {
                                                zelwire::Bytes spare;
                                                if (!writer.spare(spare)) return false;
                                                writer.put({reads.takeReply(std::move(spare)), bytes});
                                                return true;
                                            });
    written = writer.finish();
    return got;
}

}  // namespace

// The host file is made whole or not at all (HostFileOut): a failed transfer,
// a lost link included, leaves nothing behind. The target reads the next
// chunks while the host takes one in and its writer thread writes the
// chunks before it, from the very buffers the replies were read into, so
// that the link, the target's disk and the host's work at once; a transfer
// that ends early waits for the writes under way before the file goes.
void ZelFTPGet(int port, int handle, int size, const char *name) {
    if (size < 0) {
        failFs(FsError::badRange, "size " + std::to_string(size));
        return;
    }
    if (!hostName(name, FsError::hostWrite)) return;
    onTarget(port, [&](Target &target) {
        HostFileOut out(name);
        const auto hostWriteFailed = [&] { failFs(FsError::hostWrite, std::string(name) + ": " + out.reason()); };
        if (!out.opened()) return hostWriteFailed();
        if (size == 0) {
            if (!out.commit()) hostWriteFailed();
            return;
        }
        bool written = true;
        const std::int64_t got = target.transport.movesFileBytes()
                                     ? fetchThroughPipe(target, handle, std::size_t(size), out, written)
                                     : fetchThroughBuffers(target, handle, std::size_t(size), out, written);
        if (!written) return hostWriteFailed();
        if (got < 0) return;
        if (got < size) return failFs(FsError::shortFile, std::to_string(got) + " of " + std::to_string(size) + " bytes");
        if (!out.commit()) hostWriteFailed();
    });
}

// A FIFO or device is refused before it is read, so the copy never waits on it.
void ZelFTPPut(int port, int handle, const char *name) {
    if (!hostName(name, FsError::hostRead)) return;
    HostFile in(name);
    std::uint64_t size = 0;
    const FileRead kind = in.opened() == FileRead::ok ? in.inspect(size) : in.opened();
    if (kind == FileRead::notRegular) return failFs(FsError::notRegular, name);
    if (kind != FileRead::ok) return failFs(FsError::hostRead, name);
    if (size > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return failFs(FsError::tooLarge, name);
    // On a connection whose system sends from a file, each chunk goes from
    // the host file's pages after its request's fields, never read into the
    // library's memory; elsewhere it is read straight into its request. The
    // next ones go while the target writes one.
    onTarget(port, [&](Target &target) {
        const std::size_t chunk = std::min<std::size_t>(chunkSize(target), std::size_t(size) + 1);
        const bool fromFile = target.transport.movesFileBytes();
        Pipeline writes(target, zelwire::msg::fsWrite::kind);
        for (std::uint64_t sent = 0;;) {
            zelwire::Writer request;
            request.i32(handle);
            std::size_t n = 0;
            if (fromFile) {
                // The size it had when it was opened: a file that shrinks
                // after that ends the transfer.
                n = std::min<std::size_t>(chunk, std::size_t(size - sent));
                request.u32(static_cast<std::uint32_t>(n));
            } else {
                std::uint8_t *at = request.beginArray(static_cast<std::uint32_t>(chunk), 1);
                const std::ptrdiff_t got = in.read(reinterpret_cast<char *>(at), chunk);
                if (got < 0) return failFs(FsError::hostRead, name);
                request.endArray(static_cast<std::uint32_t>(got));
                n = std::size_t(got);
            }
            if (n == 0) break;
            if (writes.due() == chunksInFlight(target) && !writes.receive()) return;
            std::string fileFault;
            if (fromFile ? !writes.sendWithFile(request, in.handle(), std::int64_t(sent), n, fileFault) : !writes.send(request)) {
                if (!fileFault.empty()) failFs(FsError::hostRead, std::string(name) + ": " + fileFault);
                return;
            }
            sent += n;
        }
        while (writes.due() > 0)
            if (!writes.receive()) return;
    });
}

}  // namespace zelapi::entries
