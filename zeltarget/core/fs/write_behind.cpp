/*
 * Carries out file writes and removals on one thread, in queue order. write() reserves one of
 * kQueued places, fills a job outside the lock and queues it; run() takes jobs one at a time,
 * releases the lock while done() works, then returns the place and the buffer. One mutex guards
 * the shared state, and one condition variable serves those waiting for work, for room and for the
 * queue to drain.
 */
#include "zeltarget/core/fs/write_behind.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeltarget::fs {

// Goes on after a short write: if 60 of 100 bytes were taken, the next call writes 40 at `at` +
// 60. An append write ignores `at`.
int writeChunkNow(int fd, const std::uint8_t *bytes, std::size_t n, off_t at, bool append) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t wrote = append ? ::write(fd, bytes + done, n - done)
                                     : ::pwrite(fd, bytes + done, n - done, at + off_t(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        done += std::size_t(wrote);
    }
    return 0;
}

WriteBehind::WriteBehind(WriteChunk writeChunk) : write_(writeChunk) {
    thread_ = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard lock(m_);
        // Set under the mutex, so the thread cannot miss it between testing its condition and
        // going to sleep.
        ending_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

void WriteBehind::write(int fd, std::span<const std::uint8_t> bytes, off_t at, bool append,
                        const std::shared_ptr<WriteOutcome> &outcome, zelwire::FrameAssembler *frame) {
    Job job;
    zelwire::Bytes spare;
    {
        std::unique_lock lock(m_);
        // Only writes count towards the limit, so remove() never waits here. The place is taken
        // before the lock is released, which keeps the bound while the buffer is being filled.
        changed_.wait(lock, [&] { return writes_ < kQueued; });
        ++writes_;
        if (!spare_.empty()) {
            spare = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Buffers go round between the frame reader and the writes, and are
    // never zeroed first: a frame or a chunk fills them.
    if (frame != nullptr) {
        job.buffer = frame->takeFrame(std::move(spare));
        // `bytes` must lie inside the frame just taken: the view stays as it is while the job
        // takes over the buffer beneath it.
        job.bytes = bytes;
    } else {
        spare.resize(bytes.size());
        std::memcpy(spare.data(), bytes.data(), bytes.size());
        job.buffer = std::move(spare);
        job.bytes = job.buffer;
    }
    job.fd = fd;
    job.at = at;
    job.append = append;
    job.outcome = outcome;
    std::lock_guard lock(m_);
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

void WriteBehind::remove(UniqueFd dir, std::string name) {
    Job job;
    job.dir = std::move(dir);
    job.name = std::move(name);
    std::lock_guard lock(m_);
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

void WriteBehind::drain() {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void WriteBehind::done(Job &job) {
    // A set `dir` is what marks a job as a removal; such a job has no outcome to consult.
    if (job.dir) {
        ::unlinkat(job.dir.get(), job.name.c_str(), 0);
        return;
    }
    // After a failed write, the file's later chunks would leave a gap.
    if (job.outcome->error.load() != 0) return;
    // The check above lets no later write of this outcome run after a failure, so the first errno
    // is the one kept.
    if (const int error = write_(job.fd, job.bytes.data(), job.bytes.size(), job.at, job.append); error != 0)
        job.outcome->error.store(error);
}

void WriteBehind::run() {
    std::unique_lock lock(m_);
    for (;;) {
        changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
        // An empty queue after the wait means the end was asked for; until then, jobs left over
        // are still done.
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // While the job runs it is no longer in the queue, so without this flag drain() would
        // return too early.
        busy_ = true;
        lock.unlock();
        done(job);
        lock.lock();
        busy_ = false;
        if (!job.dir) {
            --writes_;
            // Keeps at most kQueued buffers for reuse; one beyond that is freed with the job.
            if (spare_.size() < kQueued) spare_.push_back(std::move(job.buffer));
        }
        // Wakes all waiters, since a single wake-up could reach one whose condition still fails.
        changed_.notify_all();
    }
}

}  // namespace zeltarget::fs
