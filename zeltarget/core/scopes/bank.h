// The scopes as the real-time loop sees them: one slot per scope, each with
// the run the loop serves, and the loop's hook that takes their samples.
//
// The I/O thread puts a run in a slot (or takes it out) with one atomic store;
// the loop loads every slot at each step. A run taken out may still be in the
// loop's hands until the step under way ends: the loop counts the steps it has
// ended, and a retired run is freed only once that count has moved past the
// value read after its slot was emptied (or while no loop runs). So the loop
// never waits and the I/O thread never frees what the loop reads.
#ifndef ZEL_TARGET_CORE_SCOPES_BANK_H
#define ZEL_TARGET_CORE_SCOPES_BANK_H

#include <array>
#include <atomic>
#include <cstdint>

#include "zeltarget/loop/engine.h"
#include "zeltarget/core/scopes/run.h"

namespace zeltarget::scopes {

class ScopeBank : public StepHook {
public:
    static constexpr std::size_t kSlots = std::size_t(zelwire::kMaxScopes);

    // I/O side. put() gives the value of the step count to wait past before
    // the run that was in the slot may be freed.
    std::uint64_t put(std::size_t slot, Run *run);
    bool mayFree(std::uint64_t mark) const { return stepsEnded_.load(std::memory_order_seq_cst) > mark; }
    // Only while no loop runs: the sample time of the run to come.
    void setSampleTime(double seconds) { sampleTime_ = seconds; }

    void onStep(const StepView &step) noexcept override;

private:
    std::array<std::atomic<Run *>, kSlots> slots_{};
    std::atomic<std::uint64_t> stepsEnded_{0};
    double sampleTime_ = 0.0;
};

}  // namespace zeltarget::scopes

#endif
