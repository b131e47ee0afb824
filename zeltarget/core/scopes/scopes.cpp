/*
 * Keeps the numbered scopes of the loaded application, with their settings, runs and finished
 * acquisitions. Settings are changed on a copy and checked before they are stored; start() turns
 * them into a Run and puts it in the bank for the loop. collect() copies out a host scope's
 * buffers on request, while a worker thread copies those of target and file scopes and hands them
 * to the sinks. The map of scopes changes only under m_, which the worker holds while it walks the
 * map. A replaced run waits in retired_ until the loop has let go of it.
 */
#include "zeltarget/core/scopes/scopes.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <utility>

#include "zeltarget/core/refusal.h"

namespace zeltarget::scopes {
namespace {

using zelwire::Prop;
using zelwire::ScopeState;
using zelwire::ScopeType;
using zelwire::Status;

// While a target or file scope may still finish an acquisition the worker
// looks for one this often; otherwise it sleeps until told.
constexpr auto kWorkerPoll = std::chrono::milliseconds(1);

// The settings a host sets one at a time, with what each may hold and the
// field of the scope record that carries it (none for two of them). The
// trigger signal's bound is the application's signal count.
struct IntSetting {
    // One row drives check(), get(), set(), record() and setRecord() through its member pointers,
    // so a setting added to the table is handled by all five.
    Prop prop;
    const char *name;
    std::int32_t Settings::*field;
    std::int64_t min, max;
    std::int32_t ScopeRecord::*inRecord;
};
// A mark, not a limit: check() puts the last signal's index in its place and answers indexRange
// instead of badValue.
constexpr std::int64_t kSignalBound = -1;
const IntSetting kIntSettings[] = {
    {Prop::scopeSamples, "samples", &Settings::samples, 1, kMaxSamples, &ScopeRecord::nosamples},
    {Prop::scopePrePost, "pre/post-trigger samples", &Settings::prePost, -(kMaxSamples - 1), INT32_MAX,
     &ScopeRecord::noprepostsamples},
    {Prop::scopeDecimation, "decimation", &Settings::decimation, 1, INT32_MAX, &ScopeRecord::interleave},
    {Prop::scopeTriggerMode, "trigger mode", &Settings::triggerMode, 0, 3, &ScopeRecord::triggermode},
    {Prop::scopeTriggerSignal, "trigger signal", &Settings::triggerSignal, 0, kSignalBound,
     &ScopeRecord::triggersignal},
    {Prop::scopeTriggerScope, "trigger scope", &Settings::triggerScope, INT32_MIN, INT32_MAX,
     &ScopeRecord::triggerscope},
    {Prop::scopeTriggerScopeSample, "trigger scope sample", &Settings::triggerScopeSample, 0, INT32_MAX, nullptr},
    {Prop::scopeTriggerSlope, "trigger slope", &Settings::triggerSlope, 0, 2, &ScopeRecord::triggerslope},
    {Prop::scopeAutoRestart, "autorestart", &Settings::autorestart, 0, 1, nullptr},
};

// Used by set() only to choose its answer: these are refused as read-only, other unknown
// properties as a bad request.
const Prop kReadOnly[] = {Prop::scopeType, Prop::scopeState, Prop::scopeStartTime, Prop::scopeFinished,
                          Prop::scopeLostSamples};

const IntSetting *intSetting(Prop prop) {
    for (const IntSetting &s : kIntSettings)
        if (s.prop == prop) return &s;
    return nullptr;
}

// A held-up run reports finished, since a complete acquisition is there to be read even though the
// run goes on once a buffer is free.
ScopeState code(Phase p) {
    switch (p) {
    case Phase::waiting: return ScopeState::waiting;
    case Phase::acquiring: return ScopeState::acquiring;
    case Phase::heldUp:
    case Phase::finished: return ScopeState::finished;
    case Phase::interrupted: break;
    }
    return ScopeState::interrupted;
}

bool knownType(std::int32_t type) {
    return type == std::int32_t(ScopeType::host) || type == std::int32_t(ScopeType::target) ||
           type == std::int32_t(ScopeType::file);
}

}  // namespace

// The thread may enter work() before this constructor returns, so whatever it uses must be
// declared ahead of worker_.
Scopes::Scopes(DefinitionWatch watch) : watch_(std::move(watch)), worker_([this] { work(); }) {}

Scopes::~Scopes() {
    {
        // Set under the lock so that the worker cannot test quit_, miss the change and then go to
        // sleep on it.
        std::lock_guard lock(m_);
        quit_ = true;
    }
    wake_.notify_all();
    // After the join no other thread touches removals_ and sinks_, so the loops below need no
    // lock.
    worker_.join();
    // The sinks outlive the scopes: they hear of the last removals (a
    // reboot's) even when the worker had no time left to tell them.
    for (const Removal &r : removals_)
        for (const SinkEntry &s : sinks_)
            if (s.type == int(r.type)) s.sink->onScopeRemoved(r.scope);
}

void Scopes::addSink(ScopeSink &sink, int type) {
    std::lock_guard lock(m_);
    sinks_.push_back({&sink, type});
}

std::vector<Scopes::SinkEntry> Scopes::sinks() const {
    std::lock_guard lock(m_);
    return sinks_;
}

// ---- the application -------------------------------------------------------

void Scopes::install(Engine &engine, const Application &app) {
    // The scopes belong to one application, as their signal numbers index its list, so the old
    // ones go before the new application is set.
    unload();
    engine_ = &engine;
    app_ = &app;
    engine.addHook(&bank_);
}

// Removes every scope as remove() would, but in one locked step. The numbers and types are kept in
// gone because the watch is called after the map is empty and the lock released.
void Scopes::unload() {
    std::vector<Removal> gone;
    {
        std::lock_guard lock(m_);
        for (auto &[number, scope] : scopes_) {
            retire(scope);
            gone.push_back({number, scope.type});
        }
        removals_.insert(removals_.end(), gone.begin(), gone.end());
        scopes_.clear();
        ++changes_;
    }
    wake_.notify_all();
    if (watch_)
        for (const Removal &r : gone) watch_(r.scope, r.type, false);
    engine_ = nullptr;
    app_ = nullptr;
    changed();
    reclaim();
}

void Scopes::changed() {
    // Moves on whenever a definition changes, not when a run starts or stops. After a wrap it
    // skips 0, so 0 is never the count that follows a change.
    if (++definitions_ == 0) definitions_ = 1;
}

void Scopes::beforeStart() {
    // Called with no loop running, which endRunOfApplication() requires. A run that took samples
    // in the last run of the application ends here, while one that was started and saw no step
    // stays armed for the coming one.
    reclaim();
    bank_.setSampleTime(engine_->sampleTime());
    for (auto &[number, scope] : scopes_)
        if (scope.run) scope.run->endRunOfApplication();
}

void Scopes::retire(Scope &scope) {
    if (!scope.run) return;
    // The slot is emptied first, and the run is only set aside, because the loop may be inside its
    // step() at this moment. The mark is what reclaim() later gives to the bank to learn whether
    // the run can be freed. Callers hold m_, since the worker reads scope.run too.
    const std::uint64_t mark = bank_.put(scope.slot, nullptr);
    retired_.push_back({std::move(scope.run), mark});
}

void Scopes::reclaim() {
    const bool running = loopRunning();
    // With no loop running nobody can still be stepping a retired run, so the marks need not be
    // asked.
    std::erase_if(retired_, [&](const Retired &r) { return !running || bank_.mayFree(r.mark); });
}

// ---- definitions -----------------------------------------------------------

Status Scopes::find(std::int32_t number, Scope *&scope, std::string &detail) {
    if (!engine_) return refuse(detail, Status::noApplication, "no application loaded");
    // Nearly every request comes through here, so retired runs are freed along the way, without a
    // timer or a thread for it.
    reclaim();
    const auto it = scopes_.find(number);
    if (it == scopes_.end()) return refuse(detail, Status::indexRange, "no scope " + std::to_string(number));
    // The pointer leads into scopes_ and dies with the entry, which is why remove() copies the
    // type before it erases.
    scope = &it->second;
    return Status::ok;
}

Status Scopes::add(std::int32_t type, std::int32_t number, std::string &detail) {
    if (!engine_) return refuse(detail, Status::noApplication, "no application loaded");
    if (!knownType(type)) return refuse(detail, Status::badValue, "scope type must be 1, 2 or 3");
    if (number < 1) return refuse(detail, Status::badValue, "scope numbers begin at 1");
    if (scopes_.count(number)) return refuse(detail, Status::badValue, "scope " + std::to_string(number) + " exists");
    if (scopes_.size() >= std::size_t(zelwire::kMaxScopes))
        return refuse(detail, Status::badValue, "a target holds at most " + std::to_string(zelwire::kMaxScopes) + " scopes");
    std::vector<bool> used(ScopeBank::kSlots, false);
    // Takes the lowest free slot: with slots 0, 1 and 3 in use the new scope gets 2. The search
    // needs kSlots to be no smaller than kMaxScopes, or a full bank would yield an index past its
    // end.
    for (const auto &[n, s] : scopes_) used[s.slot] = true;
    Scope scope;
    scope.number = number;
    scope.type = ScopeType(type);
    scope.slot = std::size_t(std::find(used.begin(), used.end(), false) - used.begin());
    {
        // Only the insertion is locked. The worker is not woken, because a scope without a run has
        // nothing for it to do.
        std::lock_guard lock(m_);
        scopes_.emplace(number, std::move(scope));
    }
    changed();
    if (watch_) watch_(number, ScopeType(type), true);
    return Status::ok;
}

Status Scopes::remove(std::int32_t number, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    const ScopeType type = scope->type;
    {
        std::lock_guard lock(m_);
        // Retiring, noting the removal and erasing happen under one lock, so the worker sees
        // either the scope with its run or the removal, not a state between them.
        retire(*scope);
        removals_.push_back({number, type});
        scopes_.erase(number);
        ++changes_;
    }
    changed();
    wake_.notify_all();
    if (watch_) watch_(number, type, false);
    return Status::ok;
}

std::vector<std::int32_t> Scopes::list() const {
    std::vector<std::int32_t> numbers;
    for (const auto &[number, scope] : scopes_) numbers.push_back(number);
    return numbers;
}

std::size_t Scopes::count(ScopeType type) const {
    return std::size_t(std::count_if(scopes_.begin(), scopes_.end(),
                                     [&](const auto &entry) { return entry.second.type == type; }));
}

// Checks a whole set of settings, so a setter can change one field of a copy and leave the stored
// settings as they were when this refuses. Rules that tie settings together, such as pre-trigger
// samples against samples, are left to start(), so that the host can set them in any order.
Status Scopes::check(const Settings &s, std::string &detail) const {
    const std::int64_t signals = std::int64_t(app_->signals.size());
    for (const IntSetting &row : kIntSettings) {
        // Held in 64 bits so that the bounds and the signal count compare without wrapping.
        const std::int64_t v = s.*row.field;
        const std::int64_t max = row.max == kSignalBound ? signals - 1 : row.max;
        if (v < row.min || v > max)
            return refuse(detail, row.max == kSignalBound ? Status::indexRange : Status::badValue,
                          std::string(row.name) + " " + std::to_string(v) + " is outside " +
                              std::to_string(row.min) + " to " + std::to_string(max));
    }
    if (!std::isfinite(s.triggerLevel)) return refuse(detail, Status::badValue, "trigger level must be finite");
    if (s.signals.size() > std::size_t(zelwire::kScopeSignals))
        return refuse(detail, Status::badValue,
                      "a scope holds at most " + std::to_string(zelwire::kScopeSignals) + " signals");
    for (std::size_t i = 0; i < s.signals.size(); ++i) {
        if (s.signals[i] < 0 || s.signals[i] >= signals)
            return refuse(detail, Status::indexRange, "no signal " + std::to_string(s.signals[i]));
        // Looks for the first occurrence before place i: in {4, 7, 4} the search for the last 4
        // stops at place 0, not at its own place 2, so it is refused.
        if (std::find(s.signals.begin(), s.signals.begin() + std::ptrdiff_t(i), s.signals[i]) !=
            s.signals.begin() + std::ptrdiff_t(i))
            return refuse(detail, Status::badValue, "signal " + std::to_string(s.signals[i]) + " is in the scope");
    }
    return Status::ok;
}

Status Scopes::addSignal(std::int32_t number, std::int32_t signal, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    Settings next = scope->settings;
    next.signals.push_back(signal);
    if (const Status st = check(next, detail); st != Status::ok) return st;
    // No lock is needed, as the worker does not read these settings. A run already started keeps
    // its own copy, so the change takes effect at the next start().
    scope->settings = std::move(next);
    changed();
    return Status::ok;
}

Status Scopes::removeSignal(std::int32_t number, std::int32_t signal, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    std::vector<std::int32_t> &list = scope->settings.signals;
    const auto it = std::find(list.begin(), list.end(), signal);
    // No check() is needed after this: taking a signal out cannot break a rule that held before.
    if (it == list.end())
        return refuse(detail, Status::indexRange,
                      "signal " + std::to_string(signal) + " is not in scope " + std::to_string(number));
    list.erase(it);
    changed();
    return Status::ok;
}

Status Scopes::signals(std::int32_t number, std::vector<std::int32_t> &out, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    out = scope->settings.signals;
    return Status::ok;
}

Status Scopes::shape(std::int32_t number, std::vector<std::int32_t> &signals, std::int32_t &samples,
                     std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    signals = scope->settings.signals;
    samples = scope->settings.samples;
    return Status::ok;
}

// ---- runs ------------------------------------------------------------------

Status Scopes::start(std::int32_t number, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    const Settings &s = scope->settings;
    // The trigger sample itself needs a place: with 10 samples, -9 is accepted and fills the
    // buffer at the trigger, while -10 is refused. Widened first so that the negation cannot
    // overflow.
    if (-std::int64_t(s.prePost) >= s.samples)
        return refuse(detail, Status::badValue, "pre-trigger samples must be fewer than the samples");
    const auto mode = zelwire::TriggerMode(s.triggerMode);
    // Tested here and not in check(), since the other scope may be defined later or removed again
    // in the meantime.
    if (mode == zelwire::TriggerMode::scope && (s.triggerScope == number || !scopes_.count(s.triggerScope)))
        return refuse(detail, Status::badValue, "trigger scope must be another defined scope");
    // Two buffers with autorestart: 1000 samples of 3 signals make 6000 values, against 3000
    // without it. This scope's present run is left out of the sum below because the new one
    // replaces it.
    const std::size_t values = (s.autorestart ? 2u : 1u) * std::size_t(s.samples) * s.signals.size();
    std::size_t held = 0;
    for (const auto &[n, other] : scopes_)
        if (other.run && n != number) held += other.run->values();
    if (held + values > kMaxValues)
        return refuse(detail, Status::badValue,
                      "the buffers of the started scopes would hold more than " + std::to_string(kMaxValues) +
                          " values");

    RunSettings r;
    r.scope = number;
    r.type = scope->type;
    for (std::int32_t signal : s.signals) {
        r.signals.push_back(std::uint32_t(signal));
        // The names are copied into the run, so acquisitions carry them without going back to the
        // application.
        r.names.push_back(app_->signals[std::size_t(signal)]);
    }
    r.samples = std::uint32_t(s.samples);
    r.prePost = s.prePost;
    r.decimation = std::uint32_t(s.decimation);
    r.mode = mode;
    r.triggerSignal = std::uint32_t(s.triggerSignal);
    r.triggerLevel = s.triggerLevel;
    r.triggerSlope = zelwire::TriggerSlope(s.triggerSlope);
    r.triggerScope = s.triggerScope;
    r.triggerScopeSample = std::uint32_t(s.triggerScopeSample);
    r.autorestart = s.autorestart != 0;
    // Built before the lock is taken, so the allocation of the buffers does not hold up the
    // worker.
    auto run = std::make_unique<Run>(std::move(r));
    {
        std::lock_guard lock(m_);
        // The old run leaves the slot before the new one enters. The view and the latest
        // acquisition go with it, so a data request after a start cannot return results of the run
        // before.
        retire(*scope);
        scope->run = std::move(run);
        scope->view.reset();
        scope->viewRead = false;
        scope->latest.reset();
        bank_.put(scope->slot, scope->run.get());
        ++changes_;
    }
    wake_.notify_all();
    return Status::ok;
}

Status Scopes::stop(std::int32_t number, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    // Only asks: the loop ends the run at its next step, while phase() reports the end at once. A
    // scope that was not started is left alone and still answers ok.
    if (scope->run) scope->run->requestStop();
    return Status::ok;
}

Status Scopes::trigger(std::int32_t number, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    if (scope->run) scope->run->softTrigger();
    return Status::ok;
}

ScopeState Scopes::state(const Scope &scope) const {
    return scope.run ? code(scope.run->phase(loopRunning())) : ScopeState::idle;
}

// Copies a full buffer into an acquisition of its own and gives the buffer back to the loop. The
// caller must be the buffer's only reader: the host's requests for host scopes, the worker for the
// others.
std::shared_ptr<const Acquisition> Scopes::takeOut(const Scope &scope, Buffer &buffer) {
    const RunSettings &s = scope.run->settings();
    auto a = std::make_shared<Acquisition>();
    a->scope = scope.number;
    a->type = std::int32_t(scope.type);
    a->sequence = buffer.sequence;
    a->startTime = buffer.startTime;
    a->interval = buffer.interval;
    a->signals.assign(s.signals.begin(), s.signals.end());
    a->names = s.names;
    a->samples = s.samples;
    a->lost = buffer.lost;
    const std::size_t width = s.signals.size(), n = s.samples;
    a->data.resize(width * n);
    for (std::size_t i = 0; i < n; ++i) {
        // Unrolls the ring and turns rows into columns. With 5 samples and head 3, samples 0 to 4
        // come from rows 3, 4, 0, 1, 2; signal c then lies in one piece from c * n on.
        const double *row = buffer.rows.data() + ((buffer.head + i) % n) * width;
        for (std::size_t c = 0; c < width; ++c) a->data[c * n + i] = row[c];
    }
    // Only after the last read: once released, the loop may write over the rows at any step.
    scope.run->release(buffer);
    return a;
}

// The host's view: a host scope's oldest finished acquisition once the view
// is empty; a target or file scope's last one handed to the sinks.
void Scopes::collect(Scope &scope) {
    // A view that is held stays, so a series of requests reads one and the same acquisition until
    // moveOn() or a new start drops it.
    if (scope.view || !scope.run) return;
    if (scope.type == ScopeType::host) {
        if (Buffer *b = scope.run->oldestFull()) scope.view = takeOut(scope, *b);
    } else {
        // The worker writes latest under this lock. A host scope needs none, because the worker
        // skips host scopes.
        std::lock_guard lock(m_);
        scope.view = scope.latest;
    }
    scope.viewRead = false;
    // Each view taken gets a new number, even when latest is still the same acquisition as before.
    if (scope.view) scope.viewNumber = ++views_;
}

// Asking whether a scope has finished moves the host on: past an
// acquisition of a restarting host scope once it has read from it, to the
// latest one of a target or file scope.
void Scopes::moveOn(Scope &scope) {
    // A host scope without autorestart keeps its single acquisition, however often the host asks.
    // With autorestart an unread one is kept too, so polling for the end does not throw away data.
    if (scope.run && scope.view && (scope.type != ScopeType::host || (scope.viewRead && scope.run->settings().autorestart)))
        scope.view.reset();
    collect(scope);
}

Status Scopes::viewWindow(std::int32_t number, std::int32_t first, std::int32_t count, std::int32_t step,
                          std::uint32_t most, Scope *&scope, std::string &detail) {
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    if (step < 1) return refuse(detail, Status::badValue, "step must be at least 1");
    if (count > std::int32_t(most))
        return refuse(detail, Status::badValue, "at most " + std::to_string(most) + " values a request");
    collect(*scope);
    if (!scope->view)
        return refuse(detail, Status::indexRange, "scope " + std::to_string(number) + " has no finished acquisition");
    const Acquisition &a = *scope->view;
    // Computed in 64 bits: first 10, count 5 and step 3 end at sample 22, so the acquisition needs
    // at least 23 samples. An empty window may begin as late as just past the last sample.
    const std::int64_t last = std::int64_t(first) + std::int64_t(count - 1) * step;
    if (first < 0 || count < 0 || (count > 0 ? last >= std::int64_t(a.samples) : first > std::int64_t(a.samples)))
        return refuse(detail, Status::indexRange,
                      "window outside the " + std::to_string(a.samples) + " samples of the acquisition");
    // Lets moveOn() drop this acquisition of a restarting host scope the next time the host asks
    // whether it has finished.
    scope->viewRead = true;
    return Status::ok;
}

Status Scopes::data(std::int32_t number, std::int32_t signal, std::int32_t first, std::int32_t count,
                    std::int32_t step, Window &out, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = viewWindow(number, first, count, step, zelwire::kDoublesPerReply, scope, detail);
        st != Status::ok)
        return st;
    const Acquisition &a = *scope->view;
    // Looked up in the acquisition and not in the settings, which may have changed since the run
    // was started.
    const auto column = std::find(a.signals.begin(), a.signals.end(), signal);
    if (column == a.signals.end())
        return refuse(detail, Status::indexRange, "signal " + std::to_string(signal) + " is not in the acquisition");
    // The window points into the data of the view, so it must be used before the view is dropped.
    out = {a.data.data() + std::size_t(column - a.signals.begin()) * a.samples, std::size_t(first), std::size_t(count),
           std::size_t(step)};
    return Status::ok;
}

Status Scopes::columns(std::int32_t number, std::int32_t first, std::int32_t count, std::int32_t step, Columns &out,
                       std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = viewWindow(number, first, count, step, zelwire::kWindowDoublesPerReply, scope, detail);
        st != Status::ok)
        return st;
    // Hands over the view itself with its number, which tells windows of one view from those of a
    // later one.
    out = {scope->view, scope->viewNumber, std::size_t(first), std::size_t(count), std::size_t(step)};
    return Status::ok;
}

// ---- the record and the properties -----------------------------------------

Status Scopes::counts(std::int32_t number, Counts &out, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    collect(*scope);  // the acquisition a data request would read
    out = Counts{};
    // A scope that was not started answers with all counts at their defaults.
    if (!scope->run) return Status::ok;
    out.lost = scope->run->lost();
    out.completed = scope->run->completed();
    if (scope->view) out.lostBeforeView = scope->view->lost;
    return Status::ok;
}

Status Scopes::record(std::int32_t number, ScopeRecord &out, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    const Settings &s = scope->settings;
    out = ScopeRecord{};
    out.scopeno = number;
    out.scopetype = std::int32_t(scope->type);
    out.state = std::int32_t(state(*scope));
    // Places without a signal hold -1, which is where setRecord() stops reading the list.
    std::fill(std::begin(out.signals), std::end(out.signals), -1);
    std::copy(s.signals.begin(), s.signals.end(), out.signals);
    for (const IntSetting &row : kIntSettings)
        if (row.inRecord) out.*row.inRecord = s.*row.field;
    const std::uint64_t lost = scope->run ? scope->run->lost() : 0;
    // The 64-bit count is capped at INT32_MAX, as a plain cast could turn a large count negative.
    out.reserved1 = std::int32_t(std::min<std::uint64_t>(lost, INT32_MAX));
    out.triggerlevel = s.triggerLevel;
    return Status::ok;
}

Status Scopes::setRecord(const ScopeRecord &record, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(record.scopeno, scope, detail); st != Status::ok) return st;
    if (record.scopetype != std::int32_t(scope->type))
        return refuse(detail, Status::badValue, "a scope keeps its type");
    // Starts from the present settings because two of them have no field in the record and must
    // keep their values.
    Settings next = scope->settings;
    next.signals.clear();
    for (std::int32_t signal : record.signals) {
        if (signal == -1) break;
        next.signals.push_back(signal);
    }
    for (const IntSetting &row : kIntSettings)
        if (row.inRecord) next.*row.field = record.*row.inRecord;
    next.triggerLevel = record.triggerlevel;
    if (const Status st = check(next, detail); st != Status::ok) return st;
    scope->settings = std::move(next);
    changed();
    return Status::ok;
}

Status Scopes::get(Prop prop, std::int32_t number, std::vector<double> &out, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    if (const IntSetting *row = intSetting(prop)) {
        out = {double(scope->settings.*row->field)};
        return Status::ok;
    }
    switch (prop) {
    case Prop::scopeType: out = {double(scope->type)}; break;
    case Prop::scopeState: out = {double(state(*scope))}; break;
    case Prop::scopeStartTime:
        // Fetches a view if there is none but does not move on, so the time belongs to the
        // acquisition that a data request would read.
        collect(*scope);
        out = {scope->view ? scope->view->startTime : 0.0};
        break;
    case Prop::scopeTriggerLevel: out = {scope->settings.triggerLevel}; break;
    case Prop::scopeFinished:
        // This read has an effect: it may drop the present view and take the next one.
        moveOn(*scope);
        out = {scope->view ? 1.0 : 0.0};
        break;
    case Prop::scopeLostSamples: out = {double(scope->run ? scope->run->lost() : 0)}; break;
    default: return refuse(detail, Status::badRequest, "no scope property " + std::to_string(unsigned(prop)));
    }
    return Status::ok;
}

Status Scopes::set(Prop prop, std::int32_t number, const std::vector<double> &values, std::string &detail) {
    Scope *scope = nullptr;
    if (const Status st = find(number, scope, detail); st != Status::ok) return st;
    const IntSetting *row = intSetting(prop);
    if (!row && prop != Prop::scopeTriggerLevel) {
        for (Prop readOnly : kReadOnly)
            if (prop == readOnly) return refuse(detail, Status::badValue, "read-only property");
        return refuse(detail, Status::badRequest, "no scope property " + std::to_string(unsigned(prop)));
    }
    if (values.size() != 1) return refuse(detail, Status::badValue, "property takes 1 value");
    Settings next = scope->settings;
    if (row) {
        const double v = values[0];
        // The negated form also refuses NaN, which is not equal to itself; infinities pass the
        // whole-number test but fail the range. The cast below is defined only for values that get
        // this far.
        if (!(v == std::trunc(v) && v >= double(INT32_MIN) && v <= double(INT32_MAX)))
            return refuse(detail, Status::badValue, std::string(row->name) + " must be a 32-bit integer");
        next.*row->field = std::int32_t(v);
    } else {
        next.triggerLevel = values[0];
    }
    if (const Status st = check(next, detail); st != Status::ok) return st;
    scope->settings = std::move(next);
    changed();
    return Status::ok;
}

// ---- the worker ------------------------------------------------------------

void Scopes::work() {
    std::unique_lock lock(m_);
    std::vector<Removal> &removals = workerRemovals_;
    std::vector<Delivery> &deliveries = workerDeliveries_;
    std::vector<SinkEntry> &sinks = workerSinks_;
    while (!quit_) {
        // Noted before the scopes are looked at, so that a change made later in the round, while
        // the lock is open, shows as a difference at the wait.
        const std::uint64_t seen = changes_;
        removals.swap(removals_);
        bool busy = false;
        for (auto &[number, scope] : scopes_) {
            if (scope.type == ScopeType::host || !scope.run) continue;
            // Takes one buffer a scope in each round; if a second one is full, the next round,
            // which follows without a wait, gets it. The lock keeps the run from being retired
            // during the copy.
            if (Buffer *b = scope.run->oldestFull()) deliveries.push_back({takeOut(scope, *b), scope.run->id()});
            busy = busy || scope.run->active();
        }
        sinks.assign(sinks_.begin(), sinks_.end());
        // The sinks are called without the lock, so a slow one does not block requests. They work
        // from a copy of the list and from acquisitions that no longer depend on the run.
        lock.unlock();
        // Removals go first: the deliveries come from scopes that were there after those removals,
        // so a number removed and added again is heard of as gone before its new data arrives.
        for (const Removal &r : removals)
            for (const SinkEntry &s : sinks)
                if (s.type == int(r.type)) s.sink->onScopeRemoved(r.scope);
        for (const Delivery &d : deliveries)
            for (const SinkEntry &s : sinks)
                if (s.type == d.acquisition->type) s.sink->onAcquisition(*d.acquisition);
        lock.lock();
        // A scope started again or removed meanwhile keeps nothing of its old run.
        for (const Delivery &d : deliveries) {
            const auto it = scopes_.find(d.acquisition->scope);
            // The run's id is compared because the number alone may by now stand for a newer run,
            // whose view must not show old data.
            if (it != scopes_.end() && it->second.run && it->second.run->id() == d.run) it->second.latest = d.acquisition;
        }
        const bool worked = !deliveries.empty() || !removals.empty();
        // The acquisitions go now, not at the next round, which may be long.
        deliveries.clear();
        removals.clear();
        // Goes round again at once, as more buffers may have filled while the sinks were busy.
        if (worked) continue;
        // A change while the sinks were called is looked at before any wait.
        const auto changed = [&] { return quit_ || changes_ != seen; };
        // The loop does not signal a full buffer, so an active run has to be polled. Without one,
        // only a change or the end can bring work, and the wait has no time limit.
        if (busy)
            wake_.wait_for(lock, kWorkerPoll, changed);
        else
            wake_.wait(lock, changed);
    }
}

}  // namespace zeltarget::scopes
