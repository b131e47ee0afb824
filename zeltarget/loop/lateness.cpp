#include "zeltarget/loop/lateness.h"

#include <algorithm>
#include <cmath>

namespace zeltarget {

void Lateness::clear() noexcept {
    for (auto &bin : bins_) bin.store(0, std::memory_order_relaxed);
    steps_.store(0, std::memory_order_relaxed);
    sumNs_.store(0, std::memory_order_relaxed);
    maxNs_.store(0, std::memory_order_relaxed);
    skipped_.store(0, std::memory_order_relaxed);
    caughtUp_.store(0, std::memory_order_relaxed);
}

void Lateness::add(std::int64_t ns, std::uint64_t skipped, bool wokeUp) noexcept {
    const std::uint64_t late = ns > 0 ? std::uint64_t(ns) : 0;
    if (skipped) bump(skipped_, skipped);
    if (!wokeUp) {
        bump(caughtUp_, 1);
    } else {
        bump(bins_[std::min<std::uint64_t>(late / 1000, kBins - 1)], 1);
        bump(sumNs_, late);
        if (late > maxNs_.load(std::memory_order_relaxed)) maxNs_.store(late, std::memory_order_relaxed);
    }
    // The count last: a reader that sees it sees the bins of those steps.
    steps_.store(steps_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

Lateness::Summary Lateness::summary() const noexcept {
    Summary s;
    s.steps = steps_.load(std::memory_order_acquire);
    if (s.steps == 0) return s;
    s.skipped = skipped_.load(std::memory_order_relaxed);
    s.caughtUp = std::min(caughtUp_.load(std::memory_order_relaxed), s.steps);
    const std::uint64_t woke = s.steps - s.caughtUp;
    if (woke == 0) return s;
    s.mean = double(sumNs_.load(std::memory_order_relaxed)) / double(woke) / 1000.0;
    s.max = double(maxNs_.load(std::memory_order_relaxed)) / 1000.0;
    const struct {
        double share;
        double *bin;
    } wanted[] = {{0.5, &s.p50}, {0.99, &s.p99}, {0.999, &s.p999}};
    std::uint64_t below = 0;
    std::size_t next = 0;
    for (std::size_t b = 0; b + 1 < kBins && next < std::size(wanted); ++b) {
        below += bins_[b].load(std::memory_order_relaxed);
        while (next < std::size(wanted) && double(below) >= wanted[next].share * double(woke))
            *wanted[next++].bin = double(b);
    }
    // A share that only the last bin, of every later wake-up, reaches (or
    // that the loop's steps after the count was read leave short) is the
    // bin of the greatest lateness: a whole microsecond, never above the max.
    for (; next < std::size(wanted); ++next) *wanted[next].bin = std::floor(s.max);
    return s;
}

}  // namespace zeltarget
