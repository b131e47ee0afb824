// One start of a scope: the settings it was started with, the buffers its
// acquisitions fill, and the state the real-time loop keeps for it.
//
// The I/O thread makes a run (allocating every buffer), hands it to the loop
// through ScopeBank, and takes finished acquisitions out of it; the loop takes
// the samples. They share only atomics: the state of each buffer (free,
// full), the phase, the lost-sample count, and the host's stop and software
// trigger requests. A full buffer belongs to its reader until it marks it free
// again, so an acquisition is never overwritten while it is read.
#ifndef ZEL_TARGET_CORE_SCOPES_RUN_H
#define ZEL_TARGET_CORE_SCOPES_RUN_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/messages.h"
#include "zeltarget/loop/engine.h"

namespace zeltarget::scopes {

// What the loop is doing with a run. heldUp: an acquisition is complete but
// every buffer holds one that has not been taken out yet; the samples that
// pass meanwhile are lost (and counted).
enum class Phase : std::uint8_t { waiting, acquiring, heldUp, finished, interrupted };

struct RunSettings {
    std::int32_t scope = 0;
    zelwire::ScopeType type = zelwire::ScopeType::host;
    std::vector<std::uint32_t> signals;
    std::vector<std::string> names;
    std::uint32_t samples = 1;
    std::int32_t prePost = 0;  // < 0: that many samples before the trigger sample; > 0: a delay
    std::uint32_t decimation = 1;
    zelwire::TriggerMode mode = zelwire::TriggerMode::freeRun;
    std::uint32_t triggerSignal = 0;
    double triggerLevel = 0.0;
    zelwire::TriggerSlope triggerSlope = zelwire::TriggerSlope::either;
    std::int32_t triggerScope = 0;  // its number
    std::uint32_t triggerScopeSample = 0;
    bool autorestart = false;
};

// A finished acquisition in a buffer, as the loop leaves it.
struct Buffer {
    enum : std::uint32_t { kFree, kFull };
    std::vector<double> rows;  // samples x signals, one row a sample, written round
    std::atomic<std::uint32_t> state{kFree};
    std::uint32_t head = 0;    // the row of sample 0
    std::uint64_t sequence = 0;
    double startTime = 0.0;
    double interval = 0.0;
    std::uint64_t lost = 0;
};

class Run {
public:
    explicit Run(RunSettings settings);
    const RunSettings &settings() const { return settings_; }
    std::uint64_t id() const { return id_; }
    std::size_t values() const { return bufferCount_ * buffers_[0].rows.size(); }  // doubles held

    // ---- the I/O side
    void requestStop() { stop_.store(true, std::memory_order_release); }
    void softTrigger() { softs_.fetch_add(1, std::memory_order_release); }
    // The phase as the host sees it: while the loop does not run, a run that
    // had begun acquiring (or was told to stop) has ended.
    Phase phase(bool loopRunning) const;
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }
    std::uint64_t completed() const { return completed_.load(std::memory_order_relaxed); }
    // The full buffer with the oldest acquisition, or nullptr.
    Buffer *oldestFull();
    void release(Buffer &b) { b.state.store(Buffer::kFree, std::memory_order_release); }
    // Whether the loop may still fill a buffer, or one is full.
    bool active() const;
    // Before a new run of the application, with no loop running: a run that
    // took samples in the last one has ended there.
    void endRunOfApplication();

    // ---- the loop side
    // `trigger` is the run of the trigger scope when there is one (mode scope).
    void step(const StepView &view, double sampleTime, const Run *trigger) noexcept;

private:
    bool gridStep(std::uint64_t step) const { return (step - armStep_) % settings_.decimation == 0; }
    std::uint32_t pre() const { return settings_.prePost < 0 ? std::uint32_t(-settings_.prePost) : 0; }
    void takeRow(const StepView &view) noexcept;
    void waitingSample(const StepView &view, double sampleTime) noexcept;
    void acquiringSample(const StepView &view, double sampleTime) noexcept;
    void trigger(std::uint64_t step, double sampleTime) noexcept;
    void finish(double sampleTime) noexcept;
    void begin(std::uint32_t buffer) noexcept;
    bool crossed(double before, double now) const noexcept;
    bool scopeTriggered(std::uint64_t step, const Run &by) const noexcept;

    const RunSettings settings_;
    const std::uint64_t id_;
    std::array<Buffer, 2> buffers_;
    std::uint32_t bufferCount_;

    std::atomic<Phase> phase_{Phase::waiting};
    std::atomic<bool> sawStep_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> softs_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint64_t> completed_{0};  // acquisitions finished; only the loop writes it

    // The loop's own.
    std::uint64_t armStep_ = 0;       // the first step seen: the grid of samples begins there
    std::uint32_t current_ = 0;       // the buffer being filled
    std::uint32_t pos_ = 0;           // the next row to write
    std::uint32_t taken_ = 0;         // samples taken while waiting, up to `samples`
    std::uint32_t collected_ = 0;     // samples of the acquisition held
    std::uint32_t delay_ = 0;         // samples still to skip after the trigger
    std::uint32_t head_ = 0;
    std::uint32_t softsSeen_ = 0;
    bool softPending_ = false;
    bool scopePending_ = false;
    bool havePrevious_ = false;
    double previous_ = 0.0;
    // The steps of the acquisition being taken: where it was triggered and
    // where its sample 0 is; another scope triggered by this one reads them.
    bool triggered_ = false;
    std::uint64_t triggerStep_ = 0;
    std::int64_t firstStep_ = 0;
};

}  // namespace zeltarget::scopes

#endif
