// An application's blocks compiled at load into the flat program the loop
// runs each step. The blocks keep their arithmetic; what the plan changes is
// how they are reached:
// - blocks of one kind are brought together wherever that changes nothing a
//   block reads (every block still runs after the blocks whose outputs of
//   this step it reads, and before those whose outputs of the previous step
//   it reads), so that they can run as one loop;
// - 1-wide constants and gains whose places in the signal and parameter
//   vectors advance by fixed strides run as one loop over the run, without a
//   call or a copy per value; the gains read their factors from an array of
//   the plan's own, side by side, refreshed when parameters change;
// - 1-wide sums of evenly spaced inputs that follow each other, none reading
//   what another of them writes in this step, run as one loop that adds to
//   several of them at once, each sum's additions in its own order (the
//   sums' results are written as they end, so a sum that reads a later
//   one's output still reads its previous step);
// - a constant that no block reads before it runs is set when the run starts
//   and when parameters change, not at every step;
// - every other block is called through its kind's step function;
// - the signals are kept in an order of the plan's own: the blocks' outputs
//   in the order the plan writes them, so that a loop's outputs lie side by
//   side; places() tells where each signal of the model is, and the frame's
//   signal vector the plan steps is in that order (its inputs are the plan's).
// The values are those of the blocks stepped one by one in the model's order,
// bit for bit: the same operations on the same operands in the same order.
#ifndef ZEL_TARGET_CORE_PLAN_H
#define ZEL_TARGET_CORE_PLAN_H

#include <cstdint>
#include <vector>

#include "zeltarget/core/blocks.h"
#include "zeltarget/core/model.h"

namespace zeltarget {

class Plan {
public:
    explicit Plan(const Application &app);

    // The blocks' initial states (the run's start; the signals and work
    // values are zero).
    void initStates(const Frame &f);
    // The outputs that change only with parameters: after initStates, once the
    // run's first signals are shown, and whenever parameters change.
    void refresh(const Frame &f);
    // One step.
    void step(const Frame &f) { run(steps_, f); }

    // What the plan runs each step: loops and single block calls.
    std::size_t stepOps() const { return steps_.size(); }
    // Where the model's signal i is in the signal vector the plan steps.
    const std::vector<std::uint32_t> &places() const { return places_; }

private:
    enum class OpKind : std::uint8_t { block, constants, gains, sums };
    // A loop over `count` items; item i reads and writes the signal, input
    // and parameter places base + i * stride (an input place is a signal's).
    // For sums, item i is a sum of `inputs` inputs: input j at its input
    // place + j * itemStride, times its sign at its parameter place + j.
    // A block op calls blocks_[block]'s step function.
    struct Op {
        OpKind kind = OpKind::block;
        std::uint32_t count = 1;
        std::uint32_t block = 0;
        std::uint32_t inputs = 0;
        std::int64_t out = 0, in = 0, par = 0;
        std::int64_t outStride = 0, inStride = 0, parStride = 0;
        std::int64_t itemStride = 0;
    };
    // Sums added side by side: enough chains of additions to keep the
    // processor's adders busy, few enough for its registers (the rest of a
    // loop's sums go half as many at a time, then one by one).
    static constexpr std::int64_t kSumLanes = 8;

    void run(const std::vector<Op> &ops, const Frame &f) const;
    void compile(const Application &app, const std::vector<std::uint32_t> &order,
                 const std::vector<bool> &invariant);
    // Extends the last op with block b (places out/in/par) or adds an op.
    static void append(std::vector<Op> &ops, OpKind kind, std::uint32_t block, std::int64_t out,
                       std::int64_t in, std::int64_t par);
    // Extends the last op with sum b (first input place `in`, signs at `par`)
    // when b reads no output of the op's sums and has their shape, or adds one.
    static void appendSum(std::vector<Op> &ops, std::uint32_t block, const Block &b, std::int64_t in,
                          std::int64_t par, std::int64_t itemStride);
    template <std::size_t N>
    static void sums(const Op &op, std::int64_t first, double *signals, const double *params);

    // Mutable: a block's own running values (the noise's generator) live in it.
    // The blocks and their inputs with the plan's places of the signals.
    mutable std::vector<Block> blocks_;
    std::vector<Input> inputs_;
    std::vector<std::uint32_t> places_;
    std::vector<Op> steps_, invariant_;
    // The gains' factors side by side, in the order the gain loops read them,
    // copied from their parameters by refresh(); gathered_[i] comes from the
    // parameter vector's place gatheredFrom_[i].
    std::vector<double> gathered_;
    std::vector<std::uint32_t> gatheredFrom_;
};

}  // namespace zeltarget

#endif
