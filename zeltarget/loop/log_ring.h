// The application's log: a bounded ring of samples, each one row of time,
// TET, states and outputs, with the sequence counts of a seqlock.
// Writer: the loop, alone (push()); clear() only while no loop runs.
// Readers: any thread, any number, at any time (read() changes nothing),
// windows indexed from the oldest sample held.
// What may tear: a row the loop overwrites while it is read. Every value is
// one atomic word, and a reader checks after the copy whether the loop began
// to overwrite the oldest sample of its window; then it reads the window
// again, and after a few such tries gives busy instead of a torn window.
#ifndef ZEL_TARGET_LOOP_LOG_RING_H
#define ZEL_TARGET_LOOP_LOG_RING_H

#include <atomic>
#include <cstdint>
#include <vector>

namespace zeltarget {

class LogRing {
public:
    static constexpr std::uint32_t kTime = 0, kTet = 1, kFirstState = 2;

    LogRing(std::uint32_t capacity, std::uint32_t width);

    // While no loop runs.
    void clear() {
        started_.store(0, std::memory_order_relaxed);
        written_.store(0, std::memory_order_relaxed);
    }

    // The loop: one row of width() values.
    void push(const double *row);

    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t width() const { return width_; }
    std::uint64_t held() const;
    std::uint64_t wraps() const;  // times the writer restarted at the ring's beginning

    enum class Read { ok, range, busy };
    // Samples first, first + decimation, ... (count of them) of one column.
    // range: the window reaches past the samples held (or count < 0);
    // busy: the loop kept overwriting the window while it was read.
    Read read(std::uint32_t column, std::int32_t first, std::int32_t count, std::int32_t decimation,
              std::vector<double> &out) const;

private:
    std::uint32_t capacity_;
    std::uint32_t width_;
    std::vector<std::atomic<double>> data_;
    std::atomic<std::uint64_t> started_{0};  // samples whose writing has begun
    std::atomic<std::uint64_t> written_{0};  // samples written whole
};

}  // namespace zeltarget

#endif
