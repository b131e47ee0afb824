// Writes what the link fills on a thread of its own, in the order it was put,
// while the link fills the next: the link takes a spare holder (a reply's
// buffer, a pipe), fills it and puts it; the thread writes it and gives the
// holder back. The first failed write stops the writing: spare() says so
// from then on, and what is still queued is left unwritten.
#ifndef ZEL_ZELAPI_WRITE_BEHIND_H
#define ZEL_ZELAPI_WRITE_BEHIND_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace zelapi {

// `Filled` is what is put: its holder (member `holder`) and what it holds.
template <class Holder, class Filled>
class WriteBehind {
public:
    using Write = std::function<bool(Filled &)>;  // on the thread; false: the write failed

    WriteBehind(std::deque<Holder> spares, Write write)
        : free_(std::move(spares)), write_(std::move(write)), thread_([this] { run(); }) {}
    ~WriteBehind() { finish(); }
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // A holder to fill, once one is free; false once a write failed.
    bool spare(Holder &holder) {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
        if (failed_) return false;
        holder = std::move(free_.front());
        free_.pop_front();
        return true;
    }
    // To be written after what was put before.
    void put(Filled filled) {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(filled));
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
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            if (queue_.empty() || failed_) return;
            Filled next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            const bool ok = write_(next);
            lock.lock();
            failed_ = failed_ || !ok;
            free_.push_back(std::move(next.holder));
            changed_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Holder> free_;
    std::deque<Filled> queue_;
    bool ending_ = false, failed_ = false;
    Write write_;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace zelapi

#endif
