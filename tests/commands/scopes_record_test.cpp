// Scope records: getscope's structures and setscope's records.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "scope_target.h"

using zelfake::Filter;
using zelfake::Times;

namespace {

// The host structure's fields, in its order.
const std::vector<std::string> kFieldNames = {
    "scopeno",     "scopetype",     "state",        "signals",      "nosamples",    "noprepostsamples",
    "interleave",  "triggermode",   "triggersignal", "triggerscope", "triggerlevel", "triggerslope"};

// A record whose every field holds its own value.
ScopeRecord recordOf(int scope, std::vector<int> signals) {
    ScopeRecord record{};
    record.scopeno = scope;
    record.scopetype = 2;
    record.state = 3;
    // All slots start as 77, so a reader that runs past the end of the list brings up a number no
    // test asks for. The signals {4, 5} are stored as 4, 5, -1, 77 and so on.
    std::fill(std::begin(record.signals), std::end(record.signals), 77);
    std::copy(signals.begin(), signals.end(), record.signals);
    // The -1 is written only if a slot is left. Twenty signals fill the record without any end
    // mark, and more than twenty must not be passed, since the copy above does not check.
    if (signals.size() < 20) record.signals[signals.size()] = -1;
    record.nosamples = 1000;
    record.interleave = 5;
    record.triggermode = 6;
    record.noprepostsamples = -40;
    record.triggersignal = 8;
    record.triggerscope = 9;
    // The reserved fields get values of their own too, so that one of them read in place of a
    // neighbour would be noticed.
    record.reserved1 = 111;
    record.triggerlevel = 0.25;
    record.triggerslope = 2;
    record.reserved2 = 222;
    return record;
}

}  // namespace

class ScopeRecordTest : public ScopeTargetTest {
protected:
    // A 1 x count structure whose fields hold 1 (signals: none), without the
    // fields named in `missing`.
    kxArray *structure(std::size_t count, std::vector<std::string> missing = {}) {
        // The names are borrowed from kFieldNames, which lives for the whole run; pointers into a
        // temporary copy would not last until the structure is made.
        std::vector<const char *> names;
        for (const std::string &name : kFieldNames)
            if (std::find(missing.begin(), missing.end(), name) == missing.end()) names.push_back(name.c_str());
        kxArray *s = keep(kxCreateStructMatrix(1, count, static_cast<int>(names.size()), names.data()));
        // Each element gets an array of its own per field, so a test can replace a field of one
        // element without touching another.
        for (std::size_t i = 0; i < count; ++i)
            for (const char *name : names)
                kxSetField(s, i, name, std::strcmp(name, "signals") == 0 ? kxCreateDoubleMatrix(1, 0, kxREAL)
                                                                        : kxCreateDoubleScalar(1));
        return s;
    }
    static void set(kxArray *s, std::size_t i, const char *name, kxArray *value) { kxSetField(s, i, name, value); }
};

TEST_F(ScopeRecordTest, GetscopeGivesOneStructurePerScope) {
    scopesOnTarget({{1, kHost}, {2, kTarget}});
    // Two one-time records are handed out in the order set: the first call gets scope 1's and the
    // second gets scope 2's.
    zelfake::setResult("ZelGetScope", recordOf(1, {4, 5}), Times::once);
    zelfake::setResult("ZelGetScope", recordOf(2, {}), Times::once);
    const kxArray *out = gate(1, {"getscope"})[0];
    ASSERT_EQ(kxGetClassID(out), kxSTRUCT_CLASS);
    EXPECT_EQ(dims(out), (std::pair<std::size_t, std::size_t>{1, 2}));
    EXPECT_EQ(intArgs("ZelGetScope"), (std::vector<int>{1, 2}));

    // The fields in the host structure's order.
    for (std::size_t f = 0; f < kFieldNames.size(); ++f)
        EXPECT_EQ(child(out, f), kxGetField(out, 0, kFieldNames[f].c_str())) << kFieldNames[f];
    // Listed in the order of kFieldNames, which is not the order in which recordOf fills the
    // record: -40 for noprepostsamples comes before the interleave 5. The signals end at the -1,
    // so no 77 appears.
    const std::vector<std::vector<double>> first = {{1}, {2}, {3}, {4, 5}, {1000}, {-40}, {5}, {6}, {8}, {9}, {0.25}, {2}};
    for (std::size_t f = 0; f < kFieldNames.size(); ++f)
        EXPECT_EQ(elements(kxGetField(out, 0, kFieldNames[f].c_str())), first[f]) << kFieldNames[f];
    // A record whose first slot is -1 gives a 1 x 0 row, so the field exists even without signals.
    EXPECT_EQ(dims(kxGetField(out, 1, "signals")), (std::pair<std::size_t, std::size_t>{1, 0}));
    EXPECT_EQ(elements(kxGetField(out, 1, "scopeno")), std::vector<double>{2});
}

TEST_F(ScopeRecordTest, GetscopeReadsNoSignalPastTheRecordsSlots) {
    std::vector<int> twenty;
    for (int signal = 1; signal <= 20; ++signal) twenty.push_back(signal);
    // All twenty slots are taken and no -1 follows, so the number of slots has to end the reading.
    zelfake::setResult("ZelGetScope", recordOf(1, twenty));
    const std::vector<double> signals = elements(kxGetField(gate(1, {"getscope", row({1})})[0], 0, "signals"));
    EXPECT_EQ(signals, std::vector<double>(twenty.begin(), twenty.end()));
}

TEST_F(ScopeRecordTest, GetscopeWithoutScopesOrOutput) {
    // No scopes are scripted, and the output is an empty 1 x 0 array rather than an error.
    EXPECT_EQ(dims(gate(1, {"getscope"})[0]), (std::pair<std::size_t, std::size_t>{1, 0}));
    zelfake::reset();
    EXPECT_EQ(gate(0, {"getscope"})[0], nullptr);
    EXPECT_EQ(zelfake::names(Filter::skipLastError), std::vector<std::string>{});

    // Set without a limit, this error would meet the second scope as well; the single call shows
    // that the command stops at the first.
    zelfake::setError("ZelGetScope", 33);
    EXPECT_EQ(gateError(1, {"getscope", row({1, 2})}), "zelapi error 33");
    EXPECT_EQ(zelfake::count("ZelGetScope"), 1u);
}

TEST_F(ScopeRecordTest, GetscopeOutputGoesBackThroughSetscope) {
    zelfake::setResult("ZelGetScope", recordOf(4, {7, 3, 9}));
    const kxArray *scope = gate(1, {"getscope", row({4})})[0];
    // What getscope returns has to be accepted by setscope without any change.
    gate(0, {"setscope", keep(kxDuplicateArray(scope))});
    ASSERT_EQ(zelfake::count("ZelSetScope"), 1u);
    const ScopeRecord sent = zelfake::callsTo("ZelSetScope")[0].arg<ScopeRecord>(1);
    const ScopeRecord read = recordOf(4, {7, 3, 9});
    EXPECT_EQ(zelfake::callsTo("ZelSetScope")[0].arg<int>(0), 1);
    // These are the integer members, compared through member pointers. The level is a double and
    // is checked on its own, and the reserved members are left out because the structure has no
    // fields for them.
    for (auto field : {&ScopeRecord::scopeno, &ScopeRecord::scopetype, &ScopeRecord::state, &ScopeRecord::nosamples,
                       &ScopeRecord::interleave, &ScopeRecord::triggermode, &ScopeRecord::noprepostsamples,
                       &ScopeRecord::triggersignal, &ScopeRecord::triggerscope, &ScopeRecord::triggerslope})
        EXPECT_EQ(sent.*field, read.*field);
    EXPECT_EQ(sent.triggerlevel, 0.25);
    // The fourth slot shows that setscope writes the -1 itself: the structure holds just the three
    // signals.
    EXPECT_EQ(std::vector<int>(sent.signals, sent.signals + 4), (std::vector<int>{7, 3, 9, -1}));
}

TEST_F(ScopeRecordTest, SetscopeTruncatesIntegersAndKeepsTheLevel) {
    // Element 0 gets the special values. Element 1 keeps the defaults apart from its number, which
    // shows that each element makes its own record.
    kxArray *s = structure(2);
    set(s, 0, "nosamples", kxCreateDoubleScalar(2.9));
    set(s, 0, "noprepostsamples", kxCreateDoubleScalar(-2.9));
    set(s, 0, "triggerlevel", kxCreateDoubleScalar(0.1));
    set(s, 0, "signals", kxCreateDoubleMatrix(2, 5, kxREAL));  // ten signals in any shape
    set(s, 1, "scopeno", kxCreateDoubleScalar(6));
    gate(0, {"setscope", s});
    const std::vector<zelfake::Call> calls = zelfake::callsTo("ZelSetScope");
    ASSERT_EQ(calls.size(), 2u);
    const ScopeRecord first = calls[0].arg<ScopeRecord>(1);
    EXPECT_EQ(first.nosamples, 2);
    // Cut toward zero: -2.9 becomes -2, where rounding down would give -3.
    EXPECT_EQ(first.noprepostsamples, -2);
    EXPECT_EQ(first.triggerlevel, 0.1);
    EXPECT_EQ(first.signals[9], 0);
    // Ten signals fill slots 0 to 9, and the end mark goes right behind them. For the empty list
    // of the second element it lands in slot 0.
    EXPECT_EQ(first.signals[10], -1);
    EXPECT_EQ(calls[1].arg<ScopeRecord>(1).scopeno, 6);
    EXPECT_EQ(calls[1].arg<ScopeRecord>(1).signals[0], -1);

    zelfake::reset();
    // Neither structure has any fields, yet neither is refused: with no elements there is nothing
    // to read, so no field is missed.
    gate(0, {"setscope", keep(kxCreateStructMatrix(1, 0, 0, nullptr))});
    gate(0, {"setscope", keep(kxCreateStructMatrix(0, 3, 0, nullptr))});
    EXPECT_EQ(zelfake::count("ZelSetScope"), 0u);
}

TEST_F(ScopeRecordTest, SetscopeRefusals) {
    // This array is not a structure either, but the message is about its dimensions, so that check
    // comes before the one for the class.
    const kxSize threeDims[3] = {1, 1, 2};
    struct Case {
        kxArray *argument;
        const char *raised;
    } cases[] = {
        {structure(1, {"triggerslope"}), "Invalid structure\n"},
        {keep(kxCreateDoubleScalar(1)), "Invalid structure\n"},
        {keep(kxCreateNumericArray(3, threeDims, kxDOUBLE_CLASS, kxREAL)), "Matrices with > 2 dimensions not allowed\n"},
        // A missing field is found in its turn: the fields before it are read.
        {[&] {
             // Two faults in one structure: triggerslope is missing and scopeno has two values.
             // The scalar message shows that scopeno was read before the gap was found.
             kxArray *s = structure(1, {"triggerslope"});
             set(s, 0, "scopeno", kxCreateDoubleMatrix(1, 2, kxREAL));
             return s;
         }(),
         "Array must be a scalar\n"},
        // The record's order: interleave is read before noprepostsamples.
        {[&] {
             // In kFieldNames noprepostsamples stands before interleave, so reading in that order
             // would report "Invalid structure". The scalar message proves the other order.
             kxArray *s = structure(1, {"noprepostsamples"});
             set(s, 0, "interleave", kxCreateDoubleMatrix(1, 2, kxREAL));
             return s;
         }(),
         "Array must be a scalar\n"},
        {[&] {
             // The level is the field kept as a double, and even so it may not be complex.
             kxArray *s = structure(1);
             set(s, 0, "triggerlevel", kxCreateDoubleMatrix(1, 1, kxCOMPLEX));
             return s;
         }(),
         "Complex numbers not permitted as argument\n"},
        {[&] {
             // One more than the ten signals that SetscopeTruncatesIntegersAndKeepsTheLevel sends
             // without trouble.
             kxArray *s = structure(1);
             set(s, 0, "signals", kxCreateDoubleMatrix(1, 11, kxREAL));
             return s;
         }(),
         "Too many values specified\n"},
        {[&] {
             kxArray *s = structure(1);
             set(s, 0, "signals", kxCreateString("1"));
             return s;
         }(),
         "Argument is not of type 'double'\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(0, {"setscope", c.argument}), c.raised);
    // A record is sent only after all its fields have been read, so a fault in any of them keeps
    // it from the library.
    EXPECT_EQ(zelfake::count("ZelSetScope"), 0u);
}

TEST_F(ScopeRecordTest, SetscopeStopsAtTheFirstFailure) {
    // Three valid elements: the first is sent, the second fails with 44, and the third is not
    // sent. The first stays set, as no call to undo it is expected.
    kxArray *s = structure(3);
    zelfake::setError("ZelSetScope", 0, Times::once);
    zelfake::setError("ZelSetScope", 44, Times::once);
    EXPECT_EQ(gateError(0, {"setscope", s}), "zelapi error 44");
    EXPECT_EQ(zelfake::count("ZelSetScope"), 2u);
}
