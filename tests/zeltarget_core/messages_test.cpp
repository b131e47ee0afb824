// Text messages and string packets, with the replies the gateway reads.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/zelapi_buffers.h"
#include "target_fixture.h"

namespace {

const std::string kRejected = "nolegalmessage";

struct Exchange {
    const char *message;
    std::string reply;
};


class Messages : public TargetTest {
protected:
    void SetUp() override {
        TargetTest::SetUp();
        load("sine", appText("sine.zelapp"));
    }
    void expect(const std::vector<Exchange> &exchanges) {
        for (const Exchange &e : exchanges) {
            const std::string r = reply(e.message);
            EXPECT_EQ(r, e.reply) << e.message;
            EXPECT_LT(r.size(), std::size_t(zelbuf::kMessageReply)) << e.message;
        }
    }
};

TEST_F(Messages, FixedMessages) {
    const std::string sine = appText("sine.zelapp");
    std::uint32_t crc = zelwire::crc32({reinterpret_cast<const std::uint8_t *>(sine.data()), sine.size()});
    ASSERT_EQ(set(Prop::stopTime, {2.5}).status, Status::ok);
    expect({
        {"1010;", "1"},
        {"1030;", "0"},
        {"1040,5;", "ok"},
        {"100;", std::to_string(crc) + ",7,3"},
        {"1060;", "0,10000,0,0"},
        {"1070;", "0,0.0,0,0,0,0.0,0,0"},  // no run yet
        {"018;", "-1"},  // the model's stop time again
        {"1040;", kRejected},
        {"1040,x;", kRejected},
        {"1010,1;", kRejected},
        {"1010", kRejected},
        {"1010;;", kRejected},
        {"75;", kRejected},
        {"", kRejected},
        {"hello;", kRejected},
    });
    EXPECT_EQ(value(Prop::stopTime), -1.0);
    EXPECT_GT(std::atof(reply("075;").c_str()), 0.0);
    call(Msg::unloadApp);
    EXPECT_EQ(message("100;").status, Status::noApplication);
    EXPECT_EQ(message("018;").status, Status::noApplication);
    EXPECT_EQ(reply("1060;"), "0,0,0,0");
}

// The outputs by the names of their output blocks; a wider one's elements
// numbered from 1, as signals are; a name that fits no reply is refused.
TEST_F(Messages, OutputNamesFromTheModel) {
    expect({{"1080,0;", "Out1"}, {"1080,1;", "Out2"}, {"1080,2;", kRejected}, {"1080,-1;", kRejected},
            {"1080;", kRejected}, {"1080,x;", kRejected}});
    const std::string longName(zelbuf::kMessageReply, 'y');
    load("wide", R"({"sampleTime": 0.001, "blocks": [
        {"name": "pair", "type": "constant", "params": {"value": [1, 2]}},
        {"name": "both", "type": "output", "input": "pair"},
        {"name": ")" + longName + R"(", "type": "output", "input": "pair/1"}]})");
    expect({{"1080,0;", "both/1"}, {"1080,1;", "both/2"}, {"1080,2;", kRejected}});
    call(Msg::unloadApp);
    EXPECT_EQ(message("1080,0;").status, Status::noApplication);
}

// Records of parameter index, value count and values: gain1/K (index 4) and
// wave/phase (index 2), applied together at the end message.
TEST_F(Messages, BulkUpdateAppliesItsRecordsAtTheEnd) {
    expect({
        {"1000,6;", "ok"},
        {"1002,4,0007,4,1,7,2;", "4"},
        {"1002,2,0003,1,1;", "6"},
    });
    EXPECT_EQ(param(4), std::vector<double>{2.0});  // nothing before the end
    expect({{"1001;", "2"}});
    EXPECT_EQ(param(4), std::vector<double>{7.0});
    EXPECT_EQ(param(2), std::vector<double>{1.0});
    // Once ended, the update takes no more chunks or ends.
    expect({{"1002,1,0001,5;", kRejected}, {"1001;", kRejected}});
    // The ends of the 32-bit range.
    expect({{"1000,3;", "ok"}, {"1002,3,0015,4,1,-2147483648;", "3"}, {"1001;", "1"}});
    EXPECT_EQ(param(4), std::vector<double>{-2147483648.0});
    expect({{"1000,3;", "ok"}, {"1002,3,0014,4,1,2147483647;", "3"}, {"1001;", "1"}});
    EXPECT_EQ(param(4), std::vector<double>{2147483647.0});
}

TEST_F(Messages, MalformedChunksAreRejectedAndLeaveTheUpdateOpen) {
    expect({
        {"1000,3;", "ok"},
        {"1002,3,0006,4,1,9;", kRejected},   // length field says 6, list has 5
        {"1002,3,005,4,1,9;", kRejected},    // three digits
        {"1002,3,00005,4,1,9;", kRejected},  // five digits
        {"1002,2,0005,4,1,9;", kRejected},   // count says 2
        {"1002,0,0000,;", kRejected},
        {"1002,1025,0001,1;", kRejected},
        {"1002,3,0005,4,x,9;", kRejected},
        {"1002,3,0005,4,,19;", kRejected},
        {"1002,3,0005,4,1,9", kRejected},    // no ';'
        {"1002,4,0007,4,1,9,9;", kRejected}, // more than the update holds
        {"1002,3,0014,4,1,2147483648;", kRejected},   // beyond 32 bits
        {"1002,3,0015,4,1,-2147483649;", kRejected},
        {"1002,3,0015,4,1,00000000009;", kRejected},  // eleven digits
        {"1002,3,0005,4,1,-;", kRejected},
        {"1002,3,0006,4,1,+9;", kRejected},
        {"1002,3,0006,4,1,9,;", kRejected},
        {"1002,3,0005,4,1,9;", "3"},
        {"1001;", "1"},
    });
    EXPECT_EQ(param(4), std::vector<double>{9.0});
}

TEST_F(Messages, BulkUpdateThatDoesNotFitChangesNothing) {
    const std::vector<std::vector<Exchange>> updates = {
        {{"1000,3;", "ok"}, {"1002,3,0005,4,2,9;", "3"}, {"1001;", kRejected}},   // K has one value
        {{"1000,3;", "ok"}, {"1002,3,0005,7,1,9;", "3"}, {"1001;", kRejected}},   // no parameter 7
        {{"1000,4;", "ok"}, {"1002,3,0005,4,1,9;", "3"}, {"1001;", kRejected}},   // one value missing
        {{"1000,7;", "ok"}, {"1002,7,0013,4,1,9,6,2,0,1;", "7"}, {"1001;", kRejected}},  // den = 0, 1
        {{"1000,999999;", kRejected}, {"1002,3,0005,4,1,9;", kRejected}},
        {{"1000,-1;", kRejected}},
    };
    for (const auto &update : updates) expect(update);
    EXPECT_EQ(param(4), std::vector<double>{2.0});
    EXPECT_EQ(param(6), (std::vector<double>{1.0, -0.8}));
    // A new start message drops an update that was never ended.
    expect({{"1000,3;", "ok"}, {"1002,2,0003,4,1;", "2"}, {"1000,0;", "ok"}, {"1001;", "0"}});
    EXPECT_EQ(param(4), std::vector<double>{2.0});
}

std::vector<std::uint8_t> packet(std::uint32_t code, const std::string &payload, std::int64_t length = -1) {
    std::vector<std::uint8_t> p(8 + payload.size());
    const std::uint32_t n = length < 0 ? std::uint32_t(payload.size()) : std::uint32_t(length);
    std::memcpy(p.data(), &code, 4);
    std::memcpy(p.data() + 4, &n, 4);
    std::copy(payload.begin(), payload.end(), p.begin() + 8);
    return p;
}

TEST_F(Messages, StringPackets) {
    const auto send = [&](const std::vector<std::uint8_t> &p) {
        const Reply r = ask<zelwire::msg::sendString>({p});
        EXPECT_EQ(r.status, Status::ok);
        zelwire::Reader in = r.reader();
        std::vector<std::uint8_t> back = in.bytes();
        EXPECT_LE(back.size(), std::size_t(zelbuf::kMessageReply));
        return back;
    };
    EXPECT_EQ(send(packet(1, "hello")), packet(1, "hello"));
    EXPECT_EQ(send(packet(1, "")), packet(1, ""));
    EXPECT_EQ(send(packet(1, std::string(49, 'x'))), packet(0, "echo takes at most 48 bytes"));
    EXPECT_EQ(send(packet(1, "abc", 5)), packet(0, "length field does not match"));
    EXPECT_EQ(send({1, 0, 0}), packet(0, "length field does not match"));
    EXPECT_EQ(send(packet(9, "")), packet(0, "unknown packet code"));
    const std::vector<std::uint8_t> status = send(packet(2, ""));
    ASSERT_EQ(status.size(), 8u + 32u);
    double values[4];
    std::memcpy(values, status.data() + 8, sizeof values);
    EXPECT_EQ(values[1], 0.0);  // not running
    EXPECT_GT(values[3], 0.0);  // session time
}

}  // namespace
