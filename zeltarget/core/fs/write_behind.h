// The hosts' writes into the target's files, done on a thread of their own
// in the order they were taken, so that the I/O thread takes in the next
// chunk while the last one goes to its file; and the removal of a file that
// a new one replaced, whose pages the system frees then, off the I/O path.
//
// A write that fails marks its file's outcome, and the writes queued after
// it for that file are skipped: they would leave a gap. The file system
// reads the outcome at the file's next request.
#ifndef ZEL_TARGET_CORE_FS_WRITE_BEHIND_H
#define ZEL_TARGET_CORE_FS_WRITE_BEHIND_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "proto/frame_assembler.h"
#include "zeltarget/core/fs/confined_root.h"

namespace zeltarget::fs {

// What became of a file's queued writes: 0, or the errno of the first that
// failed.
struct WriteOutcome {
    std::atomic<int> error{0};
};

// The system's write of a chunk at an offset (the file's end for an append
// handle), a test's own that fails where it wants; gives 0 or the errno.
using WriteChunk = int (*)(int fd, const std::uint8_t *bytes, std::size_t n, off_t at, bool append);
int writeChunkNow(int fd, const std::uint8_t *bytes, std::size_t n, off_t at, bool append);

class WriteBehind {
public:
    // Chunks queued at most: the I/O thread waits for room beyond them.
    static constexpr std::size_t kQueued = 4;

    explicit WriteBehind(WriteChunk writeChunk = writeChunkNow);
    ~WriteBehind();  // does what is queued, then ends its thread
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // Queues `bytes`, to be written to `fd` at `at`, once room is free: the
    // buffer of `frame`'s complete frame that holds them, taken with the
    // bytes where they are (the frame reader goes on in a spare buffer), or
    // without a frame, a copy. The descriptor must stay open until drain().
    void write(int fd, std::span<const std::uint8_t> bytes, off_t at, bool append,
               const std::shared_ptr<WriteOutcome> &outcome, zelwire::FrameAssembler *frame = nullptr);
    // Queues the removal of `name` in the directory `dir`.
    void remove(UniqueFd dir, std::string name);
    // Waits until everything queued is done.
    void drain();

private:
    struct Job {
        zelwire::Bytes buffer;  // holds the bytes: a request's frame, or a copy
        std::span<const std::uint8_t> bytes;
        int fd = -1;
        off_t at = 0;
        bool append = false;
        std::shared_ptr<WriteOutcome> outcome;
        UniqueFd dir;  // a removal: the directory and the name
        std::string name;
    };
    void run();
    void done(Job &job);

    const WriteChunk write_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<zelwire::Bytes> spare_;  // buffers of finished writes, to be filled again
    std::size_t writes_ = 0;  // chunk writes queued or under way
    bool busy_ = false;       // the thread is doing a job taken off the queue
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace zeltarget::fs

#endif
