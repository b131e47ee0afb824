#include "zeltarget/core/scopes/bank.h"

namespace zeltarget::scopes {

std::uint64_t ScopeBank::put(std::size_t slot, Run *run) {
    slots_[slot].store(run, std::memory_order_seq_cst);
    return stepsEnded_.load(std::memory_order_seq_cst);
}

// A scope triggered by another must see that scope's trigger of the same
// step, so a run waits for its trigger scope's run to be served first. Each
// round serves every run whose trigger scope is done; a round that serves
// none (scopes that trigger each other) serves the rest as they come.
void ScopeBank::onStep(const StepView &step) noexcept {
    std::array<Run *, kSlots> runs{};
    for (std::size_t i = 0; i < kSlots; ++i) runs[i] = slots_[i].load(std::memory_order_seq_cst);
    // The slot of each run's trigger scope, when that scope has a run.
    constexpr std::size_t kNone = kSlots;
    std::array<std::size_t, kSlots> by{};
    std::array<bool, kSlots> done{};
    std::size_t left = 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
        by[i] = kNone;
        if (!runs[i]) continue;
        ++left;
        const RunSettings &s = runs[i]->settings();
        if (s.mode != zelwire::TriggerMode::scope) continue;
        for (std::size_t j = 0; j < kSlots; ++j)
            if (j != i && runs[j] && runs[j]->settings().scope == s.triggerScope) by[i] = j;
    }
    const auto serve = [&](std::size_t i) {
        runs[i]->step(step, sampleTime_, by[i] == kNone ? nullptr : runs[by[i]]);
        done[i] = true;
        --left;
    };
    while (left > 0) {
        const std::size_t before = left;
        for (std::size_t i = 0; i < kSlots; ++i)
            if (runs[i] && !done[i] && (by[i] == kNone || done[by[i]])) serve(i);
        if (left == before)
            for (std::size_t i = 0; i < kSlots; ++i)
                if (runs[i] && !done[i]) serve(i);
    }
    stepsEnded_.fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace zeltarget::scopes
