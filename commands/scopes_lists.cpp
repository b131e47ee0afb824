#include "commands/scopes_lists.h"

#include "gateway/errors.h"
#include "host/kex.h"
#include "link/bound_api.h"

namespace zelgate {
namespace {

// The count of a list the library filled, scanning no further than its
// capacity, and the list ended there if the library wrote no terminator.
int terminate(std::int32_t *list, int capacity) {
    int count = 0;
    while (count < capacity && list[count] != -1) ++count;
    list[count] = -1;
    return count;
}

}  // namespace

int definedScopes(IndexList &list, const Call &call) {
    // A position past the last argument leaves the reader no list to read,
    // so it asks the library for every scope; it counts no further than the
    // list's capacity, where the list is ended in case the library did not.
    const int count = scopeListArg(list, call, call.nrhs);
    list.items[count] = -1;
    return count;
}

int scopeSignals(SignalList &list, int port, std::int32_t scope) {
    list.items[0] = -1;
    api::ZelScGetSignals(port, scope, list.items);
    raiseIfError();
    return terminate(list.items, kScopeRecordSignalSlots);
}

int signalsArg(SignalList &list, const kxArray *value) {
    const DoubleMatrix signals = doubleMatrixArg(value);
    if (signals.count() > static_cast<std::size_t>(kSignalListCapacity)) raiseLocal(kErrTooManySignals);
    const int count = static_cast<int>(signals.count());
    doublesToInts(list.items, signals.data, count);
    list.items[count] = -1;
    return count;
}

kxArray *numberRow(const std::int32_t *list, int n) {
    kxArray *row = kxCreateDoubleMatrix(1, n, kxREAL);
    intsToDoubles(kxGetPr(row), list, n);
    return row;
}

}  // namespace zelgate
