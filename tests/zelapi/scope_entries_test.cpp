// The scope entries against stand-in targets: scope data split at the frame
// bound into exactly the values asked, and lists, records and data that a
// failing or misbehaving target leaves ended and within their areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <limits>
#include <vector>

#include "scripted_target.h"
#include "test_support.h"

namespace zelapitest {
namespace {

using zelwire::Msg;

constexpr double kCanary = -12345.0;
constexpr int kPerReply = static_cast<int>(zelwire::kWindowDoublesPerReply);

struct WindowRequest {
    std::uint32_t definitions;
    std::int32_t scope, first, count, step, column;
};
WindowRequest windowRequest(const Request &r) {
    zelwire::Reader in(r.payload);
    WindowRequest d{in.u32(), in.i32(), in.i32(), in.i32(), in.i32(), in.i32()};
    return d;
}

// Sample i of signal s in acquisition a.
double sampleValue(std::uint32_t a, std::int32_t s, std::int64_t i) { return double(a) * 1e9 + double(s) * 1e7 + double(i); }

// A stand-in scope of `width` signals (numbered 10, 11, ...) whose
// acquisition moves on at every getValue, and whose definitions' number
// (first 5) at every setValue, or at every shape asked when
// `movesUnderShape` (as another host's changes would). A fault: `shortBy`
// values fewer in every reply; `moveMidFetch`, a reply after the first of
// another acquisition; lists and records of `extra` numbers or bytes too many.
struct Stand {
    int width = 3, shortBy = 0, extra = 0;
    bool moveMidFetch = false, movesUnderShape = false;
};
constexpr std::int32_t kStandSamples = 40;
Script scopeAnswers(Stand stand) {
    auto acquisition = std::make_shared<std::uint32_t>(1);
    auto definitions = std::make_shared<std::uint32_t>(5);
    return [=](const Request &r) -> std::optional<Answer> {
        zelwire::Writer f;
        switch (r.type()) {
            case Msg::scopeWindow: {
                const WindowRequest d = windowRequest(r);
                if (d.definitions != 0 && d.definitions != *definitions)
                    return Answer{errorFrame(r, 18, "the scopes changed")};
                const int fit = std::min(stand.width - d.column, kPerReply / d.count);
                std::vector<std::int32_t> signals;
                for (int c = 0; c < stand.width; ++c) signals.push_back(10 + c);
                std::vector<double> values;
                const std::uint32_t a = *acquisition + ((stand.moveMidFetch && (d.column > 0 || d.first > 0)) ? 1 : 0);
                for (int c = d.column; c < d.column + fit; ++c)
                    for (std::int32_t i = 0; i < d.count; ++i) values.push_back(sampleValue(a, 10 + c, d.first + std::int64_t(i) * d.step));
                values.resize(values.size() - std::size_t(stand.shortBy));
                f.u32(a).i32s(signals).f64s(values);
                break;
            }
            case Msg::scopeData: return Answer{errorFrame(r, 6, "signal not in the acquisition")};
            case Msg::getValue:
                ++*acquisition;
                f.f64s(std::vector<double>{1.0});
                break;
            case Msg::setValue: ++*definitions; break;
            case Msg::scopeShape:
                f.u32(stand.movesUnderShape ? (*definitions)++ : *definitions)
                    .i32s(std::vector<std::int32_t>(std::size_t(zelwire::kScopeSignals + stand.extra), 2))
                    .i32(kStandSamples);
                break;
            case Msg::scopeList: f.i32s(std::vector<std::int32_t>(std::size_t(zelwire::kMaxScopes + stand.extra), 4)); break;
            case Msg::scopeSignals: f.i32s(std::vector<std::int32_t>(std::size_t(zelwire::kScopeSignals + stand.extra), 2)); break;
            case Msg::scopeGetRecord: f.bytes(std::vector<std::uint8_t>(zelwire::kScopeRecordSize + std::size_t(stand.extra), 0)); break;
            default: return std::nullopt;
        }
        return Answer{okFrame(r, f)};
    };
}

std::size_t requestsOf(ScriptedTarget &scripted, Msg type) {
    const std::vector<Request> all = scripted.requests();
    return std::size_t(std::count_if(all.begin(), all.end(), [&](const Request &r) { return r.type() == type; }));
}

std::vector<WindowRequest> windowRequests(ScriptedTarget &scripted) {
    std::vector<WindowRequest> asked;
    for (const Request &r : scripted.requests())
        if (r.type() == Msg::scopeWindow) asked.push_back(windowRequest(r));
    return asked;
}

// Every signal of a window comes from one fetch, in replies within the frame
// bound, each signal's values exactly where a request of its own would put them.
TEST(ScopeEntries, EverySignalOfAWindowComesFromOneFetch) {
    struct Case {
        int width, first, count, step, requests;
    };
    const Case cases[] = {
        {1, 10, 2 * kPerReply + 5, 1, 3},      // one signal past the bound: parts of samples
        {20, 0, 100000, 1, 4},                 // five signals a reply
        {3, 1, kPerReply / 2 + 1, 2, 3},       // one a reply, the step carried
        {2, 0, 1, 1, 1},
        {20, 5, kPerReply / 20, 1, 1},         // all in one reply
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.count);
        ScriptedTarget scripted(scopeAnswers({.width = c.width}));
        Registered target("127.0.0.1", scripted.port());
        std::vector<double> out(std::size_t(c.count) + 1);
        for (int s = c.width - 1; s >= 0; --s) {
            std::fill(out.begin(), out.end(), kCanary);
            ZelScGetData(target.port(), 3, 10 + s, c.first, c.count, c.step, out.data());
            ASSERT_EQ(takeError(), 0);
            for (int i = 0; i < c.count; i += 997) ASSERT_EQ(out[std::size_t(i)], sampleValue(1, 10 + s, c.first + std::int64_t(i) * c.step)) << i;
            ASSERT_EQ(out[std::size_t(c.count) - 1], sampleValue(1, 10 + s, c.first + std::int64_t(c.count - 1) * c.step));
            ASSERT_EQ(out[std::size_t(c.count)], kCanary);
        }
        const std::vector<WindowRequest> asked = windowRequests(scripted);
        ASSERT_EQ(asked.size(), std::size_t(c.requests));
        const int part = std::min(c.count, kPerReply);
        for (const WindowRequest &r : asked) {
            EXPECT_EQ(r.scope, 3);
            EXPECT_EQ(r.step, c.step);
            EXPECT_EQ((r.first - c.first) % (c.step * part), 0);
            EXPECT_EQ(r.count, std::min(part, c.count - (r.first - c.first) / c.step));
        }
    }
}

// The window of several signals at once: each asked signal's values in its
// column (in any order, twice, or leaving some of the acquisition's out),
// in as many replies as the signal by signal fetch takes; a window a fetch
// of ZelScGetData holds is served without asking again.
TEST(ScopeEntries, AWindowOfSeveralSignalsFillsItsColumns) {
    struct Case {
        int width, first, count, step;
        std::vector<int> signals;
        int requests;
    };
    const Case cases[] = {
        {20, 0, 100000, 1, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, 4},
        {10, 3, 100000, 1, {19, 10, 15}, 2},              // out of order, the rest of the acquisition unasked
        {3, 1, 7, 3, {11, 11, 12}, 1},                    // one asked twice, the step carried
        {1, 10, 2 * kPerReply + 5, 1, {10}, 3},           // parts of samples
        {4, 0, kPerReply / 2 + 1, 1, {13, 12, 11, 10}, 4},  // a column a reply
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.count);
        ScriptedTarget scripted(scopeAnswers({.width = c.width}));
        Registered target("127.0.0.1", scripted.port());
        const std::size_t count = std::size_t(c.count), nsig = c.signals.size();
        std::vector<double> out(count * nsig + 1, kCanary);
        ZelScGetWindow(target.port(), 3, int(nsig), c.signals.data(), c.first, c.count, c.step, out.data());
        ASSERT_EQ(takeError(), 0);
        for (std::size_t j = 0; j < nsig; ++j)
            for (std::size_t i = 0; i < count; i += (i + 1 == count ? 1 : std::min<std::size_t>(997, count - 1 - i)))
                ASSERT_EQ(out[j * count + i], sampleValue(1, c.signals[j], c.first + std::int64_t(i) * c.step)) << j << " " << i;
        EXPECT_EQ(out.back(), kCanary);
        EXPECT_EQ(windowRequests(scripted).size(), std::size_t(c.requests));
    }

    ScriptedTarget scripted(scopeAnswers({}));
    Registered target("127.0.0.1", scripted.port());
    double one[4], both[8];
    ZelScGetData(target.port(), 1, 10, 0, 4, 1, one);
    const int signals[] = {12, 10};
    ZelScGetWindow(target.port(), 1, 2, signals, 0, 4, 1, both);
    ASSERT_EQ(takeError(), 0);
    EXPECT_EQ(windowRequests(scripted).size(), 1u);
    EXPECT_EQ(both[0], sampleValue(1, 12, 0));
    EXPECT_EQ(both[7], sampleValue(1, 10, 3));
    // A signal the acquisition lacks gets the target's own refusal.
    const int lacking[] = {10, 42};
    ZelScGetWindow(target.port(), 1, 2, lacking, 0, 4, 1, both);
    EXPECT_EQ(takeError(), 6);
}

// A request between two signals' calls may move the host's view to another
// acquisition: the next call fetches anew, and no matrix mixes the two.
TEST(ScopeEntries, AnotherRequestBetweenSignalsFetchesAnew) {
    ScriptedTarget scripted(scopeAnswers({}));
    Registered target("127.0.0.1", scripted.port());
    double a[4], b[4], again[4];
    ZelScGetData(target.port(), 1, 10, 0, 4, 1, a);
    EXPECT_EQ(ZelIsScFinished(target.port(), 1), 1);
    ZelScGetData(target.port(), 1, 11, 0, 4, 1, b);
    ZelScGetData(target.port(), 1, 10, 0, 4, 1, again);
    ASSERT_EQ(takeError(), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i], sampleValue(1, 10, i));
        EXPECT_EQ(b[i], sampleValue(2, 11, i));
        EXPECT_EQ(again[i], sampleValue(2, 10, i));
    }
    EXPECT_EQ(windowRequests(scripted).size(), 2u);
    // Another window of the same acquisition is fetched too.
    ZelScGetData(target.port(), 1, 11, 1, 3, 1, b);
    EXPECT_EQ(b[0], sampleValue(2, 11, 1));
    EXPECT_EQ(windowRequests(scripted).size(), 3u);
    // A signal the acquisition lacks gets the target's own refusal.
    ZelScGetData(target.port(), 1, 42, 1, 3, 1, b);
    EXPECT_EQ(takeError(), 6);
    EXPECT_EQ(b[0], sampleValue(2, 11, 1));
}

// A reply of the wrong size, or of another acquisition mid-fetch, is a
// protocol error: the library keeps to the caller's area, ends the lists it
// fills, and writes no data of a fetch that failed.
TEST(ScopeEntries, AnswersOfTheWrongSizeAreProtocolErrors) {
    for (const Stand stand : {Stand{.shortBy = 1, .extra = 1}, Stand{.width = 20, .moveMidFetch = true}}) {
        ScriptedTarget scripted(scopeAnswers(stand));
        Registered target("127.0.0.1", scripted.port());
        std::vector<double> out(100001, kCanary);
        ZelScGetData(target.port(), 1, 10, 0, 100000, 1, out.data());
        EXPECT_EQ(takeError(), 21);
        EXPECT_EQ(out[0], kCanary);
        EXPECT_EQ(out[99999], kCanary);
        // The same of a window read straight into its columns, which then
        // leaves the link for the next request.
        const int signals[] = {10, 11};
        std::vector<double> window(200001, kCanary);
        ZelScGetWindow(target.port(), 1, 2, signals, 0, 100000, 1, window.data());
        EXPECT_EQ(takeError(), 21);
        EXPECT_EQ(window.back(), kCanary);
        EXPECT_EQ(ZelIsScFinished(target.port(), 1), 1);
        EXPECT_EQ(takeError(), 0);
    }

    ScriptedTarget scripted(scopeAnswers({.extra = 1}));
    Registered target("127.0.0.1", scripted.port());
    std::vector<int> list(std::size_t(zelwire::kMaxScopes) + 4, 7);
    ZelGetScopes(target.port(), list.data());
    EXPECT_EQ(takeError(), 21);
    EXPECT_EQ(list[0], -1);
    EXPECT_EQ(list[1], 7);
    ZelScGetSignals(target.port(), 1, list.data());
    EXPECT_EQ(takeError(), 21);
    EXPECT_EQ(list[0], -1);
    EXPECT_EQ(ZelGetScope(target.port(), 1).signals[0], -1);
    EXPECT_EQ(takeError(), 21);
}

TEST(ScopeEntries, ListsOfTheLongestLengthEndWithinTheirArea) {
    ScriptedTarget scripted(scopeAnswers({}));
    Registered target("127.0.0.1", scripted.port());
    std::vector<int> list(std::size_t(zelwire::kMaxScopes) + 4, 7);
    ZelGetScopes(target.port(), list.data());
    ASSERT_EQ(takeError(), 0);
    EXPECT_EQ(list[std::size_t(zelwire::kMaxScopes) - 1], 4);
    EXPECT_EQ(list[std::size_t(zelwire::kMaxScopes)], -1);
    EXPECT_EQ(list[std::size_t(zelwire::kMaxScopes) + 1], 7);
    ZelScGetSignals(target.port(), 1, list.data());
    ASSERT_EQ(takeError(), 0);
    EXPECT_EQ(list[std::size_t(zelwire::kScopeSignals)], -1);
}

// A scope's signals and sample count come from one shape, kept for the
// calls after it until a request may change a scope; the window requests
// name its definitions, and a target whose scopes changed under it refuses
// them (18), after which the shape is asked again.
TEST(ScopeEntries, AScopesShapeIsKeptUntilItMayChange) {
    ScriptedTarget scripted(scopeAnswers({}));
    Registered target("127.0.0.1", scripted.port());
    std::vector<int> list(std::size_t(zelwire::kScopeSignals) + 1);
    double out[8];
    const int signals[] = {10, 11};
    const auto shapes = [&] { return requestsOf(scripted, Msg::scopeShape); };
    ZelScGetSignals(target.port(), 1, list.data());
    EXPECT_EQ(ZelScGetNumSamples(target.port(), 1), kStandSamples);
    EXPECT_EQ(ZelIsScFinished(target.port(), 1), 1);
    ZelScGetSignals(target.port(), 1, list.data());
    ZelScGetWindow(target.port(), 1, 2, signals, 0, 4, 1, out);
    ASSERT_EQ(takeError(), 0);
    EXPECT_EQ(shapes(), 1u);
    EXPECT_EQ(requestsOf(scripted, Msg::getValue), 1u);
    EXPECT_EQ(windowRequests(scripted).back().definitions, 5u);
    EXPECT_EQ(list[0], 2);
    // A scope with no shape kept names none; its sample count is its setting.
    ZelScGetWindow(target.port(), 2, 2, signals, 0, 4, 1, out);
    EXPECT_EQ(windowRequests(scripted).back().definitions, 0u);
    // A setting drops the shape: the next calls ask again.
    ZelScSetNumSamples(target.port(), 1, 40);
    EXPECT_EQ(ZelScGetNumSamples(target.port(), 1), 1);
    ZelScGetSignals(target.port(), 1, list.data());
    ZelScGetWindow(target.port(), 1, 2, signals, 0, 4, 1, out);
    ASSERT_EQ(takeError(), 0);
    EXPECT_EQ(shapes(), 2u);
    EXPECT_EQ(windowRequests(scripted).back().definitions, 6u);

    ScriptedTarget moving(scopeAnswers({.movesUnderShape = true}));
    Registered other("127.0.0.1", moving.port());
    for (int call = 0; call < 2; ++call) {
        ZelScGetSignals(other.port(), 1, list.data());
        std::fill(std::begin(out), std::end(out), kCanary);
        ZelScGetWindow(other.port(), 1, 2, signals, 0, 4, 1, out);
        EXPECT_EQ(takeError(), 18);
        EXPECT_EQ(out[0], kCanary);
    }
    EXPECT_EQ(requestsOf(moving, Msg::scopeShape), 2u);
}

// Counts, flags and modes arrive as doubles: one that is no whole number of
// the entry's type is a protocol error, never a truncated or wrapped value.
TEST(ScopeEntries, WholeNumberPropertiesRefuseOtherValues) {
    // The value of scope n's property is kValues[n].
    static constexpr double kValues[] = {7.0, 2.5, -1.0, 3e9, std::numeric_limits<double>::quiet_NaN()};
    ScriptedTarget scripted([](const Request &r) -> std::optional<Answer> {
        if (r.type() != Msg::getValue) return std::nullopt;
        zelwire::Reader in(r.payload);
        in.u16();
        zelwire::Writer f;
        f.f64s(std::vector<double>{kValues[in.i32()]});
        return Answer{okFrame(r, f)};
    });
    Registered target("127.0.0.1", scripted.port());
    struct Case {
        int scope;
        int asInt, intError;  // ZelScGetType, ZelTgScGetGrid
        unsigned asUnsigned;  // ZelFSScGetWriteSize
        int unsignedError;
    };
    const Case cases[] = {
        {0, 7, 0, 7u, 0}, {1, 0, 21, 0u, 21}, {2, -1, 0, 0u, 21}, {3, 0, 21, 3000000000u, 0}, {4, 0, 21, 0u, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scope);
        EXPECT_EQ(ZelScGetType(target.port(), c.scope), c.asInt);
        EXPECT_EQ(takeError(), c.intError);
        EXPECT_EQ(ZelTgScGetGrid(target.port(), c.scope), c.asInt);
        EXPECT_EQ(takeError(), c.intError);
        EXPECT_EQ(ZelFSScGetWriteSize(target.port(), c.scope), c.asUnsigned);
        EXPECT_EQ(takeError(), c.unsignedError);
    }
}

TEST(ScopeEntries, WithoutATargetOutputsAreEnded) {
    Registered target("127.0.0.1", std::to_string(closedPort()));
    int list[2] = {7, 7};
    ZelGetScopes(target.port(), list);
    EXPECT_EQ(list[0], -1);
    EXPECT_EQ(takeError(), 8);
    list[0] = 7;
    ZelScGetSignals(target.port(), 1, list);
    EXPECT_EQ(list[0], -1);
    EXPECT_EQ(takeError(), 8);
    EXPECT_EQ(ZelGetScope(target.port(), 1).signals[0], -1);
    EXPECT_EQ(takeError(), 8);
    double out[3] = {kCanary, kCanary, kCanary};
    ZelScGetData(target.port(), 1, 0, 0, 2, 1, out);
    EXPECT_EQ(takeError(), 8);
    EXPECT_EQ(out[0], kCanary);
    EXPECT_EQ(out[2], kCanary);
    ZelScGetData(target.port(), 1, 0, 0, -1, 1, out);
    EXPECT_EQ(takeError(), 26);
}

}  // namespace
}  // namespace zelapitest
