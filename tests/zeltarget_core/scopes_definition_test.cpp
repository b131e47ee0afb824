// Scope definitions, settings and records through the requests, the bounds
// of a target's scopes, and the hand-over of target and file scope
// acquisitions to the sinks.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "proto/scope_record.h"
#include "tests/eventually.h"
#include "zeltarget/core/scope_sink.h"
#include "scope_fixture.h"

namespace {

// Sends each listed request once with a byte too many and, where it has a payload, once with a
// byte too few; both must be refused as badRequest. Scope 1 is defined first, so a refusal cannot
// come from the scope being absent.
TEST_F(ScopeTest, ScopeRequestsReadTheirWholePayload) {
    ASSERT_EQ(define(1).status, Status::ok);
    const std::vector<std::pair<Msg, Writer>> requests = [] {
        std::vector<std::pair<Msg, Writer>> r;
        r.emplace_back(Msg::scopeAdd, payload<zelwire::msg::scopeAdd>({1, 2}));
        r.emplace_back(Msg::scopeList, payload<zelwire::msg::scopeList>());
        r.emplace_back(Msg::scopeAddSignal, payload<zelwire::msg::scopeAddSignal>({1, 0}));
        r.emplace_back(Msg::scopeSignals, payload<zelwire::msg::scopeSignals>({1}));
        r.emplace_back(Msg::scopeStart, payload<zelwire::msg::scopeStart>({1}));
        r.emplace_back(Msg::scopeData, payload<zelwire::msg::scopeData>({1, 0, 0, 0, 1}));
        r.emplace_back(Msg::scopeGetRecord, payload<zelwire::msg::scopeGetRecord>({1}));
        r.emplace_back(Msg::scopeSetRecord, payload<zelwire::msg::scopeSetRecord>({std::vector<std::uint8_t>(136)}));
        r.emplace_back(Msg::scopeRemove, payload<zelwire::msg::scopeRemove>({1}));
        return r;
    }();
    for (const auto &[type, payload] : requests) {
        Writer longer;
        longer.raw(payload.data()).u8(0);
        EXPECT_EQ(call(type, longer).status, Status::badRequest) << std::hex << unsigned(type);
        // An empty payload has no byte to drop, and pop_back on an empty vector would be undefined
        // behaviour.
        if (payload.data().empty()) continue;
        std::vector<std::uint8_t> shorter = payload.vector();
        shorter.pop_back();
        EXPECT_EQ(call(type, Writer().raw(shorter)).status, Status::badRequest) << std::hex << unsigned(type);
    }
    // Here the encoder builds the payload, so nothing was cut off it afterwards: the refusal rests
    // on the record itself being one byte shorter than the 136 bytes used above.
    EXPECT_EQ(ask<zelwire::msg::scopeSetRecord>({std::vector<std::uint8_t>(135)}).status, Status::badRequest);
    // A malformed request that was carried out would show here: the add would leave {1, 2}, the
    // remove an empty list.
    EXPECT_EQ(call(Msg::scopeList).reader().i32s(), std::vector<std::int32_t>{1});
}

TEST_F(ScopeTest, DefinitionsAndSignals) {
    // The types come from the numbers: scope 5 gets 5 % 3 + 1 = 3 (file), scope 1 gets 2 (target)
    // and scope 3 gets 1. They are defined out of order, so the ascending list on the next line
    // shows that the reply is sorted by number and not by time of definition.
    for (std::int32_t s : {5, 1, 3}) ASSERT_EQ(define(s, ScopeType(s % 3 + 1)).status, Status::ok);
    EXPECT_EQ(call(Msg::scopeList).reader().i32s(), (std::vector<std::int32_t>{1, 3, 5}));
    EXPECT_EQ(property(5, Prop::scopeType), 3.0);
    EXPECT_EQ(property(1, Prop::scopeType), 2.0);
    // The display draws the target scopes, and only those.
    EXPECT_EQ(reply("1030;"), "1");
    // Returns only the status, because whether the scope may be asked for its grid is what matters
    // here. Scope 1 is a target scope and answers; scope 3 exists but has another type and gets
    // indexRange, the same as a scope that is gone.
    const auto displayGrid = [&](std::int32_t scope) {
        return ask<zelwire::msg::getValue>({std::uint16_t(Prop::displayGrid), scope}).status;
    };
    EXPECT_EQ(displayGrid(1), Status::ok);
    EXPECT_EQ(displayGrid(3), Status::indexRange);
    // Three ways for a definition to fail with badValue: a number already in use, the number 0,
    // and a type outside the known ones.
    EXPECT_EQ(define(3).status, Status::badValue);
    EXPECT_EQ(define(0).status, Status::badValue);
    EXPECT_EQ(ask<zelwire::msg::scopeAdd>({4, 7}).status, Status::badValue);
    // Signal 2 goes in before signal 0, and the list read back is {2, 0}: unlike the scope list, a
    // scope's signals keep the order in which they were added.
    for (std::int32_t signal : {2, 0}) ASSERT_EQ(addSignal(3, signal).status, Status::ok);
    EXPECT_EQ(addSignal(3, 2).status, Status::badValue);        // already in it
    EXPECT_EQ(addSignal(3, 3).status, Status::indexRange);      // the sine has 3 signals
    EXPECT_EQ(addSignal(9, 0).status, Status::indexRange);      // no such scope
    EXPECT_EQ(ask<zelwire::msg::scopeSignals>({3}).reader().i32s(), (std::vector<std::int32_t>{2, 0}));
    // Signal 1 exists in the application but is not in this scope, so removing it is an
    // indexRange, not a silent success.
    EXPECT_EQ(ask<zelwire::msg::scopeRemoveSignal>({3, 1}).status, Status::indexRange);
    ASSERT_EQ(ask<zelwire::msg::scopeRemoveSignal>({3, 2}).status, Status::ok);
    EXPECT_EQ(ask<zelwire::msg::scopeSignals>({3}).reader().i32s(), std::vector<std::int32_t>{0});
    ASSERT_EQ(act(Msg::scopeRemove, 3).status, Status::ok);
    EXPECT_EQ(act(Msg::scopeRemove, 3).status, Status::indexRange);
    EXPECT_EQ(call(Msg::scopeList).reader().i32s(), (std::vector<std::int32_t>{1, 5}));
    // Scopes belong to the application.
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(call(Msg::scopeList).reader().i32s(), std::vector<std::int32_t>{});
    EXPECT_EQ(displayGrid(1), Status::indexRange);
    EXPECT_EQ(reply("1030;"), "0");
    // A target scope is defined again so that the unload has something to remove; otherwise the
    // \"0\" below would only repeat the state after the load.
    ASSERT_EQ(define(2, ScopeType::target).status, Status::ok);
    ASSERT_EQ(call(Msg::unloadApp).status, Status::ok);
    EXPECT_EQ(reply("1030;"), "0");
    EXPECT_EQ(call(Msg::scopeList).reader().i32s(), std::vector<std::int32_t>{});
    EXPECT_EQ(define(1).status, Status::noApplication);
    EXPECT_EQ(act(Msg::scopeStart, 1).status, Status::noApplication);
}

// A scope's shape holds for as long as the definitions' number does: every
// change of any scope's definition gives a new number, and a window request
// naming an old one is refused with nothing sent; reading, starting or
// fetching keeps it.
TEST_F(ScopeTest, TheDefinitionsNumberMovesOnAtEveryChange) {
    // One signal and 20 samples give the scope a known shape, which the window requests below use:
    // they ask for 20 samples from the start.
    ASSERT_EQ(define(1).status, Status::ok);
    ASSERT_EQ(addSignal(1, kGain).status, Status::ok);
    ASSERT_EQ(setting(1, Prop::scopeSamples, 20).status, Status::ok);
    const Shape first = shape(1);
    ASSERT_EQ(first.status, Status::ok);
    EXPECT_NE(first.definitions, 0u);
    EXPECT_EQ(first.signals, std::vector<std::int32_t>{kGain});
    EXPECT_EQ(first.samples, 20);
    EXPECT_EQ(shape(9).status, ask<zelwire::msg::scopeSignals>({9}).status);  // no such scope, as scopeSignals
    // Starting the scope, running it to its end, fetching a window and reading a setting come
    // between the two readings of the number, which must be equal at the end of this block.
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    runSteps(100);
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(columns(1, 0, 20, 1, 0, first.definitions).status, Status::ok);
    EXPECT_EQ(property(1, Prop::scopeSamples), 20.0);
    EXPECT_EQ(shape(1).definitions, first.definitions);

    // Fetched before the changes, so it still holds the old trigger level. When it is set after
    // \"a setting\" has made the level 0.5, it puts the earlier level back.
    ScopeRecord record{};
    ASSERT_TRUE(zelwire::decodeScopeRecord(ask<zelwire::msg::scopeGetRecord>({1}).reader().bytes(), record));
    // The order matters: kWave has to be added before it can be removed, and scope 2 defined
    // before it can be removed. The last two entries touch only scope 2, yet they must move the
    // number that scope 1 reports.
    const std::pair<const char *, std::function<Reply()>> changes[] = {
        {"a signal added", [&] { return addSignal(1, kWave); }},
        {"a signal removed", [&] { return ask<zelwire::msg::scopeRemoveSignal>({1, kWave}); }},
        {"a setting", [&] { return setting(1, Prop::scopeTriggerLevel, 0.5); }},
        {"a record", [&] { return ask<zelwire::msg::scopeSetRecord>({zelwire::encodeScopeRecord(record)}); }},
        {"another scope added", [&] { return define(2); }},
        {"another scope removed", [&] { return act(Msg::scopeRemove, 2); }},
    };
    std::uint32_t before = first.definitions;
    for (const auto &[what, change] : changes) {
        SCOPED_TRACE(what);
        ASSERT_EQ(change().status, Status::ok);
        const Shape now = shape(1);
        EXPECT_NE(now.definitions, before);
        // The same window is asked for twice, with the number from before the change and with the
        // one after it. Only the number differs, so the refusal can have no other cause.
        EXPECT_EQ(columns(1, 0, 20, 1, 0, before).status, Status::scopeChanged);
        EXPECT_EQ(columns(1, 0, 20, 1, 0, now.definitions).status, Status::ok);
        // Each change is measured against the number its predecessor left, not against the first
        // one, so a change that leaves the number as it was cannot hide behind an earlier change.
        before = now.definitions;
    }
    load("sine", appText("sine.zelapp"));
    ASSERT_EQ(define(1).status, Status::ok);
    // A new application must not bring the last number back; otherwise a window request made for
    // the old scope 1 would be accepted for the new one.
    EXPECT_NE(shape(1).definitions, before);
}

// Fills each bound exactly and then goes one past it: 30 scopes, 20 signals in a scope, and the
// memory that all started scopes share.
TEST_F(ScopeTest, TheBoundsOfScopesAndTheirSignals) {
    load("large", appText("large.zelapp"));
    for (std::int32_t s = 1; s <= 30; ++s) ASSERT_EQ(define(s).status, Status::ok);
    EXPECT_EQ(define(31).status, Status::badValue);
    for (std::int32_t signal = 0; signal < 20; ++signal) ASSERT_EQ(addSignal(1, signal).status, Status::ok);
    EXPECT_EQ(addSignal(1, 20).status, Status::badValue);
    // The buffers of all started scopes together: two full scopes, not three.
    for (std::int32_t s : {1, 2, 3}) {
        // Scope 1 already has its 20 signals from above, so the loop fills only scopes 2 and 3.
        // Each full scope then needs 20 * 100000 = 2 million values: two make 4 million and fit, a
        // third would make 6 million and is refused at its start, not when its samples are set.
        for (std::int32_t signal = 0; s > 1 && signal < 20; ++signal) ASSERT_EQ(addSignal(s, signal).status, Status::ok);
        ASSERT_EQ(setting(s, Prop::scopeSamples, 100000).status, Status::ok);
    }
    EXPECT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    EXPECT_EQ(act(Msg::scopeStart, 2).status, Status::ok);
    EXPECT_EQ(act(Msg::scopeStart, 3).status, Status::badValue);
    // Scopes 1 and 2 already hold 4 million values. Starting 1 again works only if its old buffers
    // are released before the new ones are counted.
    EXPECT_EQ(act(Msg::scopeStart, 1).status, Status::ok);  // its own buffers are given back
    ASSERT_EQ(setting(2, Prop::scopeAutoRestart, 1).status, Status::ok);
    // With automatic restart, scope 2 needs 2 * 2 = 4 million values, which together with the 2
    // million of scope 1 come to the refused 6 million.
    EXPECT_EQ(act(Msg::scopeStart, 2).status, Status::badValue);  // two buffers
}

// Tries values just outside what each setting takes and checks that the old value is still there
// afterwards, so a setting must be checked before it is stored.
TEST_F(ScopeTest, SettingsRefusedKeepTheirValue) {
    ASSERT_EQ(define(1).status, Status::ok);
    struct Refused {
        Prop prop;
        double value;
        Status status;
    };
    // 100001 is one more than the sample count the bounds test sets successfully, and 10.5 is in
    // range but not whole. Trigger signal 3 is one past the last of the sine's three signals,
    // which gives indexRange instead of badValue. State and lost samples can be read, but writing
    // them is refused.
    const Refused cases[] = {
        {Prop::scopeSamples, 0, Status::badValue},        {Prop::scopeSamples, 100001, Status::badValue},
        {Prop::scopeSamples, 10.5, Status::badValue},     {Prop::scopeDecimation, 0, Status::badValue},
        {Prop::scopePrePost, -100000, Status::badValue},  {Prop::scopeTriggerMode, 4, Status::badValue},
        {Prop::scopeTriggerSlope, 3, Status::badValue},   {Prop::scopeAutoRestart, 2, Status::badValue},
        {Prop::scopeTriggerScopeSample, -1, Status::badValue},
        {Prop::scopeTriggerLevel, std::nan(""), Status::badValue},
        {Prop::scopeTriggerSignal, 3, Status::indexRange}, {Prop::scopeState, 1, Status::badValue},
        {Prop::scopeLostSamples, 0, Status::badValue},    {Prop(0x01FF), 0, Status::badRequest},
    };
    for (const Refused &c : cases) {
        // Property 0x01FF is refused as a request, so there is no earlier value to read or
        // compare. For the NaN case the comparison also works as a check: a stored NaN would not
        // equal anything, itself included.
        const double before = c.prop == Prop(0x01FF) ? 0.0 : property(1, c.prop);
        EXPECT_EQ(setting(1, c.prop, c.value).status, c.status) << std::hex << unsigned(c.prop);
        if (c.prop != Prop(0x01FF)) {
            EXPECT_EQ(property(1, c.prop), before) << std::hex << unsigned(c.prop);
        }
    }
    // A scope setting takes exactly one value, even if each of the two given would be allowed
    // alone.
    EXPECT_EQ(ask<zelwire::msg::setValue>({std::uint16_t(Prop::scopeSamples), 1, std::vector<double>{1, 2}})
                  .status,
              Status::badValue);
    EXPECT_EQ(setting(2, Prop::scopeSamples, 10).status, Status::indexRange);
    // The pre-trigger samples are checked against the samples at the start.
    ASSERT_EQ(setting(1, Prop::scopePrePost, -1000).status, Status::ok);
    // The scope still has its 1000 samples, so 1000 pre-trigger samples would leave none after
    // them. With 1001 samples one is left, and the start succeeds.
    EXPECT_EQ(act(Msg::scopeStart, 1).status, Status::badValue);
    ASSERT_EQ(setting(1, Prop::scopeSamples, 1001).status, Status::ok);
    EXPECT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
}

// Reads a fresh scope's record, writes a changed one back and checks it both as a record and
// through the single settings, so the two ways in must reach the same values.
TEST_F(ScopeTest, RecordRoundTrip) {
    ASSERT_EQ(define(4, ScopeType::target).status, Status::ok);
    // These two settings have no field in the record. They are set away from their defaults first,
    // so that a record which reset them would be noticed below.
    ASSERT_EQ(setting(4, Prop::scopeAutoRestart, 1).status, Status::ok);
    ASSERT_EQ(setting(4, Prop::scopeTriggerScopeSample, 6).status, Status::ok);
    ScopeRecord rec = record(4);
    EXPECT_EQ(rec.scopeno, 4);
    EXPECT_EQ(rec.scopetype, 2);
    EXPECT_EQ(rec.state, 0);
    // The signal list ends at the first -1, so an empty scope has -1 in its first slot.
    EXPECT_EQ(rec.signals[0], -1);
    EXPECT_EQ(rec.nosamples, 1000);
    EXPECT_EQ(rec.interleave, 1);

    const std::int32_t signals[] = {2, 0};
    std::copy(std::begin(signals), std::end(signals), rec.signals);
    rec.signals[2] = -1;
    rec.signals[3] = 77;  // after the end: not a signal
    rec.nosamples = 321;
    rec.interleave = 3;
    rec.triggermode = 2;
    rec.noprepostsamples = -7;
    rec.triggersignal = 2;
    // No scope 9 is defined. The record is still taken and the number kept, so the trigger scope
    // is not looked up when it is set.
    rec.triggerscope = 9;
    rec.triggerlevel = 0.25;
    rec.triggerslope = 2;
    rec.state = 3;  // not set by a record
    ASSERT_EQ(setRecord(rec).status, Status::ok);
    const ScopeRecord back = record(4);
    EXPECT_EQ(back.state, 0);
    EXPECT_EQ(std::vector<std::int32_t>(back.signals, back.signals + 3), (std::vector<std::int32_t>{2, 0, -1}));
    EXPECT_EQ(back.signals[19], -1);
    const std::pair<Prop, double> settings[] = {
        {Prop::scopeSamples, 321},       {Prop::scopeDecimation, 3},       {Prop::scopeTriggerMode, 2},
        {Prop::scopePrePost, -7},        {Prop::scopeTriggerSignal, 2},    {Prop::scopeTriggerScope, 9},
        {Prop::scopeTriggerLevel, 0.25}, {Prop::scopeTriggerSlope, 2},
        {Prop::scopeAutoRestart, 1},     {Prop::scopeTriggerScopeSample, 6},  // not in the record: kept
    };
    for (const auto &[prop, v] : settings) EXPECT_EQ(property(4, prop), v) << std::hex << unsigned(prop);
    // Compares the bytes of the level, which is stricter than ==: the double must pass through the
    // record unchanged.
    EXPECT_EQ(std::memcmp(&back.triggerlevel, &rec.triggerlevel, sizeof(double)), 0);

    // A record is taken whole or not at all.
    ScopeRecord bad = back;
    // Signal 1 would be valid by itself, while 0 samples is not. If the fields were stored as they
    // were checked, the signal list would already have changed by the time the record is refused;
    // the check on signals[0] below would then find 1 instead of 2.
    bad.signals[0] = 1;
    bad.nosamples = 0;
    EXPECT_EQ(setRecord(bad).status, Status::badValue);
    bad = back;
    // A record cannot turn an existing target scope into another type.
    bad.scopetype = 1;
    EXPECT_EQ(setRecord(bad).status, Status::badValue);
    bad = back;
    // A record does not define its scope: number 5 has to exist already.
    bad.scopeno = 5;
    EXPECT_EQ(setRecord(bad).status, Status::indexRange);
    EXPECT_EQ(record(4).signals[0], 2);
    EXPECT_EQ(property(4, Prop::scopeSamples), 321);
}

// Records what the service hands over, on its own thread.
class RecordingSink : public zeltarget::ScopeSink {
public:
    // Runs on the service's thread while the test reads, so the copy into the list is made under
    // the lock.
    void onAcquisition(const zeltarget::Acquisition &a) override {
        std::lock_guard lock(m);
        got.push_back(a);
    }
    void onScopeRemoved(std::int32_t scope) override {
        std::lock_guard lock(m);
        removed.push_back(scope);
    }
    // Returns a copy, so that the caller can go through it without the lock while more
    // acquisitions arrive.
    std::vector<zeltarget::Acquisition> acquisitions() {
        std::lock_guard lock(m);
        return got;
    }
    std::vector<std::int32_t> removals() {
        std::lock_guard lock(m);
        return removed;
    }
    // Until `n` acquisitions came, and no more for a while.
    std::vector<zeltarget::Acquisition> settled(std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (std::size_t seen = 0;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const std::size_t now = acquisitions().size();
            if (now >= n && now == seen) return acquisitions();
            seen = now;
            if (std::chrono::steady_clock::now() > until) return acquisitions();
        }
    }

private:
    // Guards both lists below.
    std::mutex m;
    std::vector<zeltarget::Acquisition> got;
    std::vector<std::int32_t> removed;
};

// A sink that holds up its first acquisition until the test lets it go, so
// that the loop runs on meanwhile and the scope has to lose samples.
class GatedSink : public RecordingSink {
public:
    void onAcquisition(const zeltarget::Acquisition &a) override {
        // Recorded before the wait, so the test can already see the acquisition that is being
        // held. The base class has released its own lock by then, and acquisitions() does not
        // block.
        RecordingSink::onAcquisition(a);
        std::unique_lock lock(m_);
        // The flag stays set once opened, so later acquisitions pass straight through; the
        // predicate also covers an open() that came before the wait.
        open_.wait(lock, [this] { return isOpen_; });
    }
    void open() {
        {
            // Changing the flag under the lock keeps the wake-up from falling between the waiter's
            // check and its sleep. The lock is released before the notify, so the woken thread
            // need not wait for it.
            std::lock_guard lock(m_);
            isOpen_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable open_;
    bool isOpen_ = false;
};

// The sinks outlive the service, as they must: members go after TearDown.
class SinkTest : public ScopeTest {
protected:
    RecordingSink targets, files;
    GatedSink slow;
    void TearDown() override {
        slow.open();  // the service's end waits for its scopes' worker
        ScopeTest::TearDown();
    }
};

TEST_F(SinkTest, TargetAndFileScopesReachTheirSinks) {
    // The second argument is the scope type the sink receives: 2 for target, 3 for file.
    target_->addScopeSink(targets, 2);
    target_->addScopeSink(files, 3);
    // Number, type and decimation are the same for each scope, so one variable checks all three.
    // Scope 3 takes every third step: its interval is 3 * kTs, sample i comes from step 3 * i, and
    // its last sample, 19, from step 57, well within the 100 steps run.
    for (const auto &[scope, type] : {std::pair{1, ScopeType::host}, std::pair{2, ScopeType::target},
                                      std::pair{3, ScopeType::file}}) {
        ASSERT_EQ(define(scope, type).status, Status::ok);
        ASSERT_EQ(addSignal(scope, kGain).status, Status::ok);
        ASSERT_EQ(setting(scope, Prop::scopeSamples, 20).status, Status::ok);
        ASSERT_EQ(setting(scope, Prop::scopeDecimation, scope).status, Status::ok);
        ASSERT_EQ(act(Msg::scopeStart, scope).status, Status::ok);
    }
    runSteps(100);
    for (auto &[sink, scope] : {std::pair{&targets, 2}, std::pair{&files, 3}}) {
        const std::vector<zeltarget::Acquisition> got = sink->settled(1);
        ASSERT_EQ(got.size(), 1u) << scope;
        const zeltarget::Acquisition &a = got[0];
        EXPECT_EQ(a.scope, scope);
        EXPECT_EQ(a.type, scope);
        EXPECT_EQ(a.sequence, 1u);
        EXPECT_EQ(a.startTime, 0.0);
        EXPECT_DOUBLE_EQ(a.interval, kTs * scope);
        EXPECT_EQ(a.signals, std::vector<std::int32_t>{kGain});
        EXPECT_EQ(a.names, std::vector<std::string>{"gain1"});
        ASSERT_EQ(a.samples, 20u);
        ASSERT_EQ(a.data.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(a.data[i], gainAt(std::int64_t(i) * scope));
        EXPECT_EQ(a.lost, 0u);
        // The host sees it too.
        ASSERT_TRUE(finished(scope));
        EXPECT_EQ(data(scope, kGain, 0, 20), a.data);
    }
    ASSERT_TRUE(finished(1));  // the host scope reached no sink
    // The two ways of losing a scope: 2 is removed by request, 3 goes with the application. Both
    // must be reported, each to the sink of its type.
    ASSERT_EQ(act(Msg::scopeRemove, 2).status, Status::ok);
    call(Msg::unloadApp);
    // The removals may reach the sinks after the requests have been answered, hence the wait,
    // limited to 20 seconds so that a missing one fails instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((targets.removals().empty() || files.removals().empty()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(targets.removals(), std::vector<std::int32_t>{2});
    EXPECT_EQ(files.removals(), std::vector<std::int32_t>{3});

    // A reboot removes the scopes; the sinks stay registered.
    load("sine", appText("sine.zelapp"));
    ASSERT_EQ(define(6, ScopeType::target).status, Status::ok);
    target_->reboot();
    // Read without waiting: the test relies on the removal having been delivered by the time
    // reboot() returns.
    EXPECT_EQ(targets.removals(), (std::vector<std::int32_t>{2, 6}));
    load("sine", appText("sine.zelapp"));
    ASSERT_EQ(define(7, ScopeType::target).status, Status::ok);
    ASSERT_EQ(setting(7, Prop::scopeSamples, 5).status, Status::ok);
    ASSERT_EQ(act(Msg::scopeStart, 7).status, Status::ok);
    runSteps(10);
    // The sink still holds the acquisition of scope 2 from the first part, so the one from scope 7
    // is the second.
    const std::vector<zeltarget::Acquisition> got = targets.settled(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].scope, 7);
}

// A restarting target scope whose sink cannot keep up: every sample the
// scope did not take is in the count of lost samples, so the acquisitions
// and the losses between them account for every step.
TEST_F(SinkTest, LostSamplesAccountForEveryGapBetweenAcquisitions) {
    target_->addScopeSink(slow, 2);
    ASSERT_EQ(define(1, ScopeType::target).status, Status::ok);
    ASSERT_EQ(addSignal(1, kGain).status, Status::ok);
    ASSERT_EQ(setting(1, Prop::scopeSamples, 25).status, Status::ok);
    ASSERT_EQ(setting(1, Prop::scopeAutoRestart, 1).status, Status::ok);
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    // Runs until stopped: the sink holds the first acquisition while the
    // loop fills both buffers and loses what comes after them.
    ASSERT_EQ(set(Prop::stopTime, {1e9 * kTs}).status, Status::ok);
    start();
    // The loop runs by itself, so the gate may open only after a loss has been seen; opening it
    // earlier could let the sink keep up.
    ASSERT_TRUE(zeltest::eventually([&] { return property(1, Prop::scopeLostSamples) > 0.0; })) << "no sample was lost";
    slow.open();
    // The held acquisition and the two buffers make at most three from before the loss, so a
    // fourth was taken after it.
    ASSERT_TRUE(zeltest::eventually([&] { return slow.acquisitions().size() >= 4; }))
        << "no acquisition after the losses";
    ASSERT_EQ(call(Msg::stopApp).status, Status::ok);
    const std::vector<zeltarget::Acquisition> got = slow.settled(4);
    ASSERT_GE(got.size(), 4u);
    EXPECT_GT(got.back().lost, 0u);
    std::int64_t expectFirst = 0;
    std::uint64_t lost = 0;
    for (std::size_t n = 0; n < got.size(); ++n) {
        const zeltarget::Acquisition &a = got[n];
        // The sequence has no holes: losses appear in the count of lost samples, not as skipped
        // numbers.
        EXPECT_EQ(a.sequence, n + 1);
        const std::int64_t first = std::llround(a.startTime / kTs);
        // The lost count is a running total, so its growth is the gap. With 25 samples from step
        // 0, the next acquisition is due at step 25; if the total has risen from 0 to 40
        // meanwhile, it must start at step 65.
        EXPECT_EQ(first, expectFirst + std::int64_t(a.lost - lost)) << "acquisition " << n;
        for (std::size_t i = 0; i < a.samples; ++i)
            ASSERT_DOUBLE_EQ(a.data[i], gainAt(first + std::int64_t(i))) << "acquisition " << n;
        expectFirst = first + 25;
        lost = a.lost;
    }
    // The scope may have lost more samples after the last acquisition handed over, so its own
    // count can be higher, but not lower.
    EXPECT_GE(property(1, Prop::scopeLostSamples), double(lost));
}

}  // namespace
