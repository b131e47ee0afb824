// Parameter changes from the I/O thread to the loop.
//
// Writer: the I/O thread. It holds the host's values (shadow) and changes them
// only between beginEdit() and endEdit(), marking each parameter it changed.
// Reader: the loop, at the top of each step: take() copies the marked
// parameters from shadow into the values it computes with (live).
// What may tear: nothing. A state word is a try-lock: the writer edits only
// from idle or pending (which it turns into editing), the loop copies only
// from pending (which it turns into taking) and otherwise steps on with live
// as it is. So an edit reaches the loop whole, between two steps, or not yet;
// the loop never waits, and the writer waits (yielding) for at most the copy
// of one change. The loop side allocates nothing: the list of marked
// parameters is sized for all of them at construction.
#ifndef ZEL_TARGET_LOOP_PARAM_HANDOVER_H
#define ZEL_TARGET_LOOP_PARAM_HANDOVER_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "zeltarget/core/model.h"

namespace zeltarget {

class ParamHandover {
public:
    ParamHandover(std::span<const ParamSlot> slots, const std::vector<double> &values)
        : slots_(slots), live_(values), shadow_(values), marked_(slots.size()), isMarked_(slots.size(), 0) {}
    ParamHandover(const ParamHandover &) = delete;
    ParamHandover &operator=(const ParamHandover &) = delete;

    // ---- the I/O thread
    void beginEdit() {
        for (;;) {
            std::uint32_t s = state_.load(std::memory_order_acquire);
            if ((s == kIdle || s == kPending) && state_.compare_exchange_weak(s, kEditing, std::memory_order_acquire))
                return;
            std::this_thread::yield();
        }
    }
    std::span<double> shadow() { return shadow_; }  // between beginEdit and endEdit
    std::span<const double> values() const { return shadow_; }
    void mark(std::uint32_t param) {
        if (!isMarked_[param]) {
            isMarked_[param] = 1;
            marked_[markedCount_++] = param;
        }
    }
    void endEdit() { state_.store(markedCount_ ? kPending : kIdle, std::memory_order_release); }

    // ---- the loop (or the I/O thread while no loop runs)
    // The values the steps compute with; they change only in take(), which
    // tells whether it changed any.
    double *live() { return live_.data(); }
    bool take() noexcept {
        std::uint32_t s = kPending;
        if (state_.load(std::memory_order_relaxed) != kPending ||
            !state_.compare_exchange_strong(s, kTaking, std::memory_order_acquire))
            return false;
        for (std::uint32_t i = 0; i < markedCount_; ++i) {
            const ParamSlot &slot = slots_[marked_[i]];
            std::copy_n(shadow_.begin() + slot.at, slot.dims.size(), live_.begin() + slot.at);
            isMarked_[marked_[i]] = 0;
        }
        markedCount_ = 0;
        state_.store(kIdle, std::memory_order_release);
        return true;
    }

private:
    enum : std::uint32_t { kIdle, kPending, kTaking, kEditing };

    std::span<const ParamSlot> slots_;
    std::vector<double> live_;
    std::vector<double> shadow_;
    std::vector<std::uint32_t> marked_;
    std::vector<std::uint8_t> isMarked_;
    std::uint32_t markedCount_ = 0;
    std::atomic<std::uint32_t> state_{kIdle};
};

}  // namespace zeltarget

#endif
