#include "zeltarget/core/plan.h"

#include <array>
#include <functional>
#include <queue>

namespace zeltarget {
namespace {

// What a block can run as: a loop over blocks of its kind, a loop over its
// inputs, or a call of its step function.
enum Group : std::uint8_t { kCall, kConstant, kGain, kSum, kGroups };

struct Kinds {
    const BlockKind *constant = findBlockKind("constant");
    const BlockKind *gain = findBlockKind("gain");
    const BlockKind *sum = findBlockKind("sum");
};

// The places of a block's 1-wide inputs advance by one stride.
bool evenlySpaced(const std::vector<Input> &inputs, const Block &b, std::int64_t &stride) {
    const Input *in = inputs.data() + b.firstInput;
    stride = b.inputCount > 1 ? std::int64_t(in[1].at) - std::int64_t(in[0].at) : 0;
    for (std::uint32_t j = 0; j < b.inputCount; ++j)
        if (in[j].width != 1 || std::int64_t(in[j].at) != std::int64_t(in[0].at) + std::int64_t(j) * stride)
            return false;
    return true;
}

Group groupOf(const Application &app, const Kinds &kinds, const Block &b) {
    if (b.width != 1) return kCall;
    std::int64_t stride = 0;
    if (b.kind == kinds.constant) return kConstant;
    if (b.kind == kinds.gain) return kGain;
    if (b.kind == kinds.sum && evenlySpaced(app.inputs, b, stride)) return kSum;
    return kCall;
}

// A constant whose output no block reads before it runs in the model's order
// holds its parameter's value through the whole step.
std::vector<bool> invariantBlocks(const Application &app, const Kinds &kinds,
                                  const std::vector<std::uint32_t> &writer) {
    std::vector<bool> invariant(app.blocks.size(), false);
    for (std::uint32_t i = 0; i < app.blocks.size(); ++i) invariant[i] = app.blocks[i].kind == kinds.constant;
    for (std::uint32_t i = 0; i < app.blocks.size(); ++i) {
        const Block &b = app.blocks[i];
        for (std::uint32_t j = 0; j < b.inputCount; ++j) {
            const std::uint32_t w = writer[app.inputs[b.firstInput + j].at];
            if (w >= i) invariant[w] = false;
        }
    }
    return invariant;
}

// An order of the step's blocks in which every block still runs after the
// blocks whose outputs of this step it reads and before those whose outputs
// of the previous step it reads (the model's order decides which), so every
// block reads what it read in the model's order. Among the blocks free to
// run next, one of the group just run is taken, else the earliest in the
// model: blocks of one group come together wherever they may.
std::vector<std::uint32_t> schedule(const Application &app, const std::vector<std::uint32_t> &writer,
                                    const std::vector<bool> &invariant, const std::vector<Group> &group) {
    const std::size_t n = app.blocks.size();
    std::vector<std::vector<std::uint32_t>> after(n);
    std::vector<std::uint32_t> waits(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (invariant[i]) continue;
        const Block &b = app.blocks[i];
        for (std::uint32_t j = 0; j < b.inputCount; ++j) {
            const std::uint32_t w = writer[app.inputs[b.firstInput + j].at];
            if (w == i || invariant[w]) continue;
            const std::uint32_t first = std::min(w, i), second = std::max(w, i);
            after[first].push_back(second);
            ++waits[second];
        }
    }
    using Earliest = std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>>;
    std::array<Earliest, kGroups> free;
    for (std::uint32_t i = 0; i < n; ++i)
        if (!invariant[i] && waits[i] == 0) free[group[i]].push(i);
    std::vector<std::uint32_t> order;
    Group last = kCall;
    for (;;) {
        Group pick = last;
        if (last == kCall || free[last].empty()) {
            pick = kGroups;
            for (std::uint8_t g = 0; g < kGroups; ++g)
                if (!free[g].empty() && (pick == kGroups || free[g].top() < free[pick].top())) pick = Group(g);
            if (pick == kGroups) break;
        }
        const std::uint32_t i = free[pick].top();
        free[pick].pop();
        order.push_back(i);
        last = pick;
        for (const std::uint32_t next : after[i])
            if (--waits[next] == 0) free[group[next]].push(next);
    }
    return order;
}

// Where each signal lives in the vector the plan steps: the blocks' outputs
// in the order the plan writes them (the constants set apart first, then the
// step's blocks as scheduled), each block's elements side by side as in the
// model. So the outputs of a loop's items lie next to each other, as its
// inputs do when they come from one earlier loop.
std::vector<std::uint32_t> layout(const Application &app, const std::vector<bool> &invariant,
                                  const std::vector<std::uint32_t> &order) {
    constexpr std::uint32_t kUnplaced = UINT32_MAX;
    std::vector<std::uint32_t> place(app.signals.size(), kUnplaced);
    std::uint32_t next = 0;
    const auto put = [&](const Block &b) {
        for (std::uint32_t e = 0; e < b.width; ++e)
            if (place[b.out + e] == kUnplaced) place[b.out + e] = next++;
    };
    for (std::uint32_t i = 0; i < app.blocks.size(); ++i)
        if (invariant[i]) put(app.blocks[i]);
    for (const std::uint32_t i : order) put(app.blocks[i]);
    // Whatever no block of the plan writes keeps the model's order after them.
    for (std::uint32_t &at : place)
        if (at == kUnplaced) at = next++;
    return place;
}

}  // namespace

Plan::Plan(const Application &app) : blocks_(app.blocks), inputs_(app.inputs) {
    const Kinds kinds;
    std::vector<std::uint32_t> writer(app.signals.size(), 0);
    for (std::uint32_t i = 0; i < app.blocks.size(); ++i)
        for (std::uint32_t e = 0; e < app.blocks[i].width; ++e) writer[app.blocks[i].out + e] = i;
    std::vector<Group> group(app.blocks.size());
    for (std::uint32_t i = 0; i < app.blocks.size(); ++i) group[i] = groupOf(app, kinds, app.blocks[i]);
    const std::vector<bool> invariant = invariantBlocks(app, kinds, writer);
    const std::vector<std::uint32_t> order = schedule(app, writer, invariant, group);

    // From here on every place is the plan's own.
    places_ = layout(app, invariant, order);
    for (Block &b : blocks_) b.out = places_[b.out];
    for (Input &in : inputs_) in.at = places_[in.at];

    const auto slot = [&](const Block &b) { return std::int64_t(app.slots[b.firstParam].at); };
    const auto input = [&](const Block &b) { return std::int64_t(inputs_[b.firstInput].at); };
    for (std::uint32_t i = 0; i < blocks_.size(); ++i) {
        if (!invariant[i]) continue;
        if (group[i] == kConstant) append(invariant_, OpKind::constants, i, blocks_[i].out, 0, slot(blocks_[i]));
        else invariant_.push_back(Op{.block = i});
    }
    for (const std::uint32_t i : order) {
        const Block &b = blocks_[i];
        std::int64_t stride = 0;
        switch (group[i]) {
        case kConstant: append(steps_, OpKind::constants, i, b.out, 0, slot(b)); break;
        case kGain:
            append(steps_, OpKind::gains, i, b.out, input(b), std::int64_t(gathered_.size()));
            gathered_.push_back(app.paramValues[std::size_t(slot(b))]);
            gatheredFrom_.push_back(std::uint32_t(slot(b)));
            break;
        case kSum:
            // Its inputs' places may be spaced unevenly in the plan's order.
            if (evenlySpaced(inputs_, b, stride)) appendSum(steps_, i, b, input(b), slot(b), stride);
            else steps_.push_back(Op{.block = i});
            break;
        default: steps_.push_back(Op{.block = i}); break;
        }
    }
}

void Plan::append(std::vector<Op> &ops, OpKind kind, std::uint32_t block, std::int64_t out, std::int64_t in,
                  std::int64_t par) {
    if (!ops.empty() && ops.back().kind == kind) {
        Op &run = ops.back();
        if (run.count == 1) {
            run.outStride = out - run.out;
            run.inStride = in - run.in;
            run.parStride = par - run.par;
            run.count = 2;
            return;
        }
        const std::int64_t k = run.count;
        if (out == run.out + k * run.outStride && in == run.in + k * run.inStride &&
            par == run.par + k * run.parStride) {
            ++run.count;
            return;
        }
    }
    ops.push_back(Op{.kind = kind, .block = block, .out = out, .in = in, .par = par});
}

void Plan::appendSum(std::vector<Op> &ops, std::uint32_t block, const Block &b, std::int64_t in, std::int64_t par,
                     std::int64_t itemStride) {
    if (!ops.empty() && ops.back().kind == OpKind::sums) {
        Op &run = ops.back();
        // Does the sum read what a sum of the run writes in this step? Then
        // it must wait for the run's end.
        bool reads = false;
        for (std::uint32_t j = 0; j < b.inputCount && !reads; ++j) {
            const std::int64_t at = in + std::int64_t(j) * itemStride - run.out;
            reads = run.count == 1 ? at == 0
                                   : run.outStride != 0 && at % run.outStride == 0 && at / run.outStride >= 0 &&
                                         at / run.outStride < run.count;
        }
        const std::int64_t k = run.count;
        const bool fits = run.inputs == b.inputCount && run.itemStride == itemStride;
        if (!reads && fits && run.count == 1) {
            run.outStride = std::int64_t(b.out) - run.out;
            run.inStride = in - run.in;
            run.parStride = par - run.par;
            run.count = 2;
            return;
        }
        if (!reads && fits && std::int64_t(b.out) == run.out + k * run.outStride && in == run.in + k * run.inStride &&
            par == run.par + k * run.parStride) {
            ++run.count;
            return;
        }
    }
    ops.push_back(Op{.kind = OpKind::sums, .block = block, .inputs = b.inputCount, .out = b.out, .in = in,
                     .par = par, .itemStride = itemStride});
}

// Sums first..first+N-1 of a sums op, side by side: N chains of additions
// the processor can overlap, each in its own sum's order.
template <std::size_t N>
void Plan::sums(const Op &op, std::int64_t first, double *signals, const double *params) {
    std::array<const double *, N> in, sign;
    std::array<double, N> v;
    for (std::size_t n = 0; n < N; ++n) {
        in[n] = signals + op.in + (first + std::int64_t(n)) * op.inStride;
        sign[n] = params + op.par + (first + std::int64_t(n)) * op.parStride;
        v[n] = 0.0;
    }
    for (std::uint32_t j = 0; j < op.inputs; ++j)
        for (std::size_t n = 0; n < N; ++n) v[n] += sign[n][j] * in[n][std::int64_t(j) * op.itemStride];
    for (std::size_t n = 0; n < N; ++n) signals[op.out + (first + std::int64_t(n)) * op.outStride] = v[n];
}

void Plan::refresh(const Frame &f) {
    for (std::size_t i = 0; i < gathered_.size(); ++i) gathered_[i] = f.params[gatheredFrom_[i]];
    run(invariant_, f);
}

void Plan::initStates(const Frame &frame) {
    Frame f = frame;
    f.inputs = inputs_.data();
    for (Block &b : blocks_)
        if (b.kind->init) b.kind->init(b, f);
}

void Plan::run(const std::vector<Op> &ops, const Frame &frame) const {
    // The blocks called find their inputs at the plan's places.
    Frame f = frame;
    f.inputs = inputs_.data();
    double *const signals = f.signals;
    const double *const params = f.params;
    for (const Op &op : ops) {
        switch (op.kind) {
        case OpKind::block: {
            Block &b = blocks_[op.block];
            b.kind->step(b, f);
            break;
        }
        case OpKind::constants:
            for (std::int64_t i = 0; i < op.count; ++i)
                signals[op.out + i * op.outStride] = params[op.par + i * op.parStride];
            break;
        case OpKind::gains: {
            const double *factor = gathered_.data() + op.par;
            if (op.outStride == 1 && op.inStride == 1 && op.parStride == 1) {
                // Outputs side by side (as the plan places them), read from
                // inputs side by side: a loop the compiler turns into vector
                // operations, where it checks first that no gain of the loop
                // reads another's output.
                double *const out = signals + op.out;
                const double *const in = signals + op.in;
                for (std::int64_t i = 0; i < op.count; ++i) out[i] = factor[i] * in[i];
            } else {
                for (std::int64_t i = 0; i < op.count; ++i)
                    signals[op.out + i * op.outStride] = factor[i * op.parStride] * signals[op.in + i * op.inStride];
            }
            break;
        }
        case OpKind::sums: {
            std::int64_t g = 0;
            for (; g + kSumLanes <= op.count; g += kSumLanes) sums<kSumLanes>(op, g, signals, params);
            for (; g + kSumLanes / 2 <= op.count; g += kSumLanes / 2) sums<kSumLanes / 2>(op, g, signals, params);
            for (; g < op.count; ++g) sums<1>(op, g, signals, params);
            break;
        }
        }
    }
}

}  // namespace zeltarget
