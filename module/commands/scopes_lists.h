// Scope and signal lists of the scope commands, read from the library or from
// arguments. Every list ends by -1 within its buffer, whatever the library
// wrote, so that any scan of it stops there.
#ifndef ZEL_MODULE_COMMANDS_SCOPES_LISTS_H
#define ZEL_MODULE_COMMANDS_SCOPES_LISTS_H

#include <cstdint>

#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "api/zelapi_types.h"

namespace zelgate {

// A scope's signals: room for the 20 signal slots of a scope record and the
// terminator, the longest list the library gives.
struct SignalList {
    std::int32_t items[kScopeRecordSignalSlots + 1];
};

// Every scope defined on the target, in the library's order; reports a
// library error. Gives the count.
int definedScopes(IndexList &list, const Call &call);

// The signals of one scope, in the library's order; reports a library error.
// Gives the count.
int scopeSignals(SignalList &list, int port, std::int32_t scope);

// At most 10 signal numbers from an argument (a real double matrix, elements
// truncated); more raise "Too many signals specified\n". Gives the count.
int signalsArg(SignalList &list, const kxArray *value);

// A 1 x n double row of the list's first n numbers.
kxArray *numberRow(const std::int32_t *list, int n);

}  // namespace zelgate

#endif
