// The engine on the I/O thread: it allocates everything the loop touches at
// load, starts and stops the loop thread, checks the host's parameter changes
// before it hands them over, and tells when the system refuses real time.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "zeltarget/core/echo.h"
#include "zeltarget/loop/engine.h"

namespace zeltarget {

Engine::Engine(const Application &app, const EngineOptions &options)
    : app_(app),
      options_(options),
      plan_(app),
      params_(app.slots, app.paramValues),
      signals_(app.signals.size(), 0.0),
      states_(app.states, 0.0),
      work_(app.works, 0.0),
      snapshots_(app.signals.size()),
      watch_(plan_.places()),
      lastStep_(app.signals.size(), 0.0),
      log_(app.logCapacity, std::uint32_t(2 + app.states + app.outputs.size())),
      logRow_(log_.width(), 0.0),
      lastLogged_(app.outputs.size(), 0.0),
      logPlaces_(app.outputs.size(), 0),
      sampleTime_(app.sampleTime),
      stopTime_(app.stopTime),
      logMode_(app.logMode),
      logIncrement_(app.logIncrement) {
    frame_.signals = signals_.data();
    frame_.states = states_.data();
    frame_.work = work_.data();
    frame_.params = params_.live();
    for (std::size_t o = 0; o < logPlaces_.size(); ++o) logPlaces_[o] = plan_.places()[app.outputs[o]];
    frame_.slots = app.slots.data();
    frame_.stop = &stopRequest_;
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
    plan_.initStates(frame_);
    tet_ = TetStats{};
    lateness_.clear();
    log_.clear();
    haveLogged_ = false;
    snapshots_.reset();
    watch_.reset();
    handedOver_ = 0;
    // The run's signals read as zeros until its first step.
    std::fill(lastStep_.begin(), lastStep_.end(), 0.0);
    plan_.refresh(frame_);
    overloaded_.store(false, std::memory_order_relaxed);
    stopRequest_.store(false, std::memory_order_relaxed);
    // Memory is locked for the whole process, once: every later allocation
    // is locked as it is made.
    static std::atomic<bool> locked{false};
    int lockError = 0;
    if (!options_.simulation && options_.lockMemory && !locked.exchange(true) && mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        lockError = errno;
    schedError_.store(0, std::memory_order_relaxed);
    entered_.store(false, std::memory_order_relaxed);
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { run(); });
    // The loop asks for its scheduling before its first step; what the system
    // said is told here, so that the loop writes no text.
    entered_.wait(false, std::memory_order_acquire);
    reportRealTime(schedError_.load(std::memory_order_relaxed), lockError);
}

std::string realTimeRefusal(int schedError, int lockError) {
    if (schedError == 0 && lockError == 0) return {};
    std::string refused;
    if (schedError != 0) refused = std::string("SCHED_FIFO (") + std::strerror(schedError) + ")";
    if (lockError != 0) refused += (refused.empty() ? "" : ", ") + std::string("mlockall (") + std::strerror(lockError) + ")";
    return "not permitted: " + refused + "; the application runs as a normal thread";
}

// Said once per process, through the diagnostics' writer: the I/O thread
// never waits for an output nobody reads.
void Engine::reportRealTime(int schedError, int lockError) const {
    static std::atomic<bool> told{false};
    const std::string line = realTimeRefusal(schedError, lockError);
    if (line.empty() || options_.diagnostics == nullptr || told.exchange(true)) return;
    options_.diagnostics->say(line);
}

// Consistent without a lock: a step's watched signals come whole in one slot
// of the triple buffer, and the reader takes values from that slot only once
// it holds every signal asked for. Once the loop is gone, the values come
// from the copy of the last step that the loop made before it said it ended.
bool Engine::takeSignals(std::span<const std::int32_t> indices, std::uint32_t needed, std::vector<double> &out) {
    if (!running()) {
        for (const std::int32_t i : indices) out.push_back(lastStep_[std::size_t(i)]);
        return true;
    }
    const Snapshot &step = snapshots_.latest();
    if (step.watched < needed) return false;
    for (const std::int32_t i : indices) out.push_back(step.values[watch_.position(i)]);
    return true;
}

bool Engine::tryReadSignals(std::span<const std::int32_t> indices, std::vector<double> &out) {
    out.clear();
    return takeSignals(indices, watch_.watch(indices), out);
}

// Waits for the loop's next hand-over of more signals (or its end) while the
// step it has published lacks some of them.
void Engine::readSignals(std::span<const std::int32_t> indices, std::vector<double> &out) {
    out.clear();
    const std::uint32_t needed = watch_.watch(indices);
    for (;;) {
        const std::uint32_t seen = handOvers_.load(std::memory_order_acquire);
        if (takeSignals(indices, needed, out)) return;
        handOvers_.wait(seen, std::memory_order_acquire);
    }
}

void Engine::stop() {
    stopRequest_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    drainParams();
}

void Engine::drainParams() {
    if (!running() && params_.take()) plan_.refresh(frame_);
}

bool Engine::setParams(std::span<const ParamChange> changes, std::string &why) {
    params_.beginEdit();
    // The hand-over is released on every way out, so the loop never waits
    // for a change that a failed edit left open.
    struct Release {
        Engine &engine;
        ~Release() {
            engine.params_.endEdit();
            engine.drainParams();
        }
    } release{*this};
    // Put the values in place, keep the old ones, and let every block that
    // owns one of them check the result; a refusal puts the old ones back.
    const std::span<double> shadow = params_.shadow();
    std::vector<double> old;
    for (const ParamChange &c : changes) {
        const ParamSlot &slot = app_.slots[c.index];
        old.insert(old.end(), shadow.begin() + slot.at, shadow.begin() + slot.at + std::ptrdiff_t(slot.dims.size()));
        std::copy(c.values.begin(), c.values.end(), shadow.begin() + slot.at);
    }
    bool fine = true;
    for (const ParamChange &c : changes)
        if (!(fine = app_.checkParams(app_.params[c.index].owner, shadow, why))) break;
    if (!fine) {
        // Backwards, so that a parameter changed twice gets its first value back.
        std::size_t at = old.size();
        for (auto c = changes.rbegin(); c != changes.rend(); ++c) {
            const ParamSlot &slot = app_.slots[c->index];
            at -= slot.dims.size();
            std::copy_n(old.begin() + std::ptrdiff_t(at), slot.dims.size(), shadow.begin() + slot.at);
        }
    } else {
        for (const ParamChange &c : changes) params_.mark(c.index);
    }
    return fine;
}

}  // namespace zeltarget
