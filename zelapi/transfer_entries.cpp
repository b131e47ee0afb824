// Files between the host and the target: an open target file copied to a
// host file and back, in chunks near the frame's bound.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <limits>
#include <vector>

#include "zelapi/entries.h"
#include "zelapi/exchange.h"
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

// Writes a transfer's chunks to the host file on one thread of its own
// while the link brings the next, in the file's order, from a few buffers
// that go round; the first failed write stops the writing.
class ChunkWriter {
public:
    ChunkWriter(HostFileOut &out, std::size_t chunkBytes) : out_(out) {
        for (auto &buffer : buffers_) {
            buffer.resize(chunkBytes);
            free_.push_back(&buffer);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ChunkWriter() { finish(); }
    ChunkWriter(const ChunkWriter &) = delete;
    ChunkWriter &operator=(const ChunkWriter &) = delete;

    // A buffer to fill, once one is free; nullptr once a write failed.
    std::uint8_t *take() {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
        if (failed_) return nullptr;
        filling_ = free_.front();
        free_.pop_front();
        return filling_->data();
    }
    // The buffer taken, holding `n` bytes, to be written after those before.
    void put(std::size_t n) {
        std::lock_guard lock(m_);
        queue_.push_back({filling_, n});
        changed_.notify_all();
    }
    // Waits for the writes queued: true when every one succeeded.
    bool finish() {
        {
            std::lock_guard lock(m_);
            ending_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        return !failed_;
    }

private:
    struct Queued {
        std::vector<std::uint8_t> *buffer;
        std::size_t n;
    };
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            if (queue_.empty() || failed_) return;
            const Queued next = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const bool ok = out_.write(next.buffer->data(), next.n);
            lock.lock();
            failed_ = failed_ || !ok;
            free_.push_back(next.buffer);
            changed_.notify_all();
        }
    }

    HostFileOut &out_;
    std::array<std::vector<std::uint8_t>, zelwire::kChunksInFlight> buffers_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t> *> free_;
    std::deque<Queued> queue_;
    std::vector<std::uint8_t> *filling_ = nullptr;
    bool ending_ = false, failed_ = false;
    std::thread thread_;
};

}  // namespace

// The host file is made whole or not at all (HostFileOut): a failed transfer,
// a lost link included, leaves nothing behind. The target reads the next
// chunks while the host takes one in and its writer thread writes the
// chunks before it, so that the link, the target's disk and the host's work
// at once; a transfer that ends early waits for the writes under way before
// the file goes.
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
        ChunkWriter writer(out, std::min<std::size_t>(chunkSize(target), std::size_t(size)));
        const std::int64_t got = readChunksInto(target, handle, 0, std::size_t(size),
                                                [&](std::span<const std::uint8_t> bytes, std::size_t) {
                                                    std::uint8_t *into = writer.take();
                                                    if (into == nullptr) return false;
                                                    std::memcpy(into, bytes.data(), bytes.size());
                                                    writer.put(bytes.size());
                                                    return true;
                                                });
        const bool written = writer.finish();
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
    // Each chunk is read from the host file straight into its request, and
    // the next ones go while the target writes one.
    onTarget(port, [&](Target &target) {
        const std::size_t chunk = std::min<std::size_t>(chunkSize(target), std::size_t(size) + 1);
        Pipeline writes(target, zelwire::msg::fsWrite::kind);
        for (;;) {
            zelwire::Writer request;
            request.i32(handle);
            std::uint8_t *at = request.beginArray(static_cast<std::uint32_t>(chunk), 1);
            const std::ptrdiff_t n = in.read(reinterpret_cast<char *>(at), chunk);
            if (n < 0) return failFs(FsError::hostRead, name);
            request.endArray(static_cast<std::uint32_t>(n));
            if (n == 0) break;
            if (writes.due() == chunksInFlight(target) && !writes.receive()) return;
            if (!writes.send(request)) return;
        }
        while (writes.due() > 0)
            if (!writes.receive()) return;
    });
}

}  // namespace zelapi::entries
