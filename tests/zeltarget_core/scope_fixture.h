// Scopes of the sine application driven through Service::serve.
#ifndef ZEL_TESTS_TARGET_CORE_SCOPE_FIXTURE_H
#define ZEL_TESTS_TARGET_CORE_SCOPE_FIXTURE_H

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <utility>

#include "api/zelapi_types.h"
#include "target_fixture.h"

using zelwire::ScopeState;
using zelwire::ScopeType;
using zelwire::TriggerMode;
using zelwire::TriggerSlope;

// sine.zelapp: its signals and their values at step k.
constexpr std::int32_t kWave = 0, kGain = 1, kFilter = 2;
constexpr double kTs = 0.001;
// A 5 Hz sine of amplitude 2 has a period of 200 steps and peaks at step 50. The time is step x
// kTs, not a running sum, so no rounding error builds up over a long run.
inline double gainAt(std::int64_t step) {
    return 2.0 * std::sin(2.0 * std::numbers::pi * 5.0 * (double(step) * kTs));
}

class ScopeTest : public TargetTest {
protected:
    // The base comes first because load works on the target it sets up. The application is loaded
    // but not started, so a test can define its scopes before step 0.
    void SetUp() override {
        TargetTest::SetUp();
        load("sine", appText("sine.zelapp"));
    }

    // The message takes the type before the scope, the reverse of the parameters here. The reply
    // is returned unchecked so that tests can also expect refusals.
    Reply define(std::int32_t scope, ScopeType type = ScopeType::host) {
        return ask<zelwire::msg::scopeAdd>({std::int32_t(type), scope});
    }
    Reply addSignal(std::int32_t scope, std::int32_t signal) {
        return ask<zelwire::msg::scopeAddSignal>({scope, signal});
    }
    Reply setting(std::int32_t scope, Prop prop, double v) {
        return ask<zelwire::msg::setValue>({std::uint16_t(prop), scope, std::vector<double>{v}});
    }
    double property(std::int32_t scope, Prop prop) {
        const Reply r = ask<zelwire::msg::getValue>({std::uint16_t(prop), scope});
        // EXPECT and not ASSERT, since ASSERT only works in functions that return void. After a
        // failure the code runs on, and an empty answer gives -1.0, which `finished` takes as
        // false.
        EXPECT_EQ(r.status, Status::ok) << r.detail;
        zelwire::Reader in = r.reader();
        const std::vector<double> v = in.f64s();
        return v.empty() ? -1.0 : v[0];
    }
    ScopeState state(std::int32_t scope) { return ScopeState(property(scope, Prop::scopeState)); }
    // Asking can have an effect: with autorestart, once the held acquisition has been read, the
    // next call moves on to the following one. Asking again without reading stays on the same one.
    bool finished(std::int32_t scope) { return property(scope, Prop::scopeFinished) == 1.0; }
    Reply act(Msg request, std::int32_t scope) { return call(request, Writer().i32(scope)); }
    // Gives the raw reply, for tests that expect a refusal; `data` below is for windows that must
    // succeed.
    Reply window(std::int32_t scope, std::int32_t signal, std::int32_t first, std::int32_t count,
                 std::int32_t step = 1) {
        return ask<zelwire::msg::scopeData>({scope, signal, first, count, step});
    }
    std::vector<double> data(std::int32_t scope, std::int32_t signal, std::int32_t first, std::int32_t count,
                             std::int32_t step = 1) {
        const Reply r = window(scope, signal, first, count, step);
        EXPECT_EQ(r.status, Status::ok) << r.detail;
        zelwire::Reader in = r.reader();
        return in.f64s();
    }
    // A scopeShape answer: the definitions' number, the signals, the samples.
    struct Shape {
        Status status;
        std::uint32_t definitions = 0;
        std::vector<std::int32_t> signals;
        std::int32_t samples = 0;
    };
    Shape shape(std::int32_t scope) {
        const Reply r = ask<zelwire::msg::scopeShape>({scope});
        Shape s;
        s.status = r.status;
        // A refused request leaves the other fields at their defaults, so check `status` before
        // using them.
        if (r.status != Status::ok) return s;
        zelwire::Reader in = r.reader();
        s.definitions = in.u32();
        s.signals = in.i32s();
        s.samples = in.i32();
        // Catches an answer that is too short as well as one with bytes left over.
        EXPECT_TRUE(in.ok() && in.atEnd());
        return s;
    }
    // A scopeWindow answer: the view's number, the signals and the samples.
    struct Columns {
        Status status;
        std::uint32_t view = 0;
        std::vector<std::int32_t> signals;
        std::vector<double> samples;
    };
    // `column` is the first signal wanted, and the answer runs from there to the last one. The
    // samples come signal by signal: all `count` values of one, then those of the next.
    Columns columns(std::int32_t scope, std::int32_t first, std::int32_t count, std::int32_t step = 1,
                    std::int32_t column = 0, std::uint32_t definitions = 0) {
        const Reply r = ask<zelwire::msg::scopeWindow>({definitions, scope, first, count, step, column});
        Columns c;
        c.status = r.status;
        if (r.status != Status::ok) return c;
        zelwire::Reader in = r.reader();
        c.view = in.u32();
        c.signals = in.i32s();
        c.samples = in.f64s();
        EXPECT_TRUE(in.ok() && in.atEnd());
        return c;
    }
    // The window of every signal at once is each signal's own window, from
    // any column on, all of one view.
    void expectColumnsAsData(std::int32_t scope, std::int32_t first, std::int32_t count, std::int32_t step) {
        const Columns all = columns(scope, first, count, step);
        ASSERT_EQ(all.status, Status::ok);
        // The iterator arithmetic below relies on this size. With two signals and a count of 5
        // there are 10 values, and signal 1 begins at 5.
        ASSERT_EQ(all.samples.size(), all.signals.size() * std::size_t(count));
        for (std::size_t j = 0; j < all.signals.size(); ++j) {
            const auto from = all.samples.begin() + std::ptrdiff_t(j) * count;
            EXPECT_EQ(std::vector<double>(from, from + count), data(scope, all.signals[j], first, count, step)) << j;
            const Columns rest = columns(scope, first, count, step, std::int32_t(j));
            // The same view number shows that both answers describe the same acquisition.
            EXPECT_EQ(rest.view, all.view);
            EXPECT_EQ(rest.samples, std::vector<double>(from, all.samples.end()));
        }
    }
    ScopeRecord record(std::int32_t scope) {
        const Reply r = act(Msg::scopeGetRecord, scope);
        EXPECT_EQ(r.status, Status::ok) << r.detail;
        zelwire::Reader in = r.reader();
        const std::vector<std::uint8_t> bytes = in.bytes();
        ScopeRecord rec{};
        EXPECT_EQ(bytes.size(), sizeof rec);
        // Copied only when the sizes agree, so a reply of the wrong size can neither overrun the
        // record nor fill part of it; the caller then gets a zeroed record.
        if (bytes.size() == sizeof rec) std::memcpy(&rec, bytes.data(), sizeof rec);
        return rec;
    }
    Reply setRecord(const ScopeRecord &rec) {
        std::vector<std::uint8_t> bytes(sizeof rec);
        std::memcpy(bytes.data(), &rec, sizeof rec);
        return ask<zelwire::msg::scopeSetRecord>({bytes});
    }
    // A host scope of the gain and the wave with these settings.
    void hostScope(std::int32_t scope, std::vector<std::pair<Prop, double>> settings) {
        // A failed ASSERT returns from this helper only. The calling test goes on, so later checks
        // may fail as a consequence.
        ASSERT_EQ(define(scope).status, Status::ok);
        ASSERT_EQ(addSignal(scope, kGain).status, Status::ok);
        ASSERT_EQ(addSignal(scope, kWave).status, Status::ok);
        // Settings are sent in the order given, and the first refusal leaves the rest unsent.
        for (const auto &[prop, v] : settings) {
            const Reply r = setting(scope, prop, v);
            ASSERT_EQ(r.status, Status::ok) << r.detail;
        }
    }
    // The application from its start until it stops by itself after `steps` steps.
    void runSteps(std::int64_t steps) {
        // Step 0 counts as a step, so 1000 steps need a stop time of 0.999 s and a single step
        // needs 0. `steps` must be at least 1.
        ASSERT_EQ(set(Prop::stopTime, {double(steps - 1) * kTs}).status, Status::ok);
        start();
        waitStopped();
    }
    void waitFinished(std::int32_t scope) {
        // The deadline turns a scope that never finishes into a failure instead of a hang; the
        // steady clock is not affected by changes to the system time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!finished(scope)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "scope " << scope << " did not finish";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Every sample of both signals of scope `scope`, acquired from step `first`
    // every `d` steps, read in windows of a few sizes and steps.
    void expectSine(std::int32_t scope, std::int64_t first, std::int32_t n, std::int32_t d) {
        const std::vector<double> gain = data(scope, kGain, 0, n), wave = data(scope, kWave, 0, n);
        // Both sizes are asserted before the loop indexes the vectors.
        ASSERT_EQ(gain.size(), std::size_t(n));
        ASSERT_EQ(wave.size(), std::size_t(n));
        for (std::int32_t i = 0; i < n; ++i) {
            // Sample i was taken at step first + i x d: with first 7 and d 2, sample 3 is from
            // step 13. The index is widened to 64 bits before it is multiplied.
            EXPECT_DOUBLE_EQ(gain[std::size_t(i)], gainAt(first + std::int64_t(i) * d)) << "sample " << i;
            EXPECT_DOUBLE_EQ(wave[std::size_t(i)], gainAt(first + std::int64_t(i) * d) / 2.0) << "sample " << i;
        }
        // Starting at 1 with a stride of 3, (n - 1) / 3 samples stay inside the acquisition: n =
        // 10 reads samples 1, 4 and 7. These are the stored values read again, so they are
        // compared exactly.
        const std::vector<double> strided = data(scope, kGain, 1, (n - 1) / 3, 3);
        for (std::size_t i = 0; i < strided.size(); ++i) EXPECT_EQ(strided[i], gain[1 + 3 * i]);
        expectColumnsAsData(scope, 0, n, 1);
        expectColumnsAsData(scope, 1, (n - 1) / 3, 3);
    }
    // The step of an acquisition's sample 0, from its start time.
    std::int64_t firstStep(std::int32_t scope) { return std::llround(property(scope, Prop::scopeStartTime) / kTs); }
};

#endif
