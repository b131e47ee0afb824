// The scope entries against stand-in targets: scope data split at the frame
// bound into exactly the values asked, and lists, records and data that a
// failing or misbehaving target leaves ended and within their areas.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "scripted_target.h"
#include "test_support.h"

namespace zelapitest {
namespace {

using zelwire::Msg;

constexpr double kCanary = -12345.0;
constexpr int kPerReply = static_cast<int>(zelwire::kDoublesPerReply);

struct DataRequest {
    std::int32_t scope, signal, first, count, step;
};
DataRequest dataRequest(const Request &r) {
    zelwire::Reader in(r.payload);
    DataRequest d{in.i32(), in.i32(), in.i32(), in.i32(), in.i32()};
    return d;
}

// Sample i of every signal is the value i; `shortBy` values fewer than asked
// in every reply, lists and records of `extra` numbers or bytes too many.
Script scopeAnswers(int shortBy, int extra) {
    return [=](const Request &r) -> std::optional<Answer> {
        zelwire::Writer f;
        switch (r.type()) {
            case Msg::scopeData: {
                const DataRequest d = dataRequest(r);
                std::vector<double> values;
                for (std::int32_t i = 0; i < d.count - shortBy; ++i) values.push_back(double(d.first + i * d.step));
                f.f64s(values);
                break;
            }
            case Msg::scopeList: f.i32s(std::vector<std::int32_t>(std::size_t(zelwire::kMaxScopes + extra), 4)); break;
            case Msg::scopeSignals: f.i32s(std::vector<std::int32_t>(std::size_t(zelwire::kScopeSignals + extra), 2)); break;
            case Msg::scopeGetRecord: f.bytes(std::vector<std::uint8_t>(zelwire::kScopeRecordSize + std::size_t(extra), 0)); break;
            default: return std::nullopt;
        }
        return Answer{okFrame(r, f)};
    };
}

TEST(ScopeEntries, DataIsFetchedInRepliesWithinTheFrameBound) {
    ScriptedTarget scripted(scopeAnswers(0, 0));
    Registered target("127.0.0.1", scripted.port());
    const int count = 2 * kPerReply + 5;
    std::vector<double> out(std::size_t(count) + 4, kCanary);
    ZelScGetData(target.port(), 3, 1, 10, count, 1, out.data());
    ASSERT_EQ(takeError(), 0);
    for (int i = 0; i < count; i += 997) ASSERT_EQ(out[std::size_t(i)], 10.0 + i) << i;
    EXPECT_EQ(out[std::size_t(count) - 1], 10.0 + count - 1);
    EXPECT_EQ(out[std::size_t(count)], kCanary);
    std::vector<DataRequest> asked;
    for (const Request &r : scripted.requests())
        if (r.type() == Msg::scopeData) asked.push_back(dataRequest(r));
    ASSERT_EQ(asked.size(), 3u);
    const int firsts[] = {10, 10 + kPerReply, 10 + 2 * kPerReply}, counts[] = {kPerReply, kPerReply, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(asked[i].scope, 3);
        EXPECT_EQ(asked[i].signal, 1);
        EXPECT_EQ(asked[i].first, firsts[i]);
        EXPECT_EQ(asked[i].count, counts[i]);
        EXPECT_EQ(asked[i].step, 1);
    }

    // A step carries into the first sample of the next request.
    ZelScGetData(target.port(), 3, 1, 0, kPerReply + 1, 2, out.data());
    ASSERT_EQ(takeError(), 0);
    EXPECT_EQ(out[std::size_t(kPerReply)], 2.0 * kPerReply);
    EXPECT_EQ(dataRequest(scripted.requests().back()).first, 2 * kPerReply);
}

// A reply of the wrong size is a protocol error: the library keeps to the
// caller's area, ends the lists it fills, and writes no data it has not got.
TEST(ScopeEntries, AnswersOfTheWrongSizeAreProtocolErrors) {
    ScriptedTarget scripted(scopeAnswers(1, 1));
    Registered target("127.0.0.1", scripted.port());
    std::vector<double> out(10, kCanary);
    ZelScGetData(target.port(), 1, 0, 0, 8, 1, out.data());
    EXPECT_EQ(takeError(), 21);
    // The short reply brought 7 values; the eighth is left as it was.
    EXPECT_EQ(out[6], 6.0);
    EXPECT_EQ(out[7], kCanary);
    EXPECT_EQ(out[8], kCanary);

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
    ScriptedTarget scripted(scopeAnswers(0, 0));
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
