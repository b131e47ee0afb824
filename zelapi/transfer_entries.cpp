// Files between the host and the target: an open target file copied to a
// host file and back, in chunks near the frame's bound.
#include <algorithm>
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
// a lost link included, leaves nothing behind.
void ZelFTPGet(int port, int handle, int size, const char *name) {
    if (size < 0) {
        failFs(FsError::badRange, "size " + std::to_string(size));
        return;
    }
    if (!hostName(name, FsError::hostWrite)) return;
    onTarget(port, [&](Target &target) {
        HostFileOut out(name);
        if (!out.opened()) return failFs(FsError::hostWrite, std::string(name) + ": " + out.reason());
        std::vector<std::uint8_t> chunk(std::min<std::size_t>(chunkSize(target), std::size_t(size)));
        for (std::int32_t done = 0; done < size;) {
            const std::size_t want = std::min<std::size_t>(chunk.size(), std::size_t(size - done));
            const std::int64_t got = readChunks(target, handle, done, want, chunk.data());
            if (got < 0) return;
            if (!out.write(chunk.data(), std::size_t(got)))
                return failFs(FsError::hostWrite, std::string(name) + ": " + out.reason());
            done += static_cast<std::int32_t>(got);
            if (std::size_t(got) < want)
                return failFs(FsError::shortFile, std::to_string(done) + " of " + std::to_string(size) + " bytes");
        }
        if (!out.commit()) failFs(FsError::hostWrite, std::string(name) + ": " + out.reason());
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
