#include "zeltarget/loop/log_ring.h"

#include <algorithm>

namespace zeltarget {

LogRing::LogRing(std::uint32_t capacity, std::uint32_t width)
    : capacity_(capacity), width_(width), data_(std::size_t(capacity) * width) {}

void LogRing::push(const double *row) {
    const std::uint64_t n = written_.load(std::memory_order_relaxed);
    // A reader that sees any value of this row also sees that its writing
    // began, and so knows the sample it replaces may be gone.
    started_.store(n + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::atomic<double> *at = data_.data() + (n % capacity_) * width_;
    for (std::uint32_t i = 0; i < width_; ++i) at[i].store(row[i], std::memory_order_relaxed);
    written_.store(n + 1, std::memory_order_release);
}

std::uint64_t LogRing::held() const {
    return std::min<std::uint64_t>(written_.load(std::memory_order_acquire), capacity_);
}

std::uint64_t LogRing::wraps() const {
    const std::uint64_t n = written_.load(std::memory_order_acquire);
    return n == 0 ? 0 : (n - 1) / capacity_;
}

LogRing::Read LogRing::read(std::uint32_t column, std::int32_t first, std::int32_t count,
                            std::int32_t decimation, std::vector<double> &out) const {
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::uint64_t before = written_.load(std::memory_order_acquire);
        const std::uint64_t held = std::min<std::uint64_t>(before, capacity_);
        if (first < 0 || count < 0 || decimation < 1) return Read::range;
        if (count == 0) {
            if (std::uint64_t(first) > held) return Read::range;
            out.clear();
            return Read::ok;
        }
        const std::uint64_t last = std::uint64_t(first) + std::uint64_t(count - 1) * std::uint64_t(decimation);
        if (last >= held) return Read::range;
        const std::uint64_t oldest = before - held + std::uint64_t(first);
        out.resize(std::size_t(count));
        for (std::int32_t j = 0; j < count; ++j) {
            const std::uint64_t n = oldest + std::uint64_t(j) * std::uint64_t(decimation);
            out[std::size_t(j)] = data_[(n % capacity_) * width_ + column].load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        // Writing sample m replaces sample m - capacity; the oldest sample
        // read is intact while no sample beyond oldest + capacity - 1 began.
        if (oldest + capacity_ >= started_.load(std::memory_order_relaxed)) return Read::ok;
    }
    return Read::busy;
}

}  // namespace zeltarget
