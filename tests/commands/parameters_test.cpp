// The parameters and signals commands: counts, reading and tuning parameters,
// names and indices, parameter sets, signal values, and the bulk update.
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gateway_fixture.h"
#include "api/zelapi_buffers.h"

using zelfake::Filter;
using zelfake::Text;
using zelfake::Times;

namespace {

// The text is copied out before the host's string is freed. A null result becomes a marker,
// because building a std::string from null is undefined; a value that is not text then shows up as
// an ordinary mismatch.
std::string textOf(const kxArray *value) {
    char *text = kxArrayToString(value);
    std::string copy = text == nullptr ? "<not text>" : text;
    kxFree(text);
    return copy;
}

// The elements come back in storage order whatever the shape, so a caller that cares about the
// shape checks dimsOf as well. An empty array gives an empty vector.
std::vector<double> valuesOf(const kxArray *value) {
    const double *data = kxGetPr(value);
    return std::vector<double>(data, data + kxGetNumberOfElements(value));
}

std::pair<kxSize, kxSize> dimsOf(const kxArray *value) { return {kxGetM(value), kxGetN(value)}; }

// The texts of the messages sent, in order.
std::vector<std::string> sentMessages() {
    // Argument 1 of ZelSendMessage is the message. It is dereferenced without a check, so a test
    // using this helper must expect every send to carry a text.
    std::vector<std::string> texts;
    for (const zelfake::Call &call : zelfake::callsTo("ZelSendMessage")) texts.push_back(*call.arg<Text>(1));
    return texts;
}

}  // namespace

// A target registered and open as the default connection; the fake's record
// starts empty.
class ParametersTest : public GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        openDefaultTarget("getnpar");
    }
};

TEST_F(ParametersTest, NoOutputRequestedAsksNothingAndReadsNoArgument) {
    // Most of these arguments would be refused if they were read: text where a number belongs,
    // numbers where a name belongs, a two-row char matrix. A null result with no library call
    // therefore shows that the output count is looked at first.
    const std::vector<std::vector<Arg>> calls = {
        {"getnpar", "any"},
        {"getpar", "not a number"},
        {"getparamname", row({1, 2})},
        {"getparindex", 1.0, 2.0},
        {"getnsig"},
        {"getsigindex", 5.0},
        {"getsignalname", charMatrix(2, 3)},
        {"getmonsignals", "x"},
    };
    for (const std::vector<Arg> &args : calls) {
        // Clearing the record for each command makes the entries() check below speak of this
        // command alone. The default connection stays usable afterwards.
        zelfake::reset();
        EXPECT_EQ(gate(0, args)[0], nullptr) << std::get<const char *>(args[0]);
        EXPECT_TRUE(entries().empty()) << std::get<const char *>(args[0]);
    }
}

TEST_F(ParametersTest, CountGettersIgnoreAnArgument) {
    const std::pair<const char *, const char *> getters[] = {{"getnpar", "ZelGetNumParams"},
                                                             {"getnsig", "ZelGetNumSignals"}};
    for (const auto &[command, entry] : getters) {
        zelfake::setResult(entry, 17);
        EXPECT_EQ(valuesOf(gate(1, {command})[0]), std::vector<double>{17}) << command;
        // A two-row char matrix is refused wherever a command reads a text, so getting 17 here
        // again means the extra argument was not looked at.
        EXPECT_EQ(valuesOf(gate(1, {command, charMatrix(2, 2)})[0]), std::vector<double>{17}) << command;
        EXPECT_EQ(zelfake::callsTo(entry)[0].arg<int>(0), 1);
    }
}

// One entry is made to fail per case. Commands that call two entries appear twice, so that both
// the dimension query and the transfer after it are covered.
TEST_F(ParametersTest, EveryLibraryErrorIsRaised) {
    // The empty matrix for setpar is deliberate: with no dimensions written by the fake, the
    // command sees a 0 by 0 parameter, the sizes agree, and the call gets as far as ZelSetParam.
    struct Case {
        std::vector<Arg> args;
        const char *failing;
        int nlhs;
    } cases[] = {
        {{"getnpar"}, "ZelGetNumParams", 1},
        {{"getpar", 1.0}, "ZelGetParamDims", 1},
        {{"getpar", 1.0}, "ZelGetParam", 1},
        {{"setpar", 1.0, matrix(0, 0)}, "ZelGetParamDims", 0},
        {{"setpar", 1.0, matrix(0, 0)}, "ZelSetParam", 0},
        {{"getparamname", 1.0}, "ZelGetParamName", 2},
        {{"getparindex", "a", "b"}, "ZelGetParamIdx", 1},
        {{"saveparamset", "set"}, "ZelSaveParamSet", 0},
        {{"loadparamset", "set"}, "ZelLoadParamSet", 0},
        {{"getnsig"}, "ZelGetNumSignals", 1},
        {{"getsigindex", "s"}, "ZelGetSignalIdx", 1},
        {{"getsignalname", 1.0}, "ZelGetSignalName", 1},
        {{"getmonsignals", 1.0}, "ZelGetSignals", 1},
    };
    for (const Case &c : cases) {
        // Without the reset an error set for an earlier case could still be pending and be raised
        // in place of this one.
        zelfake::reset();
        zelfake::setError(c.failing, 7, Times::once);
        EXPECT_EQ(gateError(c.nlhs, c.args), "zelapi error 7") << c.failing;
    }
}

TEST_F(ParametersTest, GetparTakesTheFirstElementTruncated) {
    // Conversion cuts toward zero rather than rounding down: 5.9 gives 5, -0.5 gives 0 and -3.7
    // gives -3, where a floor would give -4. Further elements, such as the 7 and the 9, are
    // ignored.
    const std::pair<kxArray *, int> cases[] = {{row({5, 7}), 5}, {row({5.9}), 5}, {row({-0.5}), 0},
                                               {matrix(2, 1, {-3.7, 9}), -3}};
    for (const auto &[index, expected] : cases) {
        zelfake::reset();
        gate(1, {"getpar", index});
        // Both entries must get the same converted index, or the matrix would be sized for one
        // parameter and filled from another.
        EXPECT_EQ(zelfake::callsTo("ZelGetParamDims")[0].arg<int>(1), expected);
        EXPECT_EQ(zelfake::callsTo("ZelGetParam")[0].arg<int>(1), expected);
    }
}

TEST_F(ParametersTest, NegativeParameterDimensionsAreRefused) {
    // Each dimension has to be tested by itself. The last pair has a product of zero, so a check
    // on the element count alone would let it through. The smallest int is written as a difference
    // because 2147483648 does not fit an int literal.
    const std::vector<int> dimensions[] = {{-1, 2}, {2, -1}, {-2147483647 - 1, 0}};
    for (const std::vector<int> &dims : dimensions) {
        zelfake::reset();
        zelfake::setWriteValues<int>("ZelGetParamDims", 2, std::span<const int>(dims));
        EXPECT_EQ(gateError(1, {"getpar", 1.0}), "The target reported a negative parameter dimension\n") << dims[0];
        // The scalar 0.0 does not fit these dimensions either, so this message also shows that the
        // sign is checked before the sizes are compared.
        EXPECT_EQ(gateError(0, {"setpar", 1.0, 0.0}), "The target reported a negative parameter dimension\n");
        EXPECT_EQ(zelfake::count("ZelGetParam") + zelfake::count("ZelSetParam"), 0u);
    }
}

// Dimensions the host cannot hold are its own out-of-memory error.
TEST_F(ParametersTest, AParameterBeyondTheHostsMemoryIsItsOutOfMemoryError) {
    // Beyond any memory, yet an element count a size holds (2 GiB of doubles on a 32-bit build).
    constexpr bool kWide = sizeof(kxSize) >= 8;
    // On a wide build this asks for 2^30 by 2^20, or 2^50 doubles; otherwise for 2^14 by 2^14, or
    // 2^28 doubles. The element count itself does not overflow, so it is the allocation that
    // fails.
    zelfake::setWriteValues<int>("ZelGetParamDims", 2, {kWide ? 1 << 30 : 1 << 14, kWide ? 1 << 20 : 1 << 14});
    EXPECT_EQ(gateError(1, {"getpar", 1.0}), hostrt::kOutOfMemory);
    // The result matrix is allocated before the values are asked for, so a failed allocation
    // leaves ZelGetParam uncalled.
    EXPECT_EQ(zelfake::count("ZelGetParam"), 0u);
}

TEST_F(ParametersTest, GetparFillsAMatrixOfTheParametersDimensions) {
    zelfake::setWriteValues<int>("ZelGetParamDims", 2, {2, 3});
    // The library's values land in the matrix in the order written, with no transposing: the
    // storage order read back below is the same 1 to 6.
    zelfake::setWriteValues<double>("ZelGetParam", 2, {1, 2, 3, 4, 5, 6});
    const kxArray *value = gate(1, {"getpar", 4.0})[0];
    EXPECT_EQ(dimsOf(value), (std::pair<kxSize, kxSize>{2, 3}));
    EXPECT_EQ(valuesOf(value), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // The dimensions must be known first, since they decide how much room ZelGetParam may write
    // into.
    EXPECT_EQ(entries(), (std::vector<std::string>{"ZelGetParamDims", "ZelGetParam"}));
}

TEST_F(ParametersTest, GetparRefusesIndicesThatAreNoDoubles) {
    // The int32 scalar is refused here although setpar accepts one as its index. A 1 by 0 matrix
    // counts as empty too: what matters is having a first element, not having a row.
    struct Case {
        Arg index;
        const char *raised;
    } cases[] = {
        {"5", "Argument is not of type 'double'\n"},
        {keep(kxCreateNumericMatrix(1, 1, kxINT32_CLASS, kxREAL)), "Argument is not of type 'double'\n"},
        {keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX)), "Complex numbers not permitted as argument\n"},
        {matrix(0, 0), "Parameter index must not be empty\n"},
        {matrix(1, 0), "Parameter index must not be empty\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(1, {"getpar", c.index}), c.raised);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ParametersTest, SetparNeedsTheParametersExactDimensions) {
    zelfake::setWriteValues<int>("ZelGetParamDims", 2, {1, 3});
    std::vector<double> applied;
    // The values are copied inside the hook, while the pointer handed to the library is certainly
    // valid. Reading three is right because only a 1 by 3 matrix may get this far.
    zelfake::setHook("ZelSetParam", [&applied](zelfake::Call &call) {
        const double *values = call.pointer<const double>(2);
        applied.assign(values, values + 3);
    });
    // A 3 by 1 matrix has the right number of elements but the wrong shape, so comparing counts
    // would not be enough.
    EXPECT_EQ(gateError(0, {"setpar", 2.0, matrix(3, 1, {1, 2, 3})}), "Parameter size mismatch.\n");
    EXPECT_EQ(gateError(0, {"setpar", 2.0, row({1, 2})}), "Parameter size mismatch.\n");
    // The text is 1 by 3 and would pass the size check, so only the type check can stop it.
    EXPECT_EQ(gateError(0, {"setpar", 2.0, "abc"}), "Argument is not of type 'double'\n");
    EXPECT_EQ(zelfake::count("ZelSetParam"), 0u);

    // The index may come as any 1x1 value.
    gate(0, {"setpar", keep(kxCreateNumericMatrix(1, 1, kxINT32_CLASS, kxREAL)), row({1.5, -2, 3})});
    EXPECT_EQ(zelfake::callsTo("ZelSetParam")[0].arg<int>(1), 0);
    EXPECT_EQ(applied, (std::vector<double>{1.5, -2, 3}));
    // Unlike getpar, which takes the first element of a row, setpar insists on a single index. The
    // values here fit the parameter, so the index alone causes the error.
    EXPECT_EQ(gateError(0, {"setpar", row({1, 2}), row({1, 2, 3})}), "Array must be a scalar\n");
}

TEST_F(ParametersTest, GetparamnameGivesThePathThenTheName) {
    zelfake::setWriteText("ZelGetParamName", 2, "Plant/Gain");
    zelfake::setWriteText("ZelGetParamName", 3, "Value");
    // With one output the path is returned and the name is dropped. The index is cut as in getpar,
    // 3.7 giving 3.
    std::vector<kxArray *> out = gate(1, {"getparamname", 3.7});
    EXPECT_EQ(textOf(out[0]), "Plant/Gain");
    EXPECT_EQ(zelfake::callsTo("ZelGetParamName")[0].arg<int>(1), 3);
    out = gate(2, {"getparamname", 3.0});
    EXPECT_EQ(textOf(out[0]), "Plant/Gain");
    EXPECT_EQ(textOf(out[1]), "Value");

    // Nothing written: two empty texts.
    zelfake::reset();
    // The fake leaves both buffers untouched now, so they must already hold an empty text before
    // the call; otherwise leftover bytes would be returned.
    out = gate(2, {"getparamname", 0.0});
    EXPECT_EQ(textOf(out[0]), "");
    EXPECT_EQ(textOf(out[1]), "");
}

// The library is not told the room of the name buffers: a name that fills one
// without its NUL is cut at the buffer's end, never read beyond it.
TEST_F(ParametersTest, NamesAreBoundedByTheirBuffers) {
    constexpr std::size_t kBuffer = zelbuf::kName;
    // Every byte of the buffer is filled and none is a NUL. One place has to go to the terminator,
    // so kBuffer - 1 characters are expected back.
    const std::vector<unsigned char> unterminated(kBuffer, 'n');
    zelfake::setWrite("ZelGetParamName", 2, unterminated);
    zelfake::setWrite("ZelGetParamName", 3, unterminated);
    std::vector<kxArray *> out = gate(2, {"getparamname", 1.0});
    EXPECT_EQ(textOf(out[0]), std::string(kBuffer - 1, 'n'));
    EXPECT_EQ(textOf(out[1]), std::string(kBuffer - 1, 'n'));

    // The signal name buffer has the same size and the same cut as the two parameter name buffers.
    zelfake::setWrite("ZelGetSignalName", 2, unterminated);
    EXPECT_EQ(textOf(gate(1, {"getsignalname", 1.0})[0]), std::string(kBuffer - 1, 'n'));
}

TEST_F(ParametersTest, GetparindexAnswersTheIdentifierText) {
    // The answer is "P" followed by the index, and -1 alone gives a bare "P", with or without
    // error 56. Other negative numbers are printed as they are. An error of 56 beside a valid
    // index is ignored, so 7 still gives "P7".
    struct Case {
        int index;
        int lastError;
        const char *answer;
    } cases[] = {
        {12, 0, "P12"}, {0, 0, "P0"}, {-1, 56, "P"}, {-1, 0, "P"}, {7, 56, "P7"}, {-2147483647 - 1, 0, "P-2147483648"},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        zelfake::setResult("ZelGetParamIdx", c.index);
        if (c.lastError != 0) zelfake::setError("ZelGetParamIdx", c.lastError);
        EXPECT_EQ(textOf(gate(1, {"getparindex", "Plant/Gain", "Value"})[0]), c.answer);
        const zelfake::Call call = zelfake::callsTo("ZelGetParamIdx")[0];
        EXPECT_EQ(call.arg<Text>(1), "Plant/Gain");
        EXPECT_EQ(call.arg<Text>(2), "Value");
    }
    // Only 56 means "no such parameter".
    zelfake::setResult("ZelGetParamIdx", -1);
    // The result is the same -1 as in the table; only the error number differs, and it turns the
    // bare "P" into a raised error.
    zelfake::setError("ZelGetParamIdx", 57);
    EXPECT_EQ(gateError(1, {"getparindex", "a", "b"}), "zelapi error 57");
}

TEST_F(ParametersTest, GetparindexReadsTheNameBeforeThePath) {
    // Both arguments are wrong, so the error that comes out tells which is read first. The number
    // in second place is reported here; once that is a proper text, the two-row path is reported.
    EXPECT_EQ(gateError(1, {"getparindex", charMatrix(2, 3), 4.0}), "Argument is not of type 'char'\n");
    EXPECT_EQ(gateError(1, {"getparindex", charMatrix(2, 3), "b"}), "Argument must be a row vector\n");
    EXPECT_EQ(zelfake::count("ZelGetParamIdx"), 0u);
}

TEST_F(ParametersTest, ParameterSetsByName) {
    for (const char *command : {"saveparamset", "loadparamset"}) {
        // The contents are compared with strcmp because command is a char pointer, and == would
        // compare addresses.
        const std::string entry = std::strcmp(command, "saveparamset") == 0 ? "ZelSaveParamSet" : "ZelLoadParamSet";
        zelfake::reset();
        gate(0, {command, "tuned.set"});
        // An empty name is passed on to the library, not refused. The number below never reaches
        // it, which is why two entries are expected from three commands.
        gate(0, {command, ""});
        EXPECT_EQ(gateError(0, {command, 3.0}), "Argument is not of type 'char'\n");
        EXPECT_EQ(entries(), (std::vector<std::string>{entry, entry}));
        const std::vector<zelfake::Call> calls = zelfake::callsTo(entry);
        EXPECT_EQ(calls[0].arg<Text>(1), "tuned.set");
        EXPECT_EQ(calls[1].arg<Text>(1), "");
    }
}

using ParametersSignalsTest = ParametersTest;

TEST_F(ParametersSignalsTest, GetsigindexAnswersANumberOrTheEmptyMatrix) {
    // The error numbers swap roles compared with getparindex: here 57 beside -1 is tolerated and
    // gives an empty answer, while 56 is raised. A valid index wins over a pending 57, so 3 is
    // still returned.
    struct Case {
        int index;
        int lastError;
        std::vector<double> answer;
    } cases[] = {{4, 0, {4}}, {0, 0, {0}}, {-1, 57, {}}, {-1, 0, {}}, {3, 57, {3}}};
    for (const Case &c : cases) {
        zelfake::reset();
        zelfake::setResult("ZelGetSignalIdx", c.index);
        if (c.lastError != 0) zelfake::setError("ZelGetSignalIdx", c.lastError);
        const kxArray *out = gate(1, {"getsigindex", "Plant/y"})[0];
        EXPECT_EQ(kxGetClassID(out), kxDOUBLE_CLASS);
        EXPECT_EQ(valuesOf(out), c.answer) << c.index;
        // "Not found" is a 0 by 0 matrix of class double, which a caller can tell from the valid
        // index 0.
        const kxSize side = c.answer.empty() ? 0 : 1;
        EXPECT_EQ(dimsOf(out), (std::pair<kxSize, kxSize>{side, side}));
        EXPECT_EQ(zelfake::callsTo("ZelGetSignalIdx")[0].arg<Text>(1), "Plant/y");
    }
    zelfake::setResult("ZelGetSignalIdx", -1);
    zelfake::setError("ZelGetSignalIdx", 56);
    EXPECT_EQ(gateError(1, {"getsigindex", "s"}), "zelapi error 56");
}

TEST_F(ParametersSignalsTest, GetsignalnameUsesTheTextTheLibraryReturns) {
    // A text returned by the library takes precedence over the buffer, and the buffer is used when
    // the library returns none. The 5000 characters show that the buffer's limit applies only to
    // text taken from the buffer.
    struct Case {
        const char *name;
        zelfake::Value result;  // monostate: the default, the buffer
        const char *written;
        std::string answer;
    } cases[] = {
        {"in the buffer", {}, "Plant/y", "Plant/y"},
        {"its own text", Text{"Other/u"}, "ignored", "Other/u"},
        {"its own long text", Text{std::string(5000, 'x')}, "", std::string(5000, 'x')},  // not the buffer's: whole
        {"no text", Text{}, "", ""},
        {"no text, buffer written", Text{}, "Plant/z", "Plant/z"},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        // Text{} counts as a result and is set, making the library return no text. Only monostate
        // leaves the fake's own default in place.
        if (!std::holds_alternative<std::monostate>(c.result)) zelfake::setResult("ZelGetSignalName", c.result);
        zelfake::setWriteText("ZelGetSignalName", 2, c.written);
        EXPECT_EQ(textOf(gate(1, {"getsignalname", 2.9})[0]), c.answer) << c.name;
        EXPECT_EQ(zelfake::callsTo("ZelGetSignalName")[0].arg<int>(1), 2);
    }
}

TEST_F(ParametersSignalsTest, GetmonsignalsKeepsTheShapeOfTheIndices) {
    std::vector<int> asked;
    // The hook plays the library: the count in argument 1 governs both the indices read and the
    // values written. Each value is derived from its index, so a swapped or shifted element would
    // show.
    zelfake::setHook("ZelGetSignals", [&asked](zelfake::Call &call) {
        const int count = call.arg<int>(1);
        const int *signals = call.pointer<const int>(2);
        double *values = call.pointer<double>(3);
        asked.assign(signals, signals + count);
        for (int k = 0; k < count; ++k) values[k] = 10.0 * signals[k] + 0.5;
    });
    // Indices are cut toward zero, so 4.7 becomes 4 and -0.2 becomes 0. 2147483648 is one past the
    // largest int and arrives as the smallest one; its value is 10 * -2147483648 + 0.5 =
    // -21474836479.5.
    const kxArray *out = gate(1, {"getmonsignals", matrix(2, 3, {4.7, -0.2, 1, 2, 3, 2147483648.0})})[0];
    EXPECT_EQ(asked, (std::vector<int>{4, 0, 1, 2, 3, -2147483647 - 1}));
    EXPECT_EQ(dimsOf(out), (std::pair<kxSize, kxSize>{2, 3}));
    EXPECT_EQ(valuesOf(out), (std::vector<double>{40.5, 0.5, 10.5, 20.5, 30.5, -21474836479.5}));
}

TEST_F(ParametersSignalsTest, GetmonsignalsWithoutIndicesAsksNothing) {
    // The shape survives even without elements: a 0 by 4 input gives a 0 by 4 output, not a plain
    // 0 by 0.
    for (const auto &[rows, columns] : {std::pair<kxSize, kxSize>{0, 0}, {1, 0}, {0, 4}}) {
        const kxArray *out = gate(1, {"getmonsignals", matrix(rows, columns)})[0];
        EXPECT_EQ(dimsOf(out), (std::pair<kxSize, kxSize>{rows, columns}));
    }
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(gateError(1, {"getmonsignals", "ab"}), "Argument is not of type 'double'\n");
}

using ParametersBulkTest = ParametersTest;

TEST_F(ParametersBulkTest, SendsTheFramedUpdate) {
    // The first element is ignored, the second is the count N, and the values follow in storage
    // order. The start message carries N, each chunk its value count, the length of its value text
    // and the values. For 10, -2, 7 the text "10,-2,7" has 7 characters, hence 0007. With N zero
    // or negative no chunk is sent, but the start and end still are.
    struct Case {
        const char *name;
        kxArray *argument;
        std::vector<std::string> sent;
    } cases[] = {
        {"three values", row({99, 3, 10, -2, 7}), {"1000,3;", "1002,3,0007,10,-2,7;", "1001;"}},
        {"as a column, extra elements ignored", matrix(6, 1, {0, 2, 2.9, -2.9, 5, 6}),
         {"1000,2;", "1002,2,0004,2,-2;", "1001;"}},
        {"as a 2x2 matrix", matrix(2, 2, {-5, 2, 31, 4}), {"1000,2;", "1002,2,0004,31,4;", "1001;"}},
        {"no values", row({1, 0}), {"1000,0;", "1001;"}},
        {"a negative count", row({1, -4}), {"1000,-4;", "1001;"}},
        {"beyond 32 bits", row({0, 1, 2147483648.0}), {"1000,1;", "1002,1,0011,-2147483648;", "1001;"}},
        {"zero and the widest", row({0, 3, 0, -1000000000, 2147483647}),
         {"1000,3;", "1002,3,0024,0,-1000000000,2147483647;", "1001;"}},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        gate(0, {"setdtparam", c.argument});
        EXPECT_EQ(sentMessages(), c.sent) << c.name;
    }
    EXPECT_EQ(printed, "");
}

TEST_F(ParametersBulkTest, ChunksOfAtMost1024Values) {
    // The length field can be checked by hand. The values 1 to 1024 have 9 + 180 + 2700 + 100 =
    // 2989 digits and 1023 commas, together 4012. A full chunk of four-digit values has 4096 +
    // 1023 = 5119, and the last 452 values have 1808 + 451 = 2259.
    struct Case {
        int total;
        std::vector<std::string> heads;  // the start of each chunk message
    } cases[] = {
        {1024, {"1002,1024,4012,1,2,3,"}},
        {1025, {"1002,1024,4012,1,2,3,", "1002,1,0004,1025;"}},
        {2500, {"1002,1024,4012,1,2,", "1002,1024,5119,1025,1026,", "1002,452,2259,2049,2050,"}},
    };
    for (const Case &c : cases) {
        std::vector<double> elements = {0, static_cast<double>(c.total)};
        for (int v = 1; v <= c.total; ++v) elements.push_back(v);
        zelfake::reset();
        gate(0, {"setdtparam", row(elements)});
        const std::vector<std::string> sent = sentMessages();
        // The two extra messages are the start and the end. This must be an ASSERT, since the loop
        // below indexes sent by the expected number of chunks.
        ASSERT_EQ(sent.size(), c.heads.size() + 2) << c.total;
        for (std::size_t k = 0; k < c.heads.size(); ++k)
            EXPECT_EQ(sent[k + 1].substr(0, c.heads[k].size()), c.heads[k]) << c.total << " chunk " << k;
        EXPECT_EQ(sent.back(), "1001;");
    }
}

TEST_F(ParametersBulkTest, RefusesMatricesTooSmallBeforeSending) {
    // N values need N + 2 elements, so a count of 3 with only two values is refused. The count
    // 2147483647 checks that adding 2 does not wrap round and let a three-element matrix pass.
    struct Case {
        Arg argument;
        const char *raised;
    } cases[] = {
        {row({5}), "Matrix size is too small\n"},
        {matrix(0, 0), "Matrix size is too small\n"},
        {row({0, 3, 1, 2}), "Matrix size is too small\n"},
        {row({0, 2147483647.0, 1}), "Matrix size is too small\n"},
        {"ab", "Argument is not of type 'double'\n"},
        {keep(kxCreateDoubleMatrix(1, 3, kxCOMPLEX)), "Complex numbers not permitted as argument\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(0, {"setdtparam", c.argument}), c.raised);
    // The size is checked before the start message, so the target never sees an update that cannot
    // be completed.
    EXPECT_TRUE(entries().empty());
    // Exactly N + 2 elements are enough.
    gate(0, {"setdtparam", row({0, 3, 1, 2, 3})});
    EXPECT_EQ(sentMessages().size(), 3u);
}

TEST_F(ParametersBulkTest, ARejectedChunkIsSentAgainUpToFiveTimes) {
    // The limit counts sends, not repeats: four rejections leave the fifth send to succeed, and
    // five raise the error. The reply has to match exactly, so upper case, a trailing space or an
    // empty reply counts as accepted and the chunk goes out once.
    struct Case {
        int rejections;
        const char *rejection;
        std::size_t chunkSends;
        const char *raised;
    } cases[] = {
        {4, "nolegalmessage", 5, ""},
        {5, "nolegalmessage", 5, "Communication error while updating parameters.\n"},
        {5, "NOLEGALMESSAGE", 1, ""},
        {5, "nolegalmessage ", 1, ""},
        {5, "", 1, ""},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        int left = c.rejections;
        zelfake::setHook("ZelSendMessage", [&left, &c](zelfake::Call &call) {
            // The && keeps the start and end messages from using up rejections; left goes down
            // only for chunk messages. The reply is written to pointer parameter 2, where the
            // command looks for it.
            if (call.arg<Text>(1)->starts_with("1002") && left-- > 0) std::strcpy(call.pointer<char>(2), c.rejection);
        });
        // gateError gives an empty text when nothing is raised, so the same line serves the
        // accepted and the failing cases.
        EXPECT_EQ(gateError(0, {"setdtparam", row({0, 1, 8})}), c.raised);
        std::vector<std::string> expected = {"1000,1;"};
        expected.insert(expected.end(), c.chunkSends, "1002,1,0001,8;");
        // After the fifth rejection the update is abandoned, and no end message follows.
        if (*c.raised == '\0') expected.push_back("1001;");
        EXPECT_EQ(sentMessages(), expected) << c.rejections << " " << c.rejection;
    }
}

TEST_F(ParametersBulkTest, AFailedSendEndsTheUpdate) {
    // 2049 values: the start, chunks of 1024, 1024 and 1 value, the end.
    std::vector<double> elements = {0, 2049};
    // Two leading elements and 2049 values make 2051; the new ones are all 1.
    elements.resize(2051, 1);
    // Of the five messages these are the start, the second chunk and the end. A library error,
    // unlike a rejection, is not retried.
    for (const std::size_t failing : {1u, 3u, 5u}) {
        zelfake::reset();
        std::size_t sends = 0;
        zelfake::setHook("ZelSendMessage", [&sends, failing](zelfake::Call &) {
            if (++sends == failing) zelfake::setLastError(7);
        });
        EXPECT_EQ(gateError(0, {"setdtparam", row(elements)}), "zelapi error 7") << failing;
        // No further send follows the failing one, not even the end message.
        EXPECT_EQ(sends, failing);
    }
}

// A chunk message is sent only while it stays below 8000 characters; a longer
// one is skipped with a console line (even one far longer than the working
// buffer), and the update goes on.
TEST_F(ParametersBulkTest, ChunksOf8000CharactersAreSkipped) {
    // Three full chunks and one single value. The comments on the character counts include the
    // frame: for the first chunk, 1248 + 5712 digits and 1023 commas make 7983, and
    // "1002,1024,7983," with the closing semicolon adds 16, giving 7999.
    std::vector<double> elements = {0, 3 * 1024 + 1};
    // 208 six-digit and 816 seven-digit values: 7999 characters.
    elements.insert(elements.end(), 208, 100000);
    elements.insert(elements.end(), 816, 1000000);
    // Eleven characters each: some 12300 characters.
    elements.insert(elements.end(), 1024, -2000000000);
    // One six-digit value fewer: 8000 characters.
    elements.insert(elements.end(), 207, 100000);
    // Trading one six-digit value for a seven-digit one adds a single character, which puts this
    // chunk exactly on the limit.
    elements.insert(elements.end(), 817, 1000000);
    // This value forms the last chunk and shows that sending resumes after two skipped ones.
    elements.push_back(5);

    gate(0, {"setdtparam", row(elements)});
    const std::vector<std::string> sent = sentMessages();
    ASSERT_EQ(sent.size(), 4u);
    // The start message still announces all 3073 values, although 2048 of them are then skipped.
    EXPECT_EQ(sent[0], "1000,3073;");
    EXPECT_EQ(sent[1].size(), 7999u);
    EXPECT_TRUE(sent[1].starts_with("1002,1024,7983,100000,100000,"));
    EXPECT_TRUE(sent[1].ends_with(",1000000,1000000;"));
    EXPECT_EQ(sent[2], "1002,1,0001,5;");
    EXPECT_EQ(sent[3], "1001;");
    // One line for each skipped chunk; gate returns normally, so skipping is not raised as an
    // error.
    EXPECT_EQ(printed, "Error\nError\n");
}
