// The command table, its lookup, the count checks and the plain text rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "module/dispatch/command_table.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/fallback.h"
#include "in_host_call.h"

// Checks the rules a command goes through before it does its work, with no target registered. A
// name is looked up in the command table, and the row found carries a flags word from which
// checkCounts decides whether the numbers of outputs and arguments are allowed. The other tests
// cover the pieces beside that path: reading a number as 32 bits, comparing text without regard to
// case, and choosing which unknown names may go to the host as scripts. The tests share no state,
// so their order does not matter.
extern "C" int strcmpi(const char *a, const char *b);

using namespace zelgate;

// Comparing addresses, not names, also catches a duplicate: the lookup can return just one of two
// rows with the same name. A code is no index into the table, since zelreboot has code 122 among
// 121 rows.
TEST(CommandTable, EveryRowIsFoundByItsOwnName) {
    ASSERT_EQ(commandTable().size(), 121u);
    for (const CommandEntry &row : commandTable()) EXPECT_EQ(findCommand(row.name), &row) << row.name;
}

// A host value's characters, not NUL-terminated, read as a C text.
TEST(CommandTable, LookupOfCharactersInPlaceStopsAtTheirEndOrANul) {
    const std::string longest(kLongestCommandName, 'a');
    const struct {
        std::string chars;
        int code;  // -1: no row
    } cases[] = {
        {"getpar", 39}, {std::string("getpar\0x", 8), 39}, {"getparx", -1}, {"", -1},
        {std::string("\0getpar", 7), -1}, {longest + "a", -1}, {"getsctriggerscsample", 55},
    };
    for (const auto &c : cases) {
        // The tail makes an overrun visible: the empty name is followed by "getpar" in memory, so
        // a lookup that ignored the length 0 would find code 39 instead of no row.
        const std::string padded = c.chars + "getpar";  // what lies after the value's characters
        const CommandEntry *row = findCommand(padded.data(), c.chars.size());
        EXPECT_EQ(row == nullptr ? -1 : row->code, c.code) << c.chars;
        // The entry's shortcut for the command called last reads them alike.
        EXPECT_EQ(namesRow(padded.data(), c.chars.size(), "getpar"), c.code == 39) << c.chars;
    }
}

// "getpa" and "getparx" sit one character either side of "getpar", and "getparamname" begins with
// it, so a match on a prefix alone would give a wrong row.
TEST(CommandTable, LookupIsExactAndCaseSensitive) {
    struct Case {
        const char *name;
        int code;  // -1: no row
    } cases[] = {
        {"addsig", 0},         {"zelreboot", 122},   {"getpar", 39},  {"getparamname", 40},
        {"fsclosefile", 12},   {"getname", 32},      {"Getname", -1}, {"getpa", -1},
        {"getparx", -1},       {"", -1},             {"zzz", -1},     {"a", -1},
    };
    for (const Case &c : cases) {
        const CommandEntry *row = findCommand(c.name);
        if (c.code < 0) {
            EXPECT_EQ(row, nullptr) << c.name;
        } else {
            ASSERT_NE(row, nullptr) << c.name;
            EXPECT_EQ(row->code, c.code) << c.name;
        }
    }
}

TEST(CommandTable, FlagsDecodeAsDocumented) {
    const CommandFlags getpar = findCommand("getpar")->flags;
    EXPECT_TRUE(flags::exact(getpar));
    EXPECT_EQ(flags::exactArgs(getpar), 1);
    EXPECT_EQ(flags::maxOutputs(getpar), 1);
    EXPECT_FALSE(flags::noOpen(getpar));
    EXPECT_FALSE(flags::noPort(getpar));

    // A range sets atLeast and atMost together, here 1 to 5, while a fixed count such as getpar's
    // sets exact. The command name itself is not counted.
    const CommandFlags getscdata = findCommand("getscdata")->flags;
    EXPECT_TRUE(flags::atLeast(getscdata) && flags::atMost(getscdata));
    EXPECT_EQ(flags::minArgs(getscdata), 1);
    EXPECT_EQ(flags::maxArgs(getscdata), 5);

    EXPECT_TRUE(flags::noOpen(findCommand("closecom")->flags));
    EXPECT_TRUE(flags::noPort(findCommand("initconn")->flags));
    EXPECT_EQ(flags::maxOutputs(findCommand("closeallconn")->flags), 1);
}

// The flags are checked for consistency first, then the outputs, then the arguments. 0x1900 with 2
// outputs and 0 arguments breaks both counts, yet only the output text is raised.
TEST(CountChecks, FixedOrderAndMessages) {
    struct Case {
        CommandFlags flags;
        int nlhs;
        int nargs;
        const char *raised;
    } cases[] = {
        {0x1900, 1, 1, ""},
        {0x1900, 0, 1, ""},
        {0x800, 0, 0, ""},  // no outputs allowed, none asked
        {0x1900, 2, 0, "Too many output arguments, 1 expected\n"},  // outputs checked first
        {0x1900, 1, 2, "Incorrect number of arguments; 1 expected\n"},
        {0xA9, 0, 3, "Incorrect number of arguments; at most 2 expected\n"},
        {0xA9, 0, 0, "Incorrect number of arguments; at least 1 expected\n"},
        {0xA9, 0, 2, ""},
        {0x10B9, 0, 3, ""},
        {0x90, 0, 2, "Incorrect number of arguments; at most 1 expected\n"},
        {0x90, 0, 0, ""},
        {0x09, 0, 7, ""},  // at least 1, no upper bound
        {0x09, 0, 0, "Incorrect number of arguments; at least 1 expected\n"},
        {0x0000, 0, 0, "Internal Error (inconsistent # of arguments)\n"},
        {0x0888, 0, 0, "Internal Error (inconsistent # of arguments)\n"},
        {0x0980, 5, 1, "Internal Error (inconsistent # of arguments)\n"},  // before the output check
    };
    for (const Case &c : cases)
        EXPECT_EQ(raisedBy([&] { checkCounts(c.flags, c.nlhs, c.nargs); }), c.raised)
            << std::hex << c.flags << " nlhs " << c.nlhs << " nargs " << c.nargs;
}

// Wrapping keeps the value modulo 2^32: 4294967301 is 2^32 + 5 and gives 5, and -2147483649 gains
// 2^32 to become 2147483647. NaN and the infinities have no such remainder and give 0.
TEST(NumberRule, TruncatesTowardZeroAndWrapsAt32Bits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::int32_t expected;
    } cases[] = {
        {2.9, 2},           {-2.9, -2},         {-0.5, 0},          {0.0, 0},
        {2147483647.0, 2147483647},             {2147483648.0, -2147483647 - 1},
        {4294967295.0, -1}, {4294967301.0, 5},  {-2147483649.0, 2147483647},
        {std::nan(""), 0},  {inf, 0},           {-inf, 0},          {1e300, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(toInt32(c.value), c.expected) << c.value;
}

// The result is the difference of the first unequal bytes after folding to lower case: "[" is 91
// and "a" 97, so -6, where folding to upper case would give 26. "\x80" counts as -128, hence -128
// - 97 = -225.
TEST(Strcmpi, FoldsOnlyAToZAndComparesSignedBytes) {
    struct Case {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"GetPar", "getpAR", 0}, {"c", "d", -1}, {"a", "", 97},      {"", "a", -97},
        {"Z", "a", 25},          {"[", "a", -6}, {"\x80", "a", -225}, {"abc", "abcd", -100},
    };
    for (const Case &c : cases) EXPECT_EQ(strcmpi(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

// A letter must come first, then letters, digits or underscores. The name is appended to the
// private directory's path, so a slash or dots could lead to a file elsewhere.
TEST(ScriptNames, OnlyPlainNamesReachTheHost) {
    for (const char *name : {"myscript", "a", "Run_2", "x_1_y"}) EXPECT_TRUE(isPlainScriptName(name)) << name;
    for (const char *name : {"", "../evil", "a/b", "a\\b", "..", ".hidden", "_x", "2go", "a.b", "a b", "a-b"})
        EXPECT_FALSE(isPlainScriptName(name)) << name;
}
