#include "host/runtime/frames.h"

#include "host/runtime/memory.h"
#include "host/runtime/value.h"

namespace hostrt::detail {

CallFrame::CallFrame() { runtime().frames.push_back(&frame_); }

CallFrame::~CallFrame() {
    runtime().frames.pop_back();
    while (!frame_.values.empty()) release(frame_.values.first());
    while (!frame_.blocks.empty()) freeBlock(frame_.blocks.first());
}

void CallFrame::passOutputs(kxArray **slots, std::size_t count, std::string_view callee) {
    for (std::size_t i = 0; i < count; ++i) {
        if (slots[i] != nullptr && !isLive(slots[i]))
            throw HostError("Output " + std::to_string(i + 1) + " of '" + std::string(callee) + "' is not a value\n");
    }
    Runtime &rt = runtime();
    Frame &caller = rt.frames.size() >= 2 ? *rt.frames[rt.frames.size() - 2] : rt.program;
    for (std::size_t i = 0; i < count; ++i) {
        if (slots[i] == nullptr) continue;
        if (slots[i]->frame == &frame_) moveTo(slots[i], caller);
        else slots[i] = duplicate(*slots[i], caller);
    }
}

}  // namespace hostrt::detail

namespace hostrt {

Allocation allocation() {
    const detail::Runtime &rt = detail::runtime();
    Allocation counts;
    counts.values = rt.program.values.size();
    counts.blocks = rt.program.blocks.size();
    for (const detail::Frame *frame : rt.frames) {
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
