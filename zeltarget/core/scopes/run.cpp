/*
 * Samples the application's signals at loop steps, waits for a trigger and leaves finished
 * acquisitions in one buffer or, with autorestart, in two used in turn. The loop calls step(),
 * which passes the samples on its grid to waitingSample() or acquiringSample(); finish() publishes
 * a full buffer and begin() arms the next. The I/O side asks phase() and active(), takes buffers
 * through oldestFull() and must release() them before the loop can fill them again. Members that
 * are not atomic and change after construction are the loop's while it runs.
 */
#include "zeltarget/core/scopes/run.h"

#include <algorithm>

namespace zeltarget::scopes {
namespace {

std::atomic<std::uint64_t> nextRunId{1};

}  // namespace

// bufferCount_ reads settings_, not the parameter, which has been moved from by then; this needs
// settings_ to be declared before it. The rows get their full size here, so taking a sample needs
// no allocation.
Run::Run(RunSettings settings)
    : settings_(std::move(settings)), id_(nextRunId.fetch_add(1)), bufferCount_(settings_.autorestart ? 2 : 1) {
    for (std::uint32_t b = 0; b < bufferCount_; ++b)
        buffers_[b].rows.assign(std::size_t(settings_.samples) * settings_.signals.size(), 0.0);
}

Phase Run::phase(bool loopRunning) const {
    const Phase p = phase_.load(std::memory_order_acquire);
    if (p == Phase::finished || p == Phase::interrupted) return p;
    // The loop acts on a stop only at its next step, so the end is worked out here as well.
    // Without a loop, a run that has seen a step has ended, while one that has seen none still
    // waits.
    const bool ended = stop_.load(std::memory_order_acquire) || (!loopRunning && sawStep_.load(std::memory_order_acquire));
    if (!ended) return p;
    return p == Phase::heldUp ? Phase::finished : Phase::interrupted;
}

Buffer *Run::oldestFull() {
    Buffer *oldest = nullptr;
    // The sequence is read only once kFull is seen with acquire, which pairs with the release
    // store in finish().
    for (std::uint32_t b = 0; b < bufferCount_; ++b)
        if (buffers_[b].state.load(std::memory_order_acquire) == Buffer::kFull &&
            (!oldest || buffers_[b].sequence < oldest->sequence))
            oldest = &buffers_[b];
    return oldest;
}

bool Run::active() const {
    // The phase is read before the buffers: finish() marks its buffer full before it stores
    // finished, so whoever sees that phase sees the buffer too.
    const Phase p = phase(true);
    if (p != Phase::finished && p != Phase::interrupted) return true;
    for (std::uint32_t b = 0; b < bufferCount_; ++b)
        if (buffers_[b].state.load(std::memory_order_acquire) == Buffer::kFull) return true;
    return false;
}

void Run::endRunOfApplication() {
    phase_.store(phase(false), std::memory_order_release);
    // Otherwise a scope triggered by this one could match a step number left from the last run of
    // the application.
    triggered_ = false;
}

// ---- the loop side ---------------------------------------------------------

void Run::step(const StepView &view, double sampleTime, const Run *trigger) noexcept {
    Phase p = phase_.load(std::memory_order_relaxed);
    if (p == Phase::finished || p == Phase::interrupted) return;
    if (stop_.load(std::memory_order_acquire)) {
        triggered_ = false;
        phase_.store(p == Phase::heldUp ? Phase::finished : Phase::interrupted, std::memory_order_release);
        return;
    }
    if (!sawStep_.load(std::memory_order_relaxed)) {
        armStep_ = view.step;
        sawStep_.store(true, std::memory_order_release);
    }
    // A software trigger counts while the scope waits, even before its
    // pre-trigger samples are in; a scope's trigger only once they are.
    if (const std::uint32_t softs = softs_.load(std::memory_order_acquire); softs != softsSeen_) {
        // Noted in every phase, so a request that comes while acquiring is used up and does not
        // trigger the next acquisition. Several requests between two steps count as one.
        softsSeen_ = softs;
        if (p == Phase::waiting) softPending_ = true;
    }
    if (p == Phase::waiting && settings_.mode == zelwire::TriggerMode::scope && trigger && taken_ >= pre() &&
        scopeTriggered(view.step, *trigger))
        scopePending_ = true;
    if (!gridStep(view.step)) return;
    if (p == Phase::heldUp) {
        const std::uint32_t next = (current_ + 1) % bufferCount_;
        if (buffers_[next].state.load(std::memory_order_acquire) != Buffer::kFree) {
            // A plain load and store is enough, as only the loop writes this count.
            lost_.store(lost_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return;
        }
        begin(next);
        havePrevious_ = false;  // the trigger signal was not followed meanwhile
        p = Phase::waiting;
    }
    if (p == Phase::waiting)
        waitingSample(view, sampleTime);
    else
        acquiringSample(view, sampleTime);
}

void Run::takeRow(const StepView &view) noexcept {
    const std::size_t width = settings_.signals.size();
    double *row = buffers_[current_].rows.data() + std::size_t(pos_) * width;
    for (std::size_t c = 0; c < width; ++c) row[c] = view.signal(settings_.signals[c]);
}

bool Run::crossed(double before, double now) const noexcept {
    const double level = settings_.triggerLevel;
    // The old value must lie strictly beyond the level and the new one may equal it: with level 1,
    // going from 0.5 to 1 is a rise, and going on from 1 to 1.5 is not a second one.
    const bool rising = before < level && now >= level;
    const bool falling = before > level && now <= level;
    switch (settings_.triggerSlope) {
    case zelwire::TriggerSlope::rising: return rising;
    case zelwire::TriggerSlope::falling: return falling;
    case zelwire::TriggerSlope::either: break;
    }
    return rising || falling;
}

// The step at which the trigger scope has taken its sample k: the step of
// that sample, or, for one before its trigger sample, the step of its trigger.
bool Run::scopeTriggered(std::uint64_t step, const Run &by) const noexcept {
    const std::uint32_t k = settings_.triggerScopeSample;
    if (!by.triggered_ || k >= by.settings_.samples) return false;
    // With 10 pre-trigger samples, decimation 2 and a trigger at step 100, sample 0 is at step 80.
    // Sample 15 gives step 110; sample 3 would give 86, before the trigger, so 100 is used.
    const std::int64_t at = std::max(by.firstStep_ + std::int64_t(k) * std::int64_t(by.settings_.decimation),
                                     std::int64_t(by.triggerStep_));
    return at == std::int64_t(step);
}

void Run::waitingSample(const StepView &view, double sampleTime) noexcept {
    takeRow(view);
    // Tested before this sample is counted: with 3 pre-trigger samples the fourth sample is the
    // first that can trigger.
    const bool ready = taken_ >= pre();
    if (taken_ < settings_.samples) ++taken_;
    const double value = view.signal(settings_.triggerSignal);
    bool event = false;
    switch (settings_.mode) {
    case zelwire::TriggerMode::freeRun: event = true; break;
    case zelwire::TriggerMode::signal: event = havePrevious_ && crossed(previous_, value); break;
    case zelwire::TriggerMode::software:
    case zelwire::TriggerMode::scope: break;
    }
    previous_ = value;
    havePrevious_ = true;
    const std::uint32_t row = pos_;
    pos_ = (pos_ + 1) % settings_.samples;
    if (!ready || !(event || softPending_ || scopePending_)) return;

    triggered_ = true;
    triggerStep_ = view.step;
    softPending_ = scopePending_ = false;
    phase_.store(Phase::acquiring, std::memory_order_release);
    const std::int64_t d = settings_.decimation;
    if (settings_.prePost <= 0) {
        // The trigger sample and the pre() samples before it are in already.
        head_ = (row + settings_.samples - pre()) % settings_.samples;
        collected_ = pre() + 1;
        delay_ = 0;
        firstStep_ = std::int64_t(view.step) - std::int64_t(pre()) * d;
        if (collected_ == settings_.samples) finish(sampleTime);
    } else {
        head_ = pos_ = collected_ = 0;
        delay_ = std::uint32_t(settings_.prePost);
        firstStep_ = std::int64_t(view.step) + std::int64_t(settings_.prePost) * d;
    }
}

void Run::acquiringSample(const StepView &view, double sampleTime) noexcept {
    // The trigger signal is followed while acquiring too: after an
    // autorestart the level is crossed from the acquisition's last sample.
    previous_ = view.signal(settings_.triggerSignal);
    havePrevious_ = true;
    // A delay of 5 skips four samples and takes the fifth after the trigger, which agrees with
    // firstStep_.
    if (delay_ > 0 && --delay_ > 0) return;
    takeRow(view);
    pos_ = (pos_ + 1) % settings_.samples;
    if (++collected_ == settings_.samples) finish(sampleTime);
}

void Run::finish(double sampleTime) noexcept {
    Buffer &b = buffers_[current_];
    b.head = head_;
    b.sequence = completed_.load(std::memory_order_relaxed) + 1;
    completed_.store(b.sequence, std::memory_order_relaxed);
    b.startTime = double(firstStep_) * sampleTime;
    b.interval = sampleTime * double(settings_.decimation);
    b.lost = lost_.load(std::memory_order_relaxed);
    // Stored last, with release: from here on the buffer is the reader's, and its fields must be
    // complete.
    b.state.store(Buffer::kFull, std::memory_order_release);
    if (!settings_.autorestart) {
        phase_.store(Phase::finished, std::memory_order_release);
        return;
    }
    const std::uint32_t next = (current_ + 1) % bufferCount_;
    if (buffers_[next].state.load(std::memory_order_acquire) == Buffer::kFree)
        begin(next);
    else
        phase_.store(Phase::heldUp, std::memory_order_release);
}

void Run::begin(std::uint32_t buffer) noexcept {
    current_ = buffer;
    // taken_ starts again from 0, so pre-trigger samples are collected anew and do not reach back
    // into the previous acquisition.
    pos_ = taken_ = collected_ = delay_ = 0;
    scopePending_ = false;
    phase_.store(Phase::waiting, std::memory_order_release);
}

}  // namespace zeltarget::scopes
