#include "zelapi/pipe_fetch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>

#include "zelapi/exchange.h"
#include "zelapi/file_requests.h"
#include "zelapi/write_behind.h"

namespace zelapi {
namespace {

namespace msg = zelwire::msg;

// Each pipe's room, and how many go round: the link fills one while the
// writer empties those before it into the file, and the two hand over a
// whole pipe at a time, not each page (the room is the system's usual bound
// for a user's pipe).
constexpr int kPipeRoom = 1 << 20;
constexpr std::size_t kPipes = 4;
// A reply's fields before its bytes: the status and the bytes' count.
constexpr std::size_t kReplyHead = 8;

// The pipes the link fills, emptied into the host file behind it, in the
// file's order, each handed back once empty.
class PipeWriter {
public:
    explicit PipeWriter(HostFileOut &out) {
        std::deque<std::size_t> spares;
        for (std::size_t k = 0; k < kPipes; ++k) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                reason_ = std::strerror(errno);
                return;
            }
            ::fcntl(ends[1], F_SETPIPE_SZ, kPipeRoom);  // a smaller pipe only costs more hand-overs
            pipes_[k] = {ends[0], ends[1]};
            spares.push_back(k);
        }
        behind_.emplace(std::move(spares), [this, &out](Filled &filled) {
            std::size_t moved = 0;
            return out.writeFromPipe(pipes_[filled.holder].out, filled.n, moved);
        });
    }
    ~PipeWriter() {
        finish();
        for (const Pipe &pipe : pipes_)
            for (const int end : {pipe.out, pipe.in})
                if (end >= 0) ::close(end);
    }
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

    bool made() const { return behind_.has_value(); }
    const std::string &reason() const { return reason_; }
    // An empty pipe to fill (its writing end), once one is free; false once a write failed.
    bool spare(std::size_t &pipe) { return behind_->spare(pipe); }
    int in(std::size_t pipe) const { return pipes_[pipe].in; }
    // A pipe that holds `n` bytes, to be written after those before.
    void put(std::size_t pipe, std::size_t n) { behind_->put({pipe, n}); }
    // Waits for the writes queued: true when every one succeeded.
    bool finish() { return !behind_ || behind_->finish(); }

private:
    struct Pipe {
        int out = -1, in = -1;  // the ends read and written
    };
    struct Filled {
        std::size_t holder, n;  // the pipe, and the bytes it holds
    };

    std::array<Pipe, kPipes> pipes_{};
    std::string reason_;
    std::optional<WriteBehind<std::size_t, Filled>> behind_;  // last: its thread reads the pipes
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
    // Reads one reply's bytes into the pipes: false when it failed or ends the file.
    const auto take = [&](Due &next, bool &failedRequest) {
        failedRequest = true;
        ReplyInto &reply = *next.reply;
        if (!reply.receive(kReplyHead)) return false;
        const std::uint32_t n = reply.in().u32();
        if (!reply.in().ok() || n != reply.rest()) return reply.refuse("a malformed reply to fsRead");
        if (n > next.want)
            return reply.refuse("fsRead gave " + std::to_string(n) + " bytes for " + std::to_string(next.want));
        // Pipe by pipe, each handed to the writer once full or at the chunk's end.
        while (reply.unread() > 0) {
            std::size_t pipe = 0;
            if (!writer.spare(pipe)) {  // a write failed: the rest is dropped
                failedRequest = !reply.drop();
                return false;
            }
            std::size_t held = 0;
            for (std::size_t got = 1; got > 0 && reply.unread() > 0; held += got)
                if (!reply.intoPipe(writer.in(pipe), reply.unread(), held, got)) {
                    writer.put(pipe, held);
                    return false;
                }
            writer.put(pipe, held);
        }
        done += n;
        failedRequest = false;
        return n == next.want;  // fewer: the file's end; the reads past it are dropped
    };
    bool failedRequest = false;
    while (done < count) {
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
