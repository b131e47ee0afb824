// Files between the host and the target: an open target file copied to a
// host file and back, in chunks near the frame's bound.
#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <vector>

#include "zelapi/entries.h"
#include "zelapi/file_requests.h"
#include "zelapi/host_file.h"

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

}  // namespace

// The host file is made whole or not at all (HostFileOut): a failed transfer,
// a lost link included, leaves nothing behind. Each chunk is written to the
// host file on a thread of its own while the next one is fetched, so that
// the link and the host's disk work at once; one write is under way at a
// time, in the file's order, and its outcome is taken before the next one
// starts; a transfer that ends early waits for it before the file goes.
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
        const std::size_t chunkBytes = std::min<std::size_t>(chunkSize(target), std::size_t(size));
        // One is fetched into while the other is written out.
        std::array<std::vector<std::uint8_t>, 2> chunks;
        // Ends before the chunks and the file it writes.
        std::future<bool> writing;
        const auto written = [&] { return !writing.valid() || writing.get(); };
        for (std::int32_t done = 0, k = 0; done < size; k ^= 1) {
            std::vector<std::uint8_t> &chunk = chunks[k];
            chunk.resize(chunkBytes);
            const std::size_t want = std::min<std::size_t>(chunkBytes, std::size_t(size - done));
            const std::int64_t got = readChunks(target, handle, done, want, chunk.data());
            if (got < 0) return;
            done += static_cast<std::int32_t>(got);
            if (std::size_t(got) < want)
                return failFs(FsError::shortFile, std::to_string(done) + " of " + std::to_string(size) + " bytes");
            if (!written()) return hostWriteFailed();
            writing = std::async(std::launch::async,
                                 [&out, &chunk, got] { return out.write(chunk.data(), std::size_t(got)); });
        }
        if (!written()) return hostWriteFailed();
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
    onTarget(port, [&](Target &target) {
        std::vector<std::uint8_t> chunk(std::min<std::size_t>(chunkSize(target), std::size_t(size) + 1));
        for (;;) {
            const std::ptrdiff_t n = in.read(reinterpret_cast<char *>(chunk.data()), chunk.size());
            if (n < 0) return failFs(FsError::hostRead, name);
            if (n == 0 || !writeChunks(target, handle, chunk.data(), std::size_t(n))) return;
        }
    });
}

}  // namespace zelapi::entries
