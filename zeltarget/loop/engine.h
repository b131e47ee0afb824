// Runs one loaded application: at its sample time in a real-time thread
// (absolute deadlines, SCHED_FIFO and locked memory where permitted) or as
// fast as it can in simulation mode. Everything the loop touches is allocated
// at load; the loop takes no lock and allocates nothing. The I/O thread hands
// it parameter changes and reads whole steps back through lock-free
// hand-overs (param_handover.h, snapshots.h, signal_watch.h, log_ring.h,
// lateness.h).
//
// The code the loop thread runs is in loop/engine.cpp; the I/O thread's side
// (load, start, stop, checking parameter changes) in core/engine_control.cpp.
#ifndef ZEL_TARGET_LOOP_ENGINE_H
#define ZEL_TARGET_LOOP_ENGINE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "zeltarget/core/model.h"
#include "zeltarget/core/plan.h"
#include "zeltarget/loop/clock.h"
#include "zeltarget/loop/lateness.h"
#include "zeltarget/loop/log_ring.h"
#include "zeltarget/loop/param_handover.h"
#include "zeltarget/loop/signal_watch.h"
#include "zeltarget/loop/snapshots.h"

namespace zeltarget {

class Echo;

struct EngineOptions {
    bool simulation = false;
    int priority = 80;
    bool lockMemory = true;
    const LoopClock *clock = &kSystemClock;
    // Where a refusal of real time is said (the target's diagnostics, which
    // outlive the engine); none: nowhere.
    Echo *diagnostics = nullptr;
};

// The line that says what the system refused of real time (each an errno,
// 0 when granted); empty when it refused nothing.
std::string realTimeRefusal(int schedError, int lockError);

// One step as it ends, for what watches the signals from inside the loop.
// The loop keeps the signals in its plan's order: signal i of the model is
// values[places[i]].
struct StepView {
    std::uint64_t step = 0;
    double time = 0.0;
    const double *values = nullptr;
    std::span<const std::uint32_t> places;

    double signal(std::size_t i) const { return values[places[i]]; }
    std::size_t signals() const { return places.size(); }
};

// Called by the loop after every step; must not block or allocate.
class StepHook {
public:
    virtual ~StepHook() = default;
    virtual void onStep(const StepView &step) noexcept = 0;
};

// One parameter's new values, whole.
struct ParamChange {
    std::uint32_t index = 0;
    std::span<const double> values;
};

class Engine {
public:
    static constexpr std::size_t kMaxHooks = 32;

    Engine(const Application &app, const EngineOptions &options);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // A new run from execution time 0: initial states, cleared log and TET,
    // overload flag cleared. Parameters keep their tuned values.
    void start();
    void stop();
    bool running() const { return running_.load(std::memory_order_acquire); }
    // For a reader on another thread that must see a run end by itself (or
    // wait for it: the loop notifies its end).
    const std::atomic<bool> &runningFlag() const { return running_; }
    bool overloaded() const { return overloaded_.load(std::memory_order_acquire); }
    // Joins a loop that ended by itself (stop time, overload).
    void settle();

    double sampleTime() const { return sampleTime_; }
    void setSampleTime(double seconds);  // only while stopped
    double stopTime() const { return stopTime_.load(std::memory_order_relaxed); }
    void setStopTime(double seconds) { stopTime_.store(seconds, std::memory_order_relaxed); }
    std::int32_t logMode() const { return logMode_.load(std::memory_order_relaxed); }
    double logIncrement() const { return logIncrement_.load(std::memory_order_relaxed); }
    void setLogMode(std::int32_t mode, double increment);

    // The latest whole step (after a stop: the last one).
    const Snapshot &latest() { return snapshots_.latest(); }
    // Signals (valid indices) of one and the same step, the latest the loop
    // handed over with all of them (after a stop: the last step; zeros before
    // a run's first). The loop hands over only the signals read during the
    // run, so the first read of a signal waits for the loop to hand it over:
    // at the end of a step, or before a sleep piece of a long sample time
    // (then from the step that ended last).
    void readSignals(std::span<const std::int32_t> indices, std::vector<double> &out);
    // The same read without the wait: false (and `out` empty) while the loop
    // has not handed them over yet; they stay watched, so that a later try
    // finds them.
    bool tryReadSignals(std::span<const std::int32_t> indices, std::vector<double> &out);
    const LogRing &log() const { return log_; }
    // How late the steps of the run began and the deadlines skipped after
    // them, in real time (none in simulation).
    const Lateness &lateness() const { return lateness_; }

    // The parameter values as the host sees them: what it set last.
    std::span<const double> params() const { return params_.values(); }
    // Checks the changes with their blocks' rules and hands them to the loop
    // as one: all take effect between the same two steps, or none does.
    bool setParams(std::span<const ParamChange> changes, std::string &why);

    // Only while stopped.
    bool addHook(StepHook *hook);

private:
    // ---- the loop thread
    void run() noexcept;
    void logStep(double time, double tet) noexcept;
    // Publishes `steps` (the last at execution time `time`) with the watched
    // signals as they are now, and wakes a reader waiting for signals the
    // loop had not handed over yet.
    void handOver(std::uint64_t steps, double time) noexcept;

    // ---- the I/O thread
    void drainParams();  // take a pending change while no loop runs
    // Appends the signals from the step at hand, when it holds the first
    // `needed` watched ones; false when it does not.
    bool takeSignals(std::span<const std::int32_t> indices, std::uint32_t needed, std::vector<double> &out);
    void reportRealTime(int schedError, int lockError) const;

    const Application &app_;
    EngineOptions options_;
    Plan plan_;
    ParamHandover params_;

    // The signals in the plan's order (Plan::places()).
    std::vector<double> signals_, states_, work_;
    Frame frame_;
    Snapshots snapshots_;
    SignalWatch watch_;
    std::uint32_t handedOver_ = 0;  // the loop's: watched signals it has published
    // Bumped by the loop when it hands over more watched signals and when it
    // ends; a reader waits on it.
    std::atomic<std::uint32_t> handOvers_{0};
    // Every signal as the run's last step left them, copied as the loop ends.
    std::vector<double> lastStep_;
    LogRing log_;
    std::vector<double> logRow_, lastLogged_;
    std::vector<std::uint32_t> logPlaces_;  // where the outputs' signals are in signals_
    bool haveLogged_ = false;
    TetStats tet_;
    Lateness lateness_;
    std::array<StepHook *, kMaxHooks> hooks_{};
    std::size_t hookCount_ = 0;

    double sampleTime_;
    std::atomic<double> stopTime_;
    std::atomic<std::int32_t> logMode_;
    std::atomic<double> logIncrement_;
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> overloaded_{false};
    // The loop's answer to SCHED_FIFO (an errno, 0 when granted), before its first step.
    std::atomic<int> schedError_{0};
    std::atomic<bool> entered_{false};
    std::thread thread_;
};

}  // namespace zeltarget

#endif
