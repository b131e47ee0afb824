#include "zelapi/pipe_fetch.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

#include "zelapi/exchange.h"
#include "zelapi/file_requests.h"

namespace zelapi {
namespace {

namespace msg = zelwire::msg;

// The pipe's room: the more it holds, the fewer times the link and the
// writer wait for each other (the system's usual bound for a user's pipe).
constexpr int kPipeRoom = 1 << 20;
// A reply's fields before its bytes: the status and the bytes' count.
constexpr std::size_t kReplyHead = 8;

// Empties the pipe into the host file on a thread of its own, chunk by
// chunk, in the file's order. After a failed write it reads the rest of what
// comes and drops it, so that the link never waits on a full pipe.
class PipeWriter {
public:
    explicit PipeWriter(HostFileOut &out) : out_(out) {
        if (::pipe2(ends_, O_CLOEXEC) != 0) {
            reason_ = std::strerror(errno);
            ends_[0] = ends_[1] = -1;
            return;
        }
        ::fcntl(ends_[1], F_SETPIPE_SZ, kPipeRoom);  // a smaller pipe only costs more wake-ups
        thread_ = std::thread([this] { run(); });
    }
    ~PipeWriter() {
        finish();
        if (ends_[0] >= 0) ::close(ends_[0]);
    }
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

    bool made() const { return ends_[1] >= 0; }
    const std::string &reason() const { return reason_; }
    int in() const { return ends_[1]; }
    // `n` more bytes come through the pipe, after those told before.
    void expect(std::size_t n) {
        std::lock_guard lock(m_);
        queue_.push_back(n);
        changed_.notify_all();
    }
    bool failed() {
        std::lock_guard lock(m_);
        return failed_;
    }
    // Closes the pipe's end (a chunk cut short then ends at once) and waits
    // for the writes: true when every one succeeded.
    bool finish() {
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
            ends_[1] = -1;
        }
        {
            std::lock_guard lock(m_);
            ending_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        return !failed_;
    }

private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            if (queue_.empty()) return;
            const std::size_t n = queue_.front();
            queue_.pop_front();
            const bool dropping = failed_;
            lock.unlock();
            std::size_t moved = 0;
            const bool ok = dropping || out_.writeFromPipe(ends_[0], n, moved);
            const bool whole = drop(n - moved);
            lock.lock();
            failed_ = failed_ || !ok;
            if (!whole) return;  // the pipe's end closed: nothing more comes
        }
    }
    // Reads `n` bytes and drops them: false when the pipe's end closed first.
    bool drop(std::size_t n) {
        char scratch[64 * 1024];
        while (n > 0) {
            const ssize_t got = ::read(ends_[0], scratch, std::min(n, sizeof scratch));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    HostFileOut &out_;
    int ends_[2] = {-1, -1};  // read, write
    std::string reason_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<std::size_t> queue_;
    bool ending_ = false, failed_ = false;
    std::thread thread_;
};

struct Due {
    std::unique_ptr<ReplyInto> reply;
    std::size_t want;
};

}  // namespace

std::int64_t fetchThroughPipe(Target &target, std::int32_t handle, std::size_t count, HostFileOut &out, bool &written) {
    written = true;
    PipeWriter writer(out);
    if (!writer.made()) {
        failFs(zelwire::FsError::hostWrite, "no pipe: " + writer.reason());
        return -1;
    }
    const std::size_t chunk = chunkSize(target);
    std::deque<Due> due;
    std::size_t asked = 0, done = 0;
    const auto askAhead = [&] {
        while (asked < count && due.size() < chunksInFlight(target)) {
            const std::size_t want = std::min(chunk, count - asked);
            auto reply = std::make_unique<ReplyInto>(target, msg::fsRead::kind);
            encode(reply->out(), msg::fsRead::Request{handle, static_cast<std::int32_t>(asked), static_cast<std::int32_t>(want)});
            if (!reply->send()) return false;
            due.push_back({std::move(reply), want});
            asked += want;
        }
        return true;
    };
    // Reads one reply's bytes into the pipe: false when it failed or ends the file.
    const auto take = [&](Due &next, bool &failedRequest) {
        failedRequest = true;
        ReplyInto &reply = *next.reply;
        if (!reply.receive(kReplyHead)) return false;
        const std::uint32_t n = reply.in().u32();
        if (!reply.in().ok() || n != reply.rest()) return reply.refuse("a malformed reply to fsRead");
        if (n > next.want)
            return reply.refuse("fsRead gave " + std::to_string(n) + " bytes for " + std::to_string(next.want));
        writer.expect(n);
        if (!reply.finishIntoPipe(writer.in())) return false;
        done += n;
        failedRequest = false;
        return n == next.want;  // fewer: the file's end; the reads past it are dropped
    };
    bool failedRequest = false;
    while (done < count && !writer.failed()) {
        if (!askAhead()) {
            failedRequest = true;
            break;
        }
        Due next = std::move(due.front());
        due.pop_front();
        if (!take(next, failedRequest)) break;
    }
    // The replies still due are read and dropped, so that the link stays in step.
    for (Due &rest : due) {
        if (!target.transport.isOpen()) break;
        if (rest.reply->receive(kReplyHead, false)) rest.reply->drop();
    }
    written = writer.finish();
    if (!written || failedRequest) return -1;
    return static_cast<std::int64_t>(done);
}

}  // namespace zelapi
