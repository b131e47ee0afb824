#include "zeltarget/loop/engine.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zeltarget {
namespace {

constexpr std::int64_t kNano = 1000000000;
// A long sample time is slept in pieces, so that a stop is seen soon.
constexpr std::int64_t kLongestSleep = 10000000;

std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * kNano + t.tv_nsec;
}

void sleepUntil(std::int64_t ns) {
    timespec t{};
    t.tv_sec = time_t(ns / kNano);
    t.tv_nsec = long(ns % kNano);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// SCHED_FIFO for the calling thread and the process's memory locked; one
// line on stderr, once per process, when the system does not permit them.
void becomeRealTime(const EngineOptions &options) {
    static std::atomic<bool> locked{false}, told{false};
    std::string refused;
    sched_param param{};
    param.sched_priority =
        std::clamp(options.priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    if (const int e = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); e != 0)
        refused = std::string("SCHED_FIFO (") + std::strerror(e) + ")";
    if (options.lockMemory && !locked.exchange(true) && mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        refused += (refused.empty() ? "" : ", ") + std::string("mlockall (") + std::strerror(errno) + ")";
    if (!refused.empty() && !told.exchange(true))
        std::fprintf(stderr, "zeltarget: not permitted: %s; the application runs as a normal thread\n",
                     refused.c_str());
}

}  // namespace

Engine::Engine(const Application &app, const EngineOptions &options)
    : app_(app),
      options_(options),
      blocks_(app.blocks),
      live_(app.paramValues),
      shadow_(app.paramValues),
      dirty_(app.params.size()),
      isDirty_(app.params.size(), 0),
      signals_(app.signals.size(), 0.0),
      states_(app.states, 0.0),
      work_(app.works, 0.0),
      snapshots_(app.signals.size()),
      log_(app.logCapacity, std::uint32_t(2 + app.states + app.outputs.size())),
      logRow_(log_.width(), 0.0),
      lastLogged_(app.outputs.size(), 0.0),
      sampleTime_(app.sampleTime),
      stopTime_(app.stopTime),
      logMode_(app.logMode),
      logIncrement_(app.logIncrement) {
    frame_.signals = signals_.data();
    frame_.states = states_.data();
    frame_.work = work_.data();
    frame_.params = live_.data();
    frame_.inputs = app.inputs.data();
    frame_.slots = app.slots.data();
}

Engine::~Engine() { stop(); }

void Engine::setSampleTime(double seconds) { sampleTime_ = seconds; }

void Engine::setLogMode(std::int32_t mode, double increment) {
    logIncrement_.store(increment, std::memory_order_relaxed);
    logMode_.store(mode, std::memory_order_relaxed);
}

bool Engine::addHook(StepHook *hook) {
    if (running() || hookCount_ == kMaxHooks) return false;
    hooks_[hookCount_++] = hook;
    return true;
}

void Engine::settle() {
    if (!running() && thread_.joinable()) {
        thread_.join();
        drainParams();
    }
}

void Engine::start() {
    settle();
    if (running()) return;
    drainParams();
    std::fill(signals_.begin(), signals_.end(), 0.0);
    std::fill(work_.begin(), work_.end(), 0.0);
    frame_.sampleTime = sampleTime_;
    frame_.time = 0.0;
    for (Block &b : blocks_)
        if (b.kind->init) b.kind->init(b, frame_);
    tet_ = TetStats{};
    lateness_.clear();
    log_.clear();
    haveLogged_ = false;
    Snapshot first;
    first.signals = signals_;
    snapshots_.reset(first);
    overloaded_.store(false, std::memory_order_relaxed);
    stopRequest_.store(false, std::memory_order_relaxed);
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { run(); });
}

void Engine::stop() {
    stopRequest_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    drainParams();
}

void Engine::run() noexcept {
    if (!options_.simulation) becomeRealTime(options_);
    const double ts = sampleTime_;
    const std::int64_t period = std::llround(ts * double(kNano));
    const std::int64_t origin = nowNs();
    Frame f = frame_;
    bool overload = false;
    for (std::uint64_t k = 0;; ++k) {
        const std::int64_t deadline = origin + std::int64_t(k) * period;
        if (!options_.simulation) {
            for (std::int64_t now = nowNs(); now < deadline && !stopRequest_.load(std::memory_order_relaxed);
                 now = nowNs())
                sleepUntil(std::min(deadline, now + kLongestSleep));
        }
        if (stopRequest_.load(std::memory_order_relaxed)) break;

        const std::int64_t begin = nowNs();
        if (!options_.simulation) lateness_.add(begin - deadline);
        takeParams();
        f.time = double(k) * ts;
        std::copy(states_.begin(), states_.end(), logRow_.begin() + LogRing::kFirstState);
        for (Block &b : blocks_) b.kind->step(b, f);
        const StepView view{k, f.time, signals_};
        for (std::size_t h = 0; h < hookCount_; ++h) hooks_[h]->onStep(view);
        const double tet = double(nowNs() - begin) / double(kNano);

        tet_.add(tet, f.time);
        Snapshot &s = snapshots_.back();
        s.steps = k + 1;
        s.time = f.time;
        s.tet = tet_;
        std::copy(signals_.begin(), signals_.end(), s.signals.begin());
        snapshots_.publish();
        logStep(f.time, tet);

        // An overrun: the step's own work takes longer than the sample time,
        // so the application cannot keep up. A step that merely woke late (the
        // platform's latency) catches up on the following deadlines instead.
        if (!options_.simulation && tet > ts) {
            overload = true;
            break;
        }
        const double stopAt = stopTime_.load(std::memory_order_relaxed);
        if (stopAt >= 0.0 && f.time + 0.5 * ts >= stopAt) break;
    }
    if (overload) overloaded_.store(true, std::memory_order_release);
    running_.store(false, std::memory_order_release);
}

void Engine::logStep(double time, double tet) noexcept {
    const std::size_t outAt = LogRing::kFirstState + states_.size();
    for (std::size_t o = 0; o < app_.outputs.size(); ++o) logRow_[outAt + o] = signals_[app_.outputs[o]];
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

// ---- parameter hand-over ---------------------------------------------------
//
// shadow_ holds the host's values; dirty_ lists the parameters that differ
// from live_. The I/O thread edits both only in kIdle or kPending (which it
// turns into kEditing); the loop copies them into live_ only from kPending
// (turned into kTaking). So a change reaches the loop whole or not at all,
// and neither side waits for the other beyond the copy of one change.

void Engine::beginEdit() {
    for (;;) {
        std::uint32_t s = handover_.load(std::memory_order_acquire);
        if ((s == kIdle || s == kPending) &&
            handover_.compare_exchange_weak(s, kEditing, std::memory_order_acquire))
            return;
        std::this_thread::yield();
    }
}

void Engine::endEdit() {
    handover_.store(dirtyCount_ ? kPending : kIdle, std::memory_order_release);
    if (!running()) drainParams();
}

void Engine::takeParams() noexcept {
    std::uint32_t s = kPending;
    if (handover_.load(std::memory_order_relaxed) != kPending ||
        !handover_.compare_exchange_strong(s, kTaking, std::memory_order_acquire))
        return;
    for (std::uint32_t i = 0; i < dirtyCount_; ++i) {
        const ParamSlot &slot = app_.slots[dirty_[i]];
        std::copy_n(shadow_.begin() + slot.at, slot.dims.size(), live_.begin() + slot.at);
        isDirty_[dirty_[i]] = 0;
    }
    dirtyCount_ = 0;
    handover_.store(kIdle, std::memory_order_release);
}

void Engine::drainParams() {
    if (running()) return;
    if (handover_.load(std::memory_order_acquire) == kPending) takeParams();
}

bool Engine::setParams(std::span<const ParamChange> changes, std::string &why) {
    beginEdit();
    // The hand-over is released on every way out, so the loop never waits
    // for a change that a failed edit left open.
    struct Release {
        Engine &engine;
        ~Release() { engine.endEdit(); }
    } release{*this};
    // Put the values in place, keep the old ones, and let every block that
    // owns one of them check the result; a refusal puts the old ones back.
    std::vector<double> old;
    for (const ParamChange &c : changes) {
        const ParamSlot &slot = app_.slots[c.index];
        old.insert(old.end(), shadow_.begin() + slot.at, shadow_.begin() + slot.at + std::ptrdiff_t(slot.dims.size()));
        std::copy(c.values.begin(), c.values.end(), shadow_.begin() + slot.at);
    }
    bool fine = true;
    for (const ParamChange &c : changes)
        if (!(fine = app_.checkParams(app_.params[c.index].owner, shadow_, why))) break;
    if (!fine) {
        // Backwards, so that a parameter changed twice gets its first value back.
        std::size_t at = old.size();
        for (auto c = changes.rbegin(); c != changes.rend(); ++c) {
            const ParamSlot &slot = app_.slots[c->index];
            at -= slot.dims.size();
            std::copy_n(old.begin() + std::ptrdiff_t(at), slot.dims.size(), shadow_.begin() + slot.at);
        }
    } else {
        for (const ParamChange &c : changes)
            if (!isDirty_[c.index]) {
                isDirty_[c.index] = 1;
                dirty_[dirtyCount_++] = c.index;
            }
    }
    return fine;
}

}  // namespace zeltarget
