// The loop thread: from its start to the end of the run it makes system calls
// (the clock, the sleep, its scheduling) and steps the application; it
// allocates nothing, takes no lock and writes no text.
#include "zeltarget/loop/engine.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cmath>

namespace zeltarget {
namespace {

// A long sample time is slept in pieces, so that a stop is seen soon.
constexpr std::int64_t kLongestSleep = 10000000;
// The loop thread's name, as the system's tools show it (at most 15 bytes).
constexpr char kLoopThreadName[] = "zeltarget loop";

// The timer slack of a loop thread: its sleeps end at their deadlines. The
// system ignores slack for a SCHED_FIFO thread, but one refused real time
// would otherwise wake up to 50 us late (the default) at every step.
constexpr unsigned long kLoopTimerSlackNs = 1;

// SCHED_FIFO for the calling thread: 0, or the error that refused it.
int enterRealTime(int priority) noexcept {
    sched_param param{};
    param.sched_priority =
        std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

void Engine::run() noexcept {
    pthread_setname_np(pthread_self(), kLoopThreadName);
    if (!options_.simulation) {
        schedError_.store(enterRealTime(options_.priority), std::memory_order_relaxed);
        ::prctl(PR_SET_TIMERSLACK, kLoopTimerSlackNs, 0UL, 0UL, 0UL);
    }
    entered_.store(true, std::memory_order_release);
    entered_.notify_one();

    const LoopClock &clock = *options_.clock;
    const double ts = sampleTime_;
    const std::int64_t period = std::max<std::int64_t>(1, std::llround(ts * double(kNanosPerSecond)));
    std::int64_t deadline = clock.now();
    Frame f = frame_;
    bool overload = false;
    std::uint64_t done = 0;
    for (std::uint64_t k = 0;; ++k) {
        // The step begins at the clock's first reading after the wake-up, as a
        // latency tool reads it: no other work between the two.
        std::int64_t begin = clock.now();
        bool wokeUp = k == 0;
        if (!options_.simulation) {
            for (; begin < deadline && !stopRequest_.load(std::memory_order_relaxed); begin = clock.now()) {
                // Signals asked for while the loop sleeps are handed over from
                // the step that ended last (its signals are still in place),
                // so that a reader waits a sleep piece, not a whole period.
                if (k > 0 && watch_.beyond(handedOver_)) handOver(k, f.time);
                clock.sleepUntil(std::min(deadline, begin + kLongestSleep));
                wokeUp = true;
            }
        }
        if (stopRequest_.load(std::memory_order_relaxed)) break;

        if (!options_.simulation) {
            const NextDeadline next = nextDeadline(deadline, begin, period);
            lateness_.add(begin - deadline, next.skipped, wokeUp);
            deadline = next.at;
        }
        if (params_.take()) plan_.refresh(f);
        f.time = double(k) * ts;
        std::copy(states_.begin(), states_.end(), logRow_.begin() + LogRing::kFirstState);
        plan_.step(f);
        const StepView view{k, f.time, signals_.data(), plan_.places()};
        for (std::size_t h = 0; h < hookCount_; ++h) hooks_[h]->onStep(view);
        const double tet = double(clock.now() - begin) / double(kNanosPerSecond);

        tet_.add(tet, f.time);
        handOver(k + 1, f.time);
        done = k + 1;
        logStep(f.time, tet);

        // An overrun: the step's own work takes longer than the sample time,
        // so the application cannot keep up. A step that merely woke late (the
        // platform's latency) skips the deadlines it missed instead (clock.h).
        if (!options_.simulation && tet > ts) {
            overload = true;
            break;
        }
        const double stopAt = stopTime_.load(std::memory_order_relaxed);
        if (stopAt >= 0.0 && f.time + 0.5 * ts >= stopAt) break;
    }
    if (overload) overloaded_.store(true, std::memory_order_release);
    // What a read of signals gives once the loop is gone: the last step's.
    if (done > 0)
        for (std::size_t i = 0; i < lastStep_.size(); ++i) lastStep_[i] = signals_[plan_.places()[i]];
    running_.store(false, std::memory_order_release);
    running_.notify_all();
    handOvers_.fetch_add(1, std::memory_order_release);
    handOvers_.notify_all();
}

void Engine::handOver(std::uint64_t steps, double time) noexcept {
    Snapshot &s = snapshots_.back();
    s.steps = steps;
    s.time = time;
    s.tet = tet_;
    s.watched = watch_.gather(signals_.data(), s.values.data());
    const std::uint32_t watched = s.watched;
    snapshots_.publish();
    if (watched > handedOver_) {
        handedOver_ = watched;
        handOvers_.fetch_add(1, std::memory_order_release);
        handOvers_.notify_all();
    }
}

void Engine::logStep(double time, double tet) noexcept {
    const std::size_t outAt = LogRing::kFirstState + states_.size();
    for (std::size_t o = 0; o < logPlaces_.size(); ++o) logRow_[outAt + o] = signals_[logPlaces_[o]];
    bool take = !haveLogged_ || logMode_.load(std::memory_order_relaxed) != 1;
    if (!take) {
        const double increment = logIncrement_.load(std::memory_order_relaxed);
        for (std::size_t o = 0; o < lastLogged_.size() && !take; ++o)
            take = std::fabs(logRow_[outAt + o] - lastLogged_[o]) >= increment;
    }
    if (!take) return;
    logRow_[LogRing::kTime] = time;
    logRow_[LogRing::kTet] = tet;
    std::copy(logRow_.begin() + std::ptrdiff_t(outAt), logRow_.end(), lastLogged_.begin());
    haveLogged_ = true;
    log_.push(logRow_.data());
}

}  // namespace zeltarget
