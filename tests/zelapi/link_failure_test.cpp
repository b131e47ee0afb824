// The link's failures: nothing listening, a target that never answers, every
// kind of bad reply, refused hellos, a serial line. Each link code closes the
// link, and the next request connects again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

#include <asio/error.hpp>

#include "scripted_target.h"
#include "test_support.h"

namespace zelapitest {
namespace {

using zelwire::Msg;

int hellos(ScriptedTarget &target) {
    int n = 0;
    for (const Request &r : target.requests()) n += r.type() == Msg::hello;
    return n;
}

TEST(LinkFailure, NothingListeningIsCode8AndAPingAnswersFailedWithoutError) {
    const int port = closedPort();
    Registered target("127.0.0.1", std::to_string(port));
    ZelOpenConnection(target.port());
    ASSERT_EQ(ZelGetLastError(), 8);
    // The system's own reason follows the address, as far as the text has room.
    const std::string refused = std::error_code(asio::error::connection_refused).message();
    EXPECT_EQ(errorText(8), ("Cannot connect to the target: 127.0.0.1:" + std::to_string(port) + ": " + refused)
                                .substr(0, zelbuf::kErrorText - 1));
    ZelSetLastError(0);

    EXPECT_EQ(ZelTargetPing(target.port()), 0);
    EXPECT_EQ(ZelGetLastError(), 0);

    // An entry needing the link tries to open it itself.
    EXPECT_EQ(ZelGetNumParams(target.port()), 0);
    EXPECT_EQ(takeError(), 8);
}

TEST(LinkFailure, ATargetThatNeverSaysHelloIsCode20AtTheConnectDeadline) {
    EnvSetting quick("ZELAPI_CONNECT_TIMEOUT", "0.2");
    SilentListener silent;
    Registered target("127.0.0.1", silent.port());
    ZelOpenConnection(target.port());
    EXPECT_EQ(takeError(), 20);
    EXPECT_EQ(ZelTargetPing(target.port()), 0);
    EXPECT_EQ(ZelGetLastError(), 0);
}

// A reply to appName that a target must never send, by what is wrong with it.
struct BadReply {
    const char *what;
    std::function<Answer(const Request &)> answer;
    int code;
};

std::vector<std::uint8_t> nameReply(const Request &request) {
    zelwire::Writer fields;
    fields.text("sine");
    return okFrame(request, fields);
}

TEST(LinkFailure, EveryBadReplyEndsTheLinkWithItsCodeAndTheNextRequestReconnects) {
    EnvSetting quick("ZELAPI_REQUEST_TIMEOUT", "0.2");
    const BadReply cases[] = {
        {"wrong magic", [](const Request &r) { auto b = nameReply(r); b[0] = 'X'; return Answer{b}; }, 21},
        {"length above the bound",
         [](const Request &r) {
             auto b = nameReply(r);
             const std::uint32_t huge = zelwire::kMaxPayload + 1;
             std::memcpy(b.data() + 8, &huge, 4);
             return Answer{b};
         },
         21},
        {"another request's id",
         [](const Request &r) {
             Request other = r;
             other.header.id += 1;
             return Answer{nameReply(other)};
         },
         21},
        {"another request's type",
         [](const Request &r) {
             Request other = r;
             other.header.type = static_cast<std::uint16_t>(Msg::ping);
             return Answer{nameReply(other)};
         },
         21},
        {"fields cut short", [](const Request &r) { return Answer{okFrame(r, zelwire::Writer().u16(9))}; }, 21},
        {"bytes left over",
         [](const Request &r) { return Answer{okFrame(r, zelwire::Writer().text("sine").u8(0))}; }, 21},
        {"no status at all",
         [](const Request &r) {
             return Answer{zelwire::encodeFrame(static_cast<std::uint16_t>(r.header.type | zelwire::kReplyBit),
                                                r.header.id, {}, false)};
         },
         21},
        {"a link code as status", [](const Request &r) { return Answer{errorFrame(r, 9, "")}; }, 21},
        {"a second reply behind the first",
         [](const Request &r) {
             std::vector<std::uint8_t> b = nameReply(r);
             const std::vector<std::uint8_t> again = nameReply(r);
             b.insert(b.end(), again.begin(), again.end());
             return Answer{b};
         },
         21},
        {"half a header", [](const Request &r) { auto b = nameReply(r); b.resize(6); return Answer{b, true}; }, 10},
        {"a hang-up", [](const Request &) { return Answer{{}, true}; }, 10},
        {"silence", [](const Request &) { return Answer{}; }, 20},
    };
    for (const BadReply &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTarget scripted([&c](const Request &r) -> std::optional<Answer> {
            if (r.type() == Msg::appName) return c.answer(r);
            return std::nullopt;
        });
        Registered target("127.0.0.1", scripted.port());
        char name[zelbuf::kReply];
        EXPECT_STREQ(ZelGetAppName(target.port(), name), "");
        EXPECT_EQ(takeError(), c.code);
        EXPECT_EQ(ZelTargetPing(target.port()), 1);
        EXPECT_EQ(ZelGetLastError(), 0);
        EXPECT_EQ(hellos(scripted), 2);
    }
}

// The wait for a reply is bounded by each request's own timeout: one set
// shorter after a longer one, on the same link, still ends the wait on time.
TEST(LinkFailure, AShorterTimeoutAfterALongerOneStillBoundsTheWait) {
    ScriptedTarget scripted([](const Request &r) -> std::optional<Answer> {
        if (r.type() == Msg::appName) return Answer{};
        return std::nullopt;
    });
    Registered target("127.0.0.1", scripted.port());
    {
        EnvSetting patientConnect("ZELAPI_CONNECT_TIMEOUT", "20");
        EnvSetting patient("ZELAPI_REQUEST_TIMEOUT", "20");
        EXPECT_EQ(ZelTargetPing(target.port()), 1);
        EXPECT_EQ(ZelGetLastError(), 0);
    }
    EnvSetting quick("ZELAPI_REQUEST_TIMEOUT", "0.2");
    const auto begin = std::chrono::steady_clock::now();
    char name[zelbuf::kReply];
    EXPECT_STREQ(ZelGetAppName(target.port(), name), "");
    EXPECT_EQ(takeError(), 20);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(hellos(scripted), 1);
}

// A reply larger than a read takes at once comes whole; the same reply cut
// short by a byte is code 20 at the time-out.
TEST(LinkFailure, ALargeReplyComesWholeAndOneCutShortTimesOut) {
    EnvSetting quick("ZELAPI_REQUEST_TIMEOUT", "0.3");
    constexpr std::int32_t kCount = 100000;
    std::vector<double> values(kCount);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k) / 8;
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut short" : "whole");
        ScriptedTarget scripted([&](const Request &r) -> std::optional<Answer> {
            zelwire::Writer fields;
            if (r.type() == Msg::paramTable) fields.u32(1).i32s(std::vector<std::int32_t>{kCount, 1});
            else if (r.type() == Msg::getParam) fields.f64s(values);
            else return std::nullopt;
            auto bytes = okFrame(r, fields);
            if (cut && r.type() == Msg::getParam) bytes.pop_back();
            return Answer{bytes};
        });
        Registered target("127.0.0.1", scripted.port());
        std::vector<double> got(values.size(), -1.0);
        ZelGetParam(target.port(), 0, got.data());
        EXPECT_EQ(takeError(), cut ? 20 : 0);
        if (!cut) {
            EXPECT_EQ(got, values);
        }
    }
}

// A target's detail follows the code's text, unless it only says the code
// again (its words are all the code's, whatever their case and punctuation).
// A detail without words, or a file system's path, always follows.
TEST(LinkFailure, ATargetsErrorStatusKeepsTheLinkAndCarriesItsDetail) {
    struct Case {
        std::int32_t status;
        const char *detail;
        const char *text;
    };
    const Case cases[] = {
        {3, "load one first", "No application is loaded: load one first"},
        {3, "No application loaded.", "No application is loaded"},
        {3, "", "No application is loaded"},
        {13, "the target speaks another protocol version", "The target speaks another protocol version"},
        {5, "model line 3: no block 'gain'", "Application file refused by the target: model line 3: no block 'gain'"},
        {4711, "unknown error", "Unknown error 4711"},
        // A file system's detail is a path: kept whatever its words.
        {1003, "../..", "Path leads outside the target's file system: ../.."},
        {1003, "file/system", "Path leads outside the target's file system: file/system"},
        // Terminal controls never reach the text: C0, DEL and C1, as bytes or in UTF-8.
        {1003, "a\x9b" "2Jb\x85" "c\x1b]0;t\x07\x7f\xc2\x9b" "1m",
         "Path leads outside the target's file system: a?2Jb?c?]0;t???1m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        ScriptedTarget scripted([&c](const Request &r) -> std::optional<Answer> {
            if (r.type() == Msg::startApp) return Answer{errorFrame(r, c.status, c.detail)};
            return std::nullopt;
        });
        Registered target("127.0.0.1", scripted.port());
        ZelStartApp(target.port());
        ASSERT_EQ(ZelGetLastError(), c.status);
        EXPECT_EQ(errorText(c.status), c.text);
        ZelSetLastError(0);
        EXPECT_EQ(ZelTargetPing(target.port()), 1);
        EXPECT_EQ(hellos(scripted), 1);
    }
}

// Whether a handshake's proof is the one for `secret`.
bool provesSecret(const Request &proof, const std::string &secret) {
    zelwire::Reader in(proof.payload);
    zelwire::msg::proof::Request request;
    return decode(in, request) &&
           zelwire::proofMatches(secret, zelwire::kProtocolVersion, kScriptedChallenge, request.proof);
}

TEST(Hello, TheSharedSecretComesFromTheEnvironmentOrItsFileAndNeverGoesOnTheLine) {
    ScriptedTarget scripted(nullptr);
    Registered target("127.0.0.1", scripted.port());
    const std::string file = ::testing::TempDir() + "zelapi_secret";
    std::ofstream(file) << "from the file\n";
    {
        EnvSetting secret("ZELAPI_SECRET_FILE", file);
        ZelOpenConnection(target.port());
        ZelCloseConnection(target.port());
        EnvSetting direct("ZELAPI_SECRET", "direct");  // comes first
        ZelOpenConnection(target.port());
        ZelCloseConnection(target.port());
    }
    ZelOpenConnection(target.port());
    EXPECT_EQ(ZelGetLastError(), 0);
    const auto requests = scripted.requests();
    ASSERT_EQ(requests.size(), 6u);
    const char *secrets[] = {"from the file", "direct", ""};
    for (std::size_t k = 0; k < std::size(secrets); ++k) {
        SCOPED_TRACE(secrets[k]);
        const Request &hello = requests[2 * k], &proof = requests[2 * k + 1];
        EXPECT_EQ(hello.type(), Msg::hello);
        EXPECT_EQ(proof.type(), Msg::proof);
        EXPECT_TRUE(provesSecret(proof, secrets[k]));
        EXPECT_FALSE(provesSecret(proof, "another"));
        for (const Request *r : {&hello, &proof}) {
            const std::string sent(r->payload.begin(), r->payload.end());
            if (*secrets[k] != 0) {
                EXPECT_EQ(sent.find(secrets[k]), std::string::npos);
            }
        }
    }

    // A secret file that cannot be read stops the connect before it starts.
    ZelCloseConnection(target.port());
    EnvSetting missing("ZELAPI_SECRET_FILE", file + ".missing");
    ZelOpenConnection(target.port());
    EXPECT_EQ(takeError(), 12);
    EXPECT_EQ(scripted.requests().size(), 6u);
    std::remove(file.c_str());
}

TEST(Hello, ARefusedOrForeignHelloLeavesTheLinkClosed) {
    struct Case {
        const char *what;
        Msg step;  // the request of the handshake answered so
        std::function<Answer(const Request &)> answer;
        int code;
    };
    const auto hello = [](std::uint32_t version, std::size_t challenge) {
        return [=](const Request &r) {
            return Answer{okFrame(r, zelwire::Writer().u32(version).bytes(std::vector<std::uint8_t>(challenge, 7)))};
        };
    };
    const Case cases[] = {
        {"wrong secret", Msg::proof, [](const Request &r) { return Answer{errorFrame(r, 12, ""), true}; }, 12},
        {"another version", Msg::hello, hello(zelwire::kProtocolVersion + 1, zelwire::kChallengeSize), 13},
        {"a challenge of another size", Msg::hello, hello(zelwire::kProtocolVersion, zelwire::kChallengeSize - 1),
         21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTarget scripted([&c](const Request &r) -> std::optional<Answer> {
            if (r.type() == c.step) return c.answer(r);
            return std::nullopt;
        });
        Registered target("127.0.0.1", scripted.port());
        ZelOpenConnection(target.port());
        EXPECT_EQ(takeError(), c.code);
        // Nothing went out after the refused step: the link was closed.
        EXPECT_EQ(ZelTargetPing(target.port()), 0);
        const auto requests = scripted.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().type(), c.step);
        for (const Request &r : requests) EXPECT_TRUE(r.type() == Msg::hello || r.type() == Msg::proof);
    }
}

// A reply damaged or lost on the line is asked for again, with the same
// request id, until the request's deadline: the script sees no error. Only a
// line that stays bad to the deadline is link loss, code 22.
TEST(SerialLine, ADamagedOrLostReplyIsAskedForAgainAndALineThatStaysBadIsCode22) {
    ZELAPI_SKIP_WITHOUT_PTY();
    using Damage = std::function<std::vector<std::uint8_t>(const Request &, std::vector<std::uint8_t>)>;
    struct Case {
        const char *what;
        Damage damage;
        bool sentAgain;   // the reply is lost, so the request is sent again
        int stayingBad;   // the code when every reply is so: 0 when it is still read
    };
    const auto stale = [](const Request &r, std::vector<std::uint8_t> f) {
        Request earlier = r;
        --earlier.header.id;
        auto copy = okFrame(earlier, zelwire::Writer().text("old"), true);
        copy.insert(copy.end(), f.begin(), f.end());
        return copy;
    };
    const Case cases[] = {
        {"a trailer bit", [](const Request &, auto f) { f.back() ^= 0x01; return f; }, true, 22},
        {"a header bit", [](const Request &, auto f) { f[9] ^= 0x20; return f; }, true, 22},
        {"a byte lost", [](const Request &, auto f) { f.erase(f.begin() + 20); return f; }, true, 22},
        {"the reply lost", [](const Request &, auto) { return std::vector<std::uint8_t>(); }, true, 20},
        {"noise before it", [](const Request &, auto f) { f.insert(f.begin(), {'Z', 'T', 1, 2}); return f; }, false, 0},
        {"a copy of an earlier reply before it", stale, false, 0},
        {"a resend notice", [](const Request &r, auto) {
             return zelwire::encodeFrame(std::uint16_t(Msg::resend) | zelwire::kReplyBit, r.header.id, {}, true);
         }, true, 22},
    };
    EnvSetting timeout("ZELAPI_REQUEST_TIMEOUT", "0.4");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> damaged = 1;  // the replies still to damage; -1: all
        ScriptedTarget scripted(
            [&](const Request &r) -> std::optional<Answer> {
                if (r.type() != Msg::appName) return std::nullopt;
                auto bytes = okFrame(r, zelwire::Writer().text("sine"), true);
                if (damaged != 0) {
                    if (damaged > 0) --damaged;
                    bytes = c.damage(r, std::move(bytes));
                }
                return Answer{bytes};
            },
            ScriptedTarget::Line::pty);
        EnvSetting device("ZELAPI_COM3", scripted.device());
        Registered target(2, 115200);
        ASSERT_GE(target.port(), 0);
        char name[zelbuf::kReply];
        EXPECT_STREQ(ZelGetAppName(target.port(), name), "sine");
        EXPECT_EQ(takeError(), 0);
        // The one request, sent again with its id when its reply was lost.
        std::vector<std::uint32_t> ids;
        for (const Request &r : scripted.requests())
            if (r.type() == Msg::appName) ids.push_back(r.header.id);
        ASSERT_EQ(ids.size() > 1, c.sentAgain) << ids.size();
        EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return id == ids[0]; }));

        damaged = -1;
        EXPECT_STREQ(ZelGetAppName(target.port(), name), c.stayingBad != 0 ? "" : "sine");
        EXPECT_EQ(takeError(), c.stayingBad);
        damaged = 0;
        EXPECT_STREQ(ZelGetAppName(target.port(), name), "sine");
        EXPECT_EQ(takeError(), 0);
    }
}

// COM port n is the device ZELAPI_COM<n+1> names, else the system's own.
TEST(SerialLine, AMissingDeviceIsCode8NamingIt) {
#if defined(_WIN32)
    const char *systemDevice = "\\\\.\\COM201";
#else
    const char *systemDevice = "/dev/ttyS200";
#endif
    const std::pair<const char *, const char *> cases[] = {
        {"/dev/zelapi-no-such-line", "/dev/zelapi-no-such-line"},
        {"", systemDevice},
    };
    for (const auto &[setting, device] : cases) {
        SCOPED_TRACE(setting);
        EnvSetting named("ZELAPI_COM201", setting);
        Registered target(200, 9600);
        ZelOpenConnection(target.port());
        ASSERT_EQ(ZelGetLastError(), 8);
        EXPECT_EQ(errorText(8).rfind(std::string("Cannot connect to the target: ") + device + " at 9600 baud: ", 0), 0u)
            << errorText(8);
        ZelSetLastError(0);
    }
}

}  // namespace
}  // namespace zelapitest
