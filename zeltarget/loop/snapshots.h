// The hand-over of whole steps from the real-time loop to the I/O thread: a
// triple buffer. The loop fills its back slot and swaps it with the middle
// one; the reader swaps its front slot with the middle one when a fresh step
// is there. A step carries the signals someone reads (signal_watch.h), not
// all of them: a copy of every signal each step would cost the loop as much
// as a fair part of its step and push the step's own data out of the cache.
// Writer: the loop, alone (back(), publish()). Reader: one thread at a time,
// the I/O thread (latest()); reset() only while no loop runs.
// What may tear: nothing. Neither side waits or retries; a reader always sees
// the watched signals, time and TET statistics of one and the same step, the
// latest published, and may miss the steps between two of its reads. The
// slot latest() gives stays the reader's until its next call.
#ifndef ZEL_TARGET_LOOP_SNAPSHOTS_H
#define ZEL_TARGET_LOOP_SNAPSHOTS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace zeltarget {

// The task execution time of every step since the start: the last, the
// average, the least and the greatest, each extreme with the execution time
// of the step that showed it.
struct TetStats {
    double last = 0.0;
    double sum = 0.0;
    std::uint64_t count = 0;
    double min = 0.0, minAt = 0.0;
    double max = 0.0, maxAt = 0.0;
    double average() const { return count ? sum / double(count) : 0.0; }
    void add(double tet, double time) {
        if (count == 0 || tet < min) min = tet, minAt = time;
        if (count == 0 || tet > max) max = tet, maxAt = time;
        last = tet;
        sum += tet;
        ++count;
    }
};

struct Snapshot {
    std::uint64_t steps = 0;  // steps done since the start
    double time = 0.0;        // execution time of the last of them
    TetStats tet;
    // The first `watched` signals of the watch list, in its order, as the
    // last step left them; room for every signal.
    std::uint32_t watched = 0;
    std::vector<double> values;
};

class Snapshots {
public:
    explicit Snapshots(std::size_t signals) {
        for (Snapshot &s : slots_) s.values.assign(signals, 0.0);
    }

    // Writer side (the loop): fill back(), then publish().
    Snapshot &back() { return slots_[back_]; }
    void publish() { back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex; }

    // Reader side (the I/O thread): the latest whole step.
    const Snapshot &latest() {
        if (middle_.load(std::memory_order_relaxed) & kFresh)
            front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
        return slots_[front_];
    }

    // Back to no step and no signal in every slot; only while no loop runs.
    void reset() {
        for (Snapshot &s : slots_) {
            s.steps = 0;
            s.time = 0.0;
            s.tet = TetStats{};
            s.watched = 0;
        }
        back_ = 0;
        middle_.store(1, std::memory_order_relaxed);
        front_ = 2;
    }

private:
    static constexpr unsigned kFresh = 4, kIndex = 3;
    std::array<Snapshot, 3> slots_;
    unsigned back_ = 0;
    std::atomic<unsigned> middle_{1};
    unsigned front_ = 2;
};

}  // namespace zeltarget

#endif
