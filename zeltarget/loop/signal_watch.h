// The signals the I/O thread reads from the loop's steps, so that the loop
// hands over only those, not all of them each step.
//
// Writer: the I/O thread (watch(), reset()). Reader: the loop (gather()).
// The list only grows during a run: the I/O thread writes new entries past
// the published count, then publishes the new count; the loop reads only the
// entries below a count it has loaded. So no entry the loop may read is ever
// written while it runs, and neither side waits. reset() only while no loop
// runs. Nothing allocates after construction: the list has room for every
// signal once. The loop's signals are in its plan's order: the list holds
// each watched signal's place there.
#ifndef ZEL_TARGET_LOOP_SIGNAL_WATCH_H
#define ZEL_TARGET_LOOP_SIGNAL_WATCH_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace zeltarget {

class SignalWatch {
public:
    static constexpr std::uint32_t kUnwatched = UINT32_MAX;

    // places[i]: where the loop keeps signal i.
    explicit SignalWatch(std::span<const std::uint32_t> places)
        : places_(places), list_(places.size(), 0), positionOf_(places.size(), kUnwatched) {}
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

    // ---- the I/O thread
    // Adds the signals not yet watched; gives how many leading places of the
    // list a step must have gathered to hold all of `signals`.
    std::uint32_t watch(std::span<const std::int32_t> signals) {
        std::uint32_t count = count_.load(std::memory_order_relaxed), needed = 0;
        const std::uint32_t before = count;
        for (const std::int32_t s : signals) {
            std::uint32_t &at = positionOf_[std::size_t(s)];
            if (at == kUnwatched) {
                at = count;
                list_[count++] = places_[std::size_t(s)];
            }
            needed = std::max(needed, at + 1);
        }
        if (count != before) count_.store(count, std::memory_order_release);
        return needed;
    }
    // Where a watched signal sits in a step's gathered values.
    std::uint32_t position(std::int32_t signal) const { return positionOf_[std::size_t(signal)]; }
    // None watched; only while no loop runs.
    void reset() {
        std::fill(positionOf_.begin(), positionOf_.end(), kUnwatched);
        count_.store(0, std::memory_order_relaxed);
    }

    // ---- the loop
    // Copies the watched signals, in the list's order, to `out`; gives how many.
    std::uint32_t gather(const double *signals, double *out) const noexcept {
        const std::uint32_t n = count_.load(std::memory_order_acquire);
        for (std::uint32_t i = 0; i < n; ++i) out[i] = signals[list_[i]];
        return n;
    }
    // Whether the list holds more than `n` signals.
    bool beyond(std::uint32_t n) const noexcept { return count_.load(std::memory_order_relaxed) > n; }

private:
    std::span<const std::uint32_t> places_;
    std::vector<std::uint32_t> list_;
    std::vector<std::uint32_t> positionOf_;  // the I/O thread's alone
    std::atomic<std::uint32_t> count_{0};
};

}  // namespace zeltarget

#endif
