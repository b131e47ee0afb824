/*
 * Keeps the chain of call frames: constructing one makes it current, and destroying it makes its
 * caller current again, then reclaims what it still owns. Outputs must therefore be passed before
 * the frame ends. The allocation counts walk the same chain.
 */
#include "host/runtime/frames.h"

#include "host/runtime/memory.h"
#include "host/runtime/value.h"

namespace hostrt::detail {

CallFrame::CallFrame() {
    Runtime &rt = runtime();
    frame_.caller = rt.current;
    rt.current = &frame_;
}

CallFrame::~CallFrame() {
    Runtime &rt = runtime();
    rt.current = frame_.caller;
    while (!frame_.values.empty()) release(frame_.values.first());
    while (!frame_.blocks.empty()) freeBlock(frame_.blocks.first());
    // No function of the table runs any more.
    if (rt.current == &rt.program && !rt.retired.empty()) {
        // Moved to a local first, so that a function's destructor that reaches the runtime finds
        // rt.retired already emptied.
        const auto retired = std::move(rt.retired);
        rt.retired.clear();
    }
}

void CallFrame::passOutputs(kxArray **slots, std::size_t count, std::string_view callee) {
    // All slots are checked before the first is moved, so a bad output throws with nothing handed
    // over.
    for (std::size_t i = 0; i < count; ++i) {
        if (slots[i] != nullptr && !isLive(slots[i]))
            throw HostError("Output " + std::to_string(i + 1) + " of '" + std::string(callee) + "' is not a value\n");
    }
    Frame &caller = *frame_.caller;
    for (std::size_t i = 0; i < count; ++i) {
        if (slots[i] == nullptr) continue;
        // With one value in slots 0 and 1, slot 0 moves it to the caller; slot 1 then finds it
        // outside this frame and gets a duplicate.
        if (slots[i]->frame == &frame_) moveTo(slots[i], caller);
        else slots[i] = duplicate(*slots[i], caller);
    }
}

}  // namespace hostrt::detail

namespace hostrt {

Allocation allocation() {
    const detail::Runtime &rt = detail::runtime();
    Allocation counts;
    for (const detail::Frame *frame = rt.current; frame != nullptr; frame = frame->caller) {
        counts.values += frame->values.size();
        counts.blocks += frame->blocks.size();
    }
    counts.persistentBlocks = rt.persistentBlocks.size();
    return counts;
}

namespace testing {

void failAllocation(std::size_t k) {
    detail::AllocationFault &fault = detail::runtime().allocationFault;
    fault.planned = k;
    fault.failed = Failed::nothing;
}

Failed failedAllocation() { return detail::runtime().allocationFault.failed; }

}  // namespace testing
}  // namespace hostrt
