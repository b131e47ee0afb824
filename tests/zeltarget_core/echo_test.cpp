// The target's echo: what it makes of texts a host sends, and an output that
// is not read, which drops lines instead of holding whoever says them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "zeltarget/core/echo.h"

namespace {

using zeltarget::Echo;
using zeltarget::printable;

TEST(Echo, PrintableEscapesEveryTerminalControl) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text; 1,2", "plain text; 1,2"},
        {"a\\b", "a\\\\b"},
        {"line\nend\r\t", "line\\x0aend\\x0d\\x09"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},          // sets a window title
        {"\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\\\"},  // writes the clipboard
        {"del\x7f", "del\\x7f"},
        {"\x9b" "2J", "\\x9b2J"},                            // bare C1 CSI
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                    // C1 CSI as UTF-8
        {"\xc2\x85", "\\xc2\\x85"},                           // NEL
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc0\xaf", "\\xc0\\xaf"},                           // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                  // surrogate
        {"\xe2\x82", "\\xe2\\x82"},                           // cut short
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto &c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

// A pipe whose reader takes nothing until asked.
struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::string drain() {
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string got;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, std::size_t(n));
        return got;
    }
};

TEST(Echo, AFullOutputDropsAndCountsLinesWithoutHoldingTheCaller) {
    Pipe pipe;
    const std::string line(1000, 'x');
    constexpr int kLines = 1000;  // a megabyte: far more than the pipe and the queue hold
    {
        Echo echo(pipe.fds[1]);
        for (int i = 0; i < kLines; ++i) echo.say(line);
        EXPECT_GT(echo.dropped(), 0u);
        EXPECT_LT(echo.dropped(), std::uint64_t(kLines));
    }  // ends although the pipe is full
    const std::string written = pipe.drain();
    EXPECT_EQ(written.rfind("zeltarget: " + line + "\n", 0), 0u);
    EXPECT_LT(written.size(), std::size_t(kLines) * line.size() / 2);
}

TEST(Echo, SaysHowManyLinesItDroppedOnceTheOutputTakesThemAgain) {
    Pipe pipe;
    Echo echo(pipe.fds[1]);
    const std::string line(1000, 'y');
    for (int i = 0; i < 1000; ++i) echo.say(line);
    const std::uint64_t dropped = echo.dropped();
    ASSERT_GT(dropped, 0u);
    // Read until the notices (one for each time the output filled up) have
    // told of every drop.
    const std::regex notice("zeltarget: ([0-9]+) lines of echo dropped");
    std::string written;
    std::uint64_t told = 0;
    for (int tries = 0; tries < 1000 && told < dropped; ++tries) {
        written += pipe.drain();
        told = 0;
        for (auto it = std::sregex_iterator(written.begin(), written.end(), notice); it != std::sregex_iterator(); ++it)
            told += std::stoull((*it)[1].str());
        ::usleep(2000);
    }
    EXPECT_EQ(told, dropped);
}

}  // namespace
