// Host values of every class, shape, size and content, made from a fuzz
// input, and the numbers and handles they hold.
#ifndef ZEL_FUZZ_HOST_VALUES_H
#define ZEL_FUZZ_HOST_VALUES_H

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "module/kex/kex.h"

// A number the gateway treats specially (limits of its number rule, scope and
// signal numbers, non-finite values), or one straight from the input.
double someNumber(FuzzInput &in);

// A handle: one the session was given (live or since released), one forged
// at a slot's reference with a wrong checksum or off the slot table, 0, or
// any bits.
double someHandle(FuzzInput &in, const std::vector<double> &handles);

// A command name: one of the table, a near miss of one, or any text.
std::string someCommandName(FuzzInput &in);

// A command of the table as it is meant to be called: its name, and an
// argument count and output count its flags allow.
struct CommandShape {
    std::string name;
    int arguments;
    int outputs;
};
CommandShape someCommandShape(FuzzInput &in);

// A value as scripts pass them: a small number, a row of them, a short text,
// or now and then any value.
kxArray *someTypicalValue(FuzzInput &in, const std::vector<double> &handles);

// A new value owned by the program (kxDestroyArray). Containers hold at most
// `depth` levels below them.
kxArray *someValue(FuzzInput &in, const std::vector<double> &handles, int depth = 3);

#endif
