// Replies longer than the caller's area are cut to it: no entry writes past
// a buffer the gateway sizes from api/zelapi_buffers.h, whatever a target sends.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "scripted_target.h"
#include "test_support.h"

namespace zelapitest {
namespace {

using zelwire::Msg;

// Feeds the library answers that are too long and checks both what lands in the caller's area and
// what lies behind it. longAnswers makes the replies, ReplyBounds puts them behind a registered
// port, and the tests fill their areas with kCanary or -1 so that a stray write changes a known
// value. The excess has three outcomes here: texts, string packets and log windows are cut without
// an error, parameter values are cut with code 28, and values of a fixed count give code 21.
constexpr char kCanary = '#';

// Gives 1, 2, ... n, so element i holds i + 1 and a value in the wrong place shows.
std::vector<double> counting(int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 1.0);
    return v;
}

// A target whose every answer is longer than the area it goes into.
std::optional<Answer> longAnswers(const Request &r) {
    zelwire::Writer f;
    switch (r.type()) {
        case Msg::sendMessage: f.text(std::string(500, 'm')); break;
        case Msg::sendString: f.bytes(std::vector<std::uint8_t>(200, 's')); break;
        case Msg::appName: f.text(std::string(300, 'a')); break;
        case Msg::signalName: f.text(std::string(5000, 'n')); break;
        case Msg::paramName: f.text(std::string(3000, 'p')).text(std::string(3000, 'q')); break;
        // The number 7 names the application; the ten integers are five pairs, giving parameters 0
        // to 4 the dimensions 2 x 1. getParam below still sends five values for any of them.
        case Msg::paramTable: f.u32(7).i32s(std::vector<std::int32_t>{2, 1, 2, 1, 2, 1, 2, 1, 2, 1}); break;
        case Msg::getParam: f.f64s(counting(5)); break;
        case Msg::getLog: f.f64s(counting(10)); break;
        case Msg::version: f.text("version 1.2.3 of the scripted target"); break;
        case Msg::getValue: f.f64s(counting(3)); break;
        case Msg::getSignals: f.f64s(counting(4)); break;
        default: return std::nullopt;
    }
    return Answer{okFrame(r, f)};
}

class ReplyBounds : public ::testing::Test {
protected:
    // Must stay declared before target, whose initializer asks it for its port.
    ScriptedTarget scripted{longAnswers};
    Registered target{"127.0.0.1", scripted.port()};
    int port() const { return target.port(); }

    // An area of `size` bytes with canaries after it.
    static std::vector<char> area(int size) { return std::vector<char>(static_cast<std::size_t>(size) + 32, kCanary); }
    static bool untouchedFrom(const std::vector<char> &a, int from) {
        return std::all_of(a.begin() + from, a.end(), [](char c) { return c == kCanary; });
    }
};

TEST_F(ReplyBounds, TextsAreCutToTheirAreasWithTheirNul) {
    struct Case {
        const char *entry;
        int size;
        std::function<void(char *)> call;
    };
    const Case cases[] = {
        {"ZelSendMessage", zelbuf::kMessageReply, [&](char *a) { ZelSendMessage(port(), "100;", a); }},
        {"ZelGetAppName", zelbuf::kReply, [&](char *a) { ZelGetAppName(port(), a); }},
        {"ZelGetSignalName", zelbuf::kName, [&](char *a) { ZelGetSignalName(port(), 0, a); }},
        {"ZelGetTargetVersion", 10, [&](char *a) { ZelGetTargetVersion(port(), a, 10); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        std::vector<char> a = area(c.size);
        c.call(a.data());
        EXPECT_EQ(takeError(), 0);
        // The area starts full of canaries, not zeros, so the NUL has to come from the library.
        // With size 10 the version text is cut to the nine characters "version 1" and its NUL.
        EXPECT_EQ(std::strlen(a.data()), static_cast<std::size_t>(c.size - 1));
        EXPECT_TRUE(untouchedFrom(a, c.size));
    }
    std::vector<char> path = area(zelbuf::kName), name = area(zelbuf::kName);
    ZelGetParamName(port(), 0, path.data(), name.data());
    // Each of the two texts is cut on its own: the 3000 p's neither spill into the name nor shift
    // the q's.
    EXPECT_EQ(std::string(path.data()), std::string(zelbuf::kName - 1, 'p'));
    EXPECT_EQ(std::string(name.data()), std::string(zelbuf::kName - 1, 'q'));
    EXPECT_TRUE(untouchedFrom(path, zelbuf::kName));
    EXPECT_TRUE(untouchedFrom(name, zelbuf::kName));
}

TEST_F(ReplyBounds, AStringPacketReplyIsCutAndItsLengthSaysWhatWasWritten) {
    std::vector<char> a = area(zelbuf::kMessageReply);
    const char packet[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    const int r = ZelSendString(port(), packet, 8, a.data());
    EXPECT_EQ(takeError(), 0);
    // The result follows the area, not the 200 bytes sent: it is kMessageReply - 8.
    EXPECT_EQ(r + 8, zelbuf::kMessageReply);
    EXPECT_EQ(a[0], 's');
    EXPECT_TRUE(untouchedFrom(a, zelbuf::kMessageReply));
    // All eight bytes of the packet are sent, with four more beside them, so its zero bytes do not
    // end it early.
    EXPECT_EQ(scripted.requests().back().payload.size(), 4u + 8u);
}

TEST_F(ReplyBounds, ParameterValuesNeverExceedTheDimensionsLastReported) {
    int dims[2] = {0, 0};
    ZelGetParamDims(port(), 3, dims);
    ASSERT_EQ(dims[0], 2);
    ASSERT_EQ(dims[1], 1);
    double values[2 + 4];
    std::fill(std::begin(values), std::end(values), -1.0);
    ZelGetParam(port(), 3, values);
    // The target sent 5 values for a 2 x 1 parameter.
    EXPECT_EQ(takeError(), 28);
    // The values that fit, 2 x 1 = 2 of them, are delivered despite the error; the third slot
    // keeps its -1.
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[1], 2.0);
    EXPECT_EQ(values[2], -1.0);

    // The table read once answers every parameter's dimensions, and a value
    // is one request naming the application the table came from.
    const std::size_t before = scripted.requests().size();
    // Adds no request, so the single new one counted below belongs to ZelGetParam.
    ZelGetParamDims(port(), 1, dims);
    ZelGetParam(port(), 4, values);
    const auto requests = scripted.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests[before].type(), Msg::getParam);
    zelwire::Reader asked(requests[before].payload);
    EXPECT_EQ(asked.u32(), 7u);
    EXPECT_EQ(asked.i32(), 4);
    EXPECT_EQ(values[2], -1.0);
    std::size_t tables = 0;
    for (const Request &r : requests) tables += r.type() == Msg::paramTable ? 1 : 0;
    EXPECT_EQ(tables, 1u);
    // The table ends at parameter 4, so 5 is the first index out of range.
    ZelGetParamDims(port(), 5, dims);
    EXPECT_EQ(takeError(), 6);
    ZelSetLastError(0);
}

TEST_F(ReplyBounds, LogWindowsFillAtMostTheirCount) {
    double out[3 + 2];
    std::fill(std::begin(out), std::end(out), -1.0);
    ZelGetOutputLog(port(), 0, 3, 1, 0, out);
    EXPECT_EQ(takeError(), 0);
    // Ten values arrive for a window of three: the first three are kept and, unlike for a
    // parameter, no error is set.
    EXPECT_EQ(out[2], 3.0);
    EXPECT_EQ(out[3], -1.0);
}

TEST_F(ReplyBounds, FixedSizeValuesMustComeInTheirCount) {
    double pair[2 + 1] = {-1, -1, -1};
    ZelMinimumTET(port(), pair);  // the target sends three values for two
    EXPECT_EQ(takeError(), 21);
    // Only the slot past the pair is checked, so the test does not settle what the first two hold
    // after the error. It is never refilled, so the same -1 serves the next call too.
    EXPECT_EQ(pair[2], -1.0);
    ZelTgScGetYLimits(port(), 2, pair);
    EXPECT_EQ(takeError(), 21);
    EXPECT_EQ(pair[2], -1.0);
    const int signals[2] = {0, 1};
    double values[2 + 2] = {-1, -1, -1, -1};
    ZelGetSignals(port(), 2, signals, values);  // four values for two signals
    EXPECT_EQ(takeError(), 21);
    EXPECT_EQ(values[2], -1.0);
}

}  // namespace
}  // namespace zelapitest
