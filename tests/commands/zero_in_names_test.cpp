// Names holding a zero character: the library would read them only up to the
// zero and act on another file, directory, application or parameter set, so
// the module refuses them before calling anything.
#include <cstring>
#include <string>
#include <vector>

#include "gateway_fixture.h"

namespace {

class ZeroInNamesTest : public GatewayTest {
protected:
    // A char row holding the text's bytes, zeros included.
    kxArray *text(const std::string &bytes) {
        const kxSize dims[2] = {1, bytes.size()};
        kxArray *row = keep(kxCreateCharArray(2, dims));
        std::memcpy(kxGetData(row), bytes.data(), bytes.size());
        return row;
    }
};

TEST_F(ZeroInNamesTest, EveryNamingCommandRefusesAndDoesNothing) {
    const double handle = openDefaultTarget("fsgetpwd");
    kxArray *escape = text(std::string("a\0../../x", 9));
    kxArray *tail = text(std::string("f_abs\0x", 7));
    struct Case {
        const char *command;
        int nlhs;
        std::vector<Arg> args;
    } cases[] = {
        {"fscd", 0, {handle, "fscd", escape}},
        {"fsmkdir", 0, {handle, "fsmkdir", escape}},
        {"fsrmdir", 0, {handle, "fsrmdir", escape}},
        {"fsremovefile", 0, {handle, "fsremovefile", tail}},
        {"fsdir", 1, {handle, "fsdir", escape}},
        {"fsopenfile", 1, {handle, "fsopenfile", escape, "r"}},
        {"fsopenfile", 1, {handle, "fsopenfile", "a", text(std::string("w\0r", 3))}},
        {"ftpget", 0, {handle, "ftpget", 3.0, escape}},
        {"ftpput", 0, {handle, "ftpput", 3.0, tail}},
        {"rlload", 0, {handle, "rlload", text(std::string("-sine\0x", 7))}},
        {"rlload", 0, {handle, "rlload", escape}},
        {"loadparamset", 0, {handle, "loadparamset", tail}},
        {"saveparamset", 0, {handle, "saveparamset", tail}},
        {"fsscsetfilename", 0, {handle, "fsscsetfilename", 1.0, tail}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        zelfake::reset();
        EXPECT_EQ(gateError(c.nlhs, c.args), std::string(c.command) + ": a name must not hold a zero character\n");
        EXPECT_EQ(entries(), std::vector<std::string>{});
    }
}

TEST_F(ZeroInNamesTest, TextsThatAreNoNamesKeepTheirZeros) {
    const double handle = openDefaultTarget("fsgetpwd");
    // A message is passed as the host holds it: the library sees it up to the
    // zero, as it always did.
    gate(0, {handle, "sendmsg", text(std::string("hi\0there", 8)), 0.0});
    const std::vector<zelfake::Call> sends = zelfake::callsTo("ZelSendMessage");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].arg<zelfake::Text>(1), "hi");
}

}  // namespace
