// The display's request heads as they arrive, whole or in pieces: what is
// kept of them and what is refused, with which status.
#include <gtest/gtest.h>

#include <string>

#include "zeltarget/display/request_head.h"

namespace {

using zeltarget::RequestHead;
using State = RequestHead::State;

// One head and its expected outcome. Only the fields that belong to the expected state are
// compared, so a row expecting reading or failed leaves target and host empty, and a row expecting
// reading or done leaves failure at 0.
struct HeadCase {
    const char *what;
    std::string head;
    State state;
    int failure;           // when failed
    const char *target;    // when done
    const char *host;      // when done
};

// Filler for the rows that go past a length limit, or show that a long header other than Host does
// no harm.
std::string longLine(std::size_t n) { return std::string(n, 'a'); }

TEST(RequestHead, KeepsTheRequestLineAndHostAndRefusesTheRest) {
    // The two 431 rows are built from this limit, so they stay too long if it changes.
    const std::size_t most = RequestHead::kLongestHead;
    const HeadCase cases[] = {
        {"plain", "GET /panels?t=1 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", State::done, 0, "/panels?t=1", "127.0.0.1:80"},
        {"bare line ends, name in any case", "GET / HTTP/1.1\nhOsT:  [::1]  \n\n", State::done, 0, "/", "[::1]"},
        {"blank lines before the request", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", State::done, 0, "/", ""},
        {"long other header kept out", "GET / HTTP/1.1\r\nCookie: " + longLine(8000) + "\r\nHost: a\r\n\r\n",
         State::done, 0, "/", "a"},
        {"not finished", "GET / HTTP/1.1\r\nHost: a\r\n", State::reading, 0, "", ""},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", State::failed, 400, "", ""},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", State::failed, 400, "", ""},
        {"Host too long", "GET / HTTP/1.1\r\nHost: " + longLine(300) + "\r\n\r\n", State::failed, 400, "", ""},
        {"Host beyond the kept line", "GET / HTTP/1.1\r\nHost: " + longLine(3000) + "\r\n\r\n", State::failed, 400, "", ""},
        {"folded line", "GET / HTTP/1.1\r\nHost: a\r\n  b\r\n\r\n", State::failed, 400, "", ""},
        {"line without a name", "GET / HTTP/1.1\r\n: a\r\n\r\n", State::failed, 400, "", ""},
        {"absolute target", "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", State::failed, 400, "", ""},
        {"control in the target", "GET /\x1b HTTP/1.1\r\nHost: a\r\n\r\n", State::failed, 400, "", ""},
        {"no version", "GET /\r\n\r\n", State::failed, 400, "", ""},
        {"other version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", State::failed, 505, "", ""},
        {"target too long", "GET /" + longLine(3000) + " HTTP/1.1\r\n", State::failed, 414, "", ""},
        {"head too long", "GET / HTTP/1.1\r\nHost: a\r\n" + std::string(most, 'x'), State::failed, 431, "", ""},
        {"many short lines", "GET / HTTP/1.1\r\n" + [&] {
             // Each line is only 6 bytes, so no single line is long. The lines are added until
             // they alone exceed the limit, which shows that the limit counts the whole head.
             std::string lines;
             while (lines.size() <= most) lines += "X: a\r\n";
             return lines;
         }(), State::failed, 431, "", ""},
    };
    for (const HeadCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Whole, and a byte at a time: the same outcome.
        for (const bool bytewise : {false, true}) {
            // A new object for each pass, because the state builds up over the calls to feed.
            RequestHead head;
            if (bytewise) {
                // The view points at a loop variable that lives for one pass, so a target or host
                // that compares equal afterwards must have been copied. Bytes also keep coming
                // after an early failure, which has to outlast them.
                for (char b : c.head) head.feed(std::string_view(&b, 1));
            } else {
                head.feed(c.head);
            }
            // A wrong state ends the whole test here, so the cases after it do not run.
            ASSERT_EQ(head.state(), c.state) << (bytewise ? "byte at a time" : "whole");
            if (c.state == State::failed) {
                EXPECT_EQ(head.failure(), c.failure);
            }
            if (c.state == State::done) {
                EXPECT_EQ(head.target(), c.target);
                EXPECT_EQ(head.host(), c.host);
            }
        }
    }
}

TEST(RequestHead, StopsTakingBytesWhereTheHeadEnds) {
    RequestHead head;
    const std::string bytes = "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next";
    // The second request starts at byte 27: 16 for the request line, 9 for Host and 2 for the
    // blank line. The search cannot match at byte 0, where a space follows the slash.
    EXPECT_EQ(head.feed(bytes), bytes.find("GET /next"));
    EXPECT_EQ(head.state(), State::done);
    EXPECT_EQ(head.method(), "GET");
}

}  // namespace
