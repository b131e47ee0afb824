// The argument readers and output builders, on host values made here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/dispatch/convert.h"
#include "module/dispatch/state.h"
#include "in_host_call.h"
#include "module/binding/bound_api.h"

using namespace zelgate;

namespace {

// Tests the readers that turn host arrays into plain values and lists, and the builders that turn
// results back into host arrays. The helpers make small arrays with one property out of line, so
// that a refusal can be pinned on a single check. Most bodies run inside raisedBy, whose result is
// compared with the expected error text; an empty text means that the body ran through without
// raising. The pending error code is shared between tests, so the fixture clears it before each
// one.
kxArray *row(std::initializer_list<double> values) {
    kxArray *matrix = kxCreateDoubleMatrix(1, values.size(), kxREAL);
    std::copy(values.begin(), values.end(), kxGetPr(matrix));
    return matrix;
}

// Takes dimensions instead of text, for shapes that a plain string does not have, such as 2 by 3
// or 1 by 2 by 2.
kxArray *charArray(std::initializer_list<kxSize> dims) {
    std::vector<kxSize> d(dims);
    return kxCreateCharArray(d.size(), d.data());
}

// One element, so that only the class or the complexity can be the reason for a refusal.
kxArray *numeric(kxClassID id, kxComplexity complexity = kxREAL) { return kxCreateNumericMatrix(1, 1, id, complexity); }

// The list must end in -1, or the loop runs past its storage. The -1 itself is not copied.
std::vector<std::int32_t> untilEnd(const std::int32_t *list) {
    std::vector<std::int32_t> items;
    while (*list != -1) items.push_back(*list++);
    return items;
}

class Readers : public ::testing::Test {
protected:
    // errorState outlives a test, so a code left pending by one would carry over into the next.
    void SetUp() override { errorState = 0; }
};

}  // namespace

TEST_F(Readers, ScalarArgAcceptsOneRealElementOfAnyClass) {
    // The count must be exactly one: two elements and none raise the same text.
    EXPECT_EQ(raisedBy([] { scalarArg(row({1, 2})); }), "Array must be a scalar\n");
    EXPECT_EQ(raisedBy([] { scalarArg(row({})); }), "Array must be a scalar\n");
    EXPECT_EQ(raisedBy([] { scalarArg(kxCreateDoubleMatrix(1, 1, kxCOMPLEX)); }),
              "Complex numbers not permitted as argument\n");
    // The class is not checked: the text "A" reads as its character code 65, and an int32 element
    // of -7 as -7.0.
    EXPECT_EQ(raisedBy([] {
                  EXPECT_EQ(scalarArg(kxCreateString("A")), 65.0);
                  kxArray *number = numeric(kxINT32_CLASS);
                  *static_cast<std::int32_t *>(kxGetData(number)) = -7;
                  EXPECT_EQ(scalarArg(number), -7.0);
              }),
              "");
}

TEST_F(Readers, DoubleMatrixArgChecksClassComplexityAndDimensions) {
    EXPECT_EQ(raisedBy([] { doubleMatrixArg(numeric(kxINT32_CLASS)); }), "Argument is not of type 'double'\n");
    EXPECT_EQ(raisedBy([] { doubleMatrixArg(numeric(kxLOGICAL_CLASS)); }), "Argument is not of type 'double'\n");
    EXPECT_EQ(raisedBy([] { doubleMatrixArg(kxCreateDoubleMatrix(2, 2, kxCOMPLEX)); }),
              "Complex numbers not permitted as argument\n");
    // Real and of class double, so the third dimension is the only thing left to refuse.
    EXPECT_EQ(raisedBy([] {
                  const kxSize dims[3] = {2, 2, 2};
                  doubleMatrixArg(kxCreateNumericArray(3, dims, kxDOUBLE_CLASS, kxREAL));
              }),
              "Matrices with > 2 dimensions not allowed\n");
    EXPECT_EQ(raisedBy([] { doubleMatrixArg(charArray({1, 2, 2})); }),  // the class check comes first
              "Argument is not of type 'double'\n");
    // An empty 0 by 0 matrix is accepted and has a count of 0. The 2 by 3 one shows that rows and
    // columns are not swapped.
    EXPECT_EQ(raisedBy([] {
                  const DoubleMatrix empty = doubleMatrixArg(kxCreateDoubleMatrix(0, 0, kxREAL));
                  EXPECT_EQ(empty.count(), 0u);
                  const DoubleMatrix m = doubleMatrixArg(kxCreateDoubleMatrix(2, 3, kxREAL));
                  EXPECT_EQ(m.rows, 2u);
                  EXPECT_EQ(m.columns, 3u);
              }),
              "");
}

TEST_F(Readers, StringArgWantsACharRow) {
    struct Case {
        // A function rather than an array, so that each array is created inside raisedBy, as in
        // the other tests.
        std::function<kxArray *()> make;
        const char *raised;
    } cases[] = {
        {[] { return row({1}); }, "Argument is not of type 'char'\n"},
        {[] { return charArray({1, 2, 2}); }, "Matrices with > 2 dimensions not allowed\n"},
        {[] { return charArray({2, 3}); }, "Argument must be a row vector\n"},
        {[] { return charArray({1, 0}); }, ""},
        {[] { return kxCreateString("host"); }, ""},
    };
    // The text that stringArg returns belongs to the caller, who releases it with kxFree. When the
    // reader raises, the kxFree is not reached. A row of no characters, 1 by 0, is still a valid
    // text.
    for (const Case &c : cases) EXPECT_EQ(raisedBy([&] { kxFree(stringArg(c.make())); }), c.raised);
}

TEST_F(Readers, StructFieldRaisesForAMissingField) {
    EXPECT_EQ(raisedBy([] {
                  const char *names[] = {"scopeno"};
                  kxArray *s = kxCreateStructMatrix(1, 1, 1, names);
                  kxSetField(s, 0, "scopeno", kxCreateDoubleScalar(3));
                  EXPECT_EQ(kxGetScalar(structField(s, 0, "scopeno")), 3.0);
                  // Must stay the last statement, as nothing after it in this body would run.
                  structField(s, 0, "triggerslope");
              }),
              "Invalid structure\n");
    // A value that is no struct at all gives the same text as a missing field.
    EXPECT_EQ(raisedBy([] { structField(row({1}), 0, "scopeno"); }), "Invalid structure\n");
}

TEST_F(Readers, ReadIndexListHonoursItsCapacity) {
    EXPECT_EQ(raisedBy([] {
                  // One element more than the capacity, so that a full list still has room for its
                  // closing -1.
                  std::int32_t list[kListCapacity + 1];
                  // The shape does not matter, only the count: 5 by 6 gives thirty values, read in
                  // storage order, so element 29 holds 29 and the -1 lands in element 30.
                  kxArray *thirty = kxCreateDoubleMatrix(5, 6, kxREAL);
                  for (int i = 0; i < 30; ++i) kxGetPr(thirty)[i] = i;
                  EXPECT_EQ(readIndexList(list, thirty, kListCapacity), 30);
                  EXPECT_EQ(list[29], 29);
                  EXPECT_EQ(list[30], -1);

                  // Fractions are cut toward zero, so -2.9 becomes -2 and not -3.
                  EXPECT_EQ(readIndexList(list, row({2.9, -2.9, 7}), kListCapacity), 3);
                  EXPECT_EQ(untilEnd(list), (std::vector<std::int32_t>{2, -2, 7}));

                  // No values still write the closing -1, here over the 2 left at the front by the
                  // read before.
                  EXPECT_EQ(readIndexList(list, kxCreateDoubleMatrix(0, 0, kxREAL), kListCapacity), 0);
                  EXPECT_EQ(list[0], -1);
              }),
              "");
    EXPECT_EQ(raisedBy([] {
                  std::int32_t list[kListCapacity + 1];
                  readIndexList(list, kxCreateDoubleMatrix(1, 31, kxREAL), kListCapacity);
              }),
              "Too many values specified\n");
    // The limit is the capacity passed in: eleven values would fit under kListCapacity, but not
    // under kSignalListCapacity.
    EXPECT_EQ(raisedBy([] {
                  std::int32_t list[kSignalListCapacity + 1];
                  readIndexList(list, kxCreateDoubleMatrix(1, 11, kxREAL), kSignalListCapacity);
              }),
              "Too many values specified\n");
}

TEST_F(Readers, ScopeListArgFallsBackToEveryScopeOnTheTarget) {
    // Static, so that the lambdas below can reach it without a capture.
    static int askedPort = 0;
    api::ZelGetScopes = [](int port, int *list) {
        askedPort = port;
        const int scopes[] = {1, 2, 5, -1};
        std::memcpy(list, scopes, sizeof scopes);
    };
    api::ZelGetLastError = [] { return 0; };
    EXPECT_EQ(raisedBy([] {
                  IndexList list;
                  const kxArray *given[] = {row({5, 1})};
                  // Argument 0 is present, so its values are used in the order given and the
                  // library is not asked: askedPort stays 0.
                  EXPECT_EQ(scopeListArg(list, Call{1, nullptr, 1, given, 3}, 0), 2);
                  EXPECT_EQ(untilEnd(list.items), (std::vector<std::int32_t>{5, 1}));
                  EXPECT_EQ(askedPort, 0);

                  // Argument 1 is past the single one given, so the scopes are asked for on port
                  // 3, the call's last member. The result 3 counts the scopes 1, 2 and 5 without
                  // the closing -1.
                  EXPECT_EQ(scopeListArg(list, Call{1, nullptr, 1, given, 3}, 1), 3);
                  EXPECT_EQ(untilEnd(list.items), (std::vector<std::int32_t>{1, 2, 5}));
                  EXPECT_EQ(askedPort, 3);
                  EXPECT_TRUE(inList(5, list.items));
                  EXPECT_FALSE(inList(3, list.items));
              }),
              "");
    // The entries are global, so they are emptied again before another test runs.
    api::ZelGetScopes = nullptr;
    api::ZelGetLastError = nullptr;
}

TEST_F(Readers, OutputBuildersAndElementConversion) {
    EXPECT_EQ(raisedBy([] {
                  kxArray *s = scalarOut(2.5);
                  EXPECT_EQ(kxGetM(s), 1u);
                  EXPECT_EQ(kxGetN(s), 1u);
                  EXPECT_EQ(kxGetScalar(s), 2.5);

                  const double values[] = {1, 2, 3, 4, 5, 6};
                  kxArray *m = matrixOut(values, 2, 3);
                  EXPECT_EQ(kxGetM(m), 2u);
                  EXPECT_EQ(kxGetN(m), 3u);
                  EXPECT_EQ(kxGetPr(m)[5], 6.0);
                  // With no elements to copy, a null source is accepted.
                  EXPECT_EQ(kxGetNumberOfElements(matrixOut(nullptr, 0, 2)), 0u);
              }),
              "");
    std::int32_t ints[3] = {9, 9, 9};
    const double doubles[] = {1.9, -1.9, 3e9};
    // A count of 0 leaves the target as it was, so the 9 stays.
    doublesToInts(ints, doubles, 0);
    EXPECT_EQ(ints[0], 9);
    doublesToInts(ints, doubles, 3);
    EXPECT_EQ(ints[1], -1);
    // 3e9 does not fit in 32 signed bits and wraps: 3000000000 - 4294967296 = -1294967296, the
    // value that intsToDoubles gives back below.
    EXPECT_EQ(ints[2], static_cast<std::int32_t>(3000000000u));
    double back[3] = {};
    intsToDoubles(back, ints, 3);
    EXPECT_EQ(back[2], -1294967296.0);
}
