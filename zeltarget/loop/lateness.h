// How late the real-time loop begins its steps after their deadlines: a
// histogram of whole microseconds (as the system's latency tools count
// them), with the count, the sum, the greatest value and the deadlines
// skipped after late steps (clock.h). A step that begins without a wake-up
// (its deadline had passed when the step before it ended) is late because of
// that step, not of the system's wake-up: it is counted apart, as caught up,
// and kept out of the histogram, so that the percentiles compare with a
// latency tool's.
// Writer: the loop, its one writer, with plain relaxed stores (no lock, no
// atomic read-modify-write). Reader: the I/O thread, at any time. What may
// tear: no counter, each is one atomic word; a summary read while the loop
// runs is a step or so behind and may mix two neighbouring steps' counters.
#ifndef ZEL_TARGET_LOOP_LATENESS_H
#define ZEL_TARGET_LOOP_LATENESS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zeltarget {

class Lateness {
public:
    // Bins of 1 us from 0 to kBins - 1; later wake-ups share the last one.
    static constexpr std::size_t kBins = 2000;

    // In microseconds; the percentiles are bins: the least b such that at
    // least that share of the steps began less than b + 1 us late.
    struct Summary {
        std::uint64_t steps = 0;
        double mean = 0.0, p50 = 0.0, p99 = 0.0, p999 = 0.0, max = 0.0;
        std::uint64_t skipped = 0;   // deadlines no step ran for
        std::uint64_t caughtUp = 0;  // steps begun without a wake-up; in `steps`, not in the rest
    };

    // Only while no loop runs.
    void clear() noexcept;
    // The loop: one step that began `ns` nanoseconds after its deadline, the
    // later deadlines skipped because of it, and whether it began from a
    // wake-up (the run's first step counts as one: it begins at its deadline).
    void add(std::int64_t ns, std::uint64_t skipped = 0, bool wokeUp = true) noexcept;
    Summary summary() const noexcept;

private:
    static void bump(std::atomic<std::uint64_t> &counter, std::uint64_t by) noexcept {
        counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
    }

    std::array<std::atomic<std::uint64_t>, kBins> bins_{};
    std::atomic<std::uint64_t> steps_{0}, sumNs_{0}, maxNs_{0}, skipped_{0}, caughtUp_{0};
};

}  // namespace zeltarget

#endif
