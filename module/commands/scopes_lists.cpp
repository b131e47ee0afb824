#include "module/commands/scopes_lists.h"

#include "module/dispatch/errors.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"

namespace zelgate {
int definedScopes(IndexList &list, const Call &call) {
    // A position past the last argument leaves the reader no list to read,
    // so it asks the library for every scope.
    return scopeListArg(list, call, call.nrhs);
}

int scopeSignals(SignalList &list, int port, std::int32_t scope) {
    list.items[0] = -1;
    api::ZelScGetSignals(port, scope, list.items);
    raiseIfError();
    return endList(list.items, kScopeRecordSignalSlots);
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
