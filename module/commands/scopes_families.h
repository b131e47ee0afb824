// The per-scope command families: one pattern each, instantiated by their
// commands with the library entry (and texts) that tell them apart.
#ifndef ZEL_MODULE_COMMANDS_SCOPES_FAMILIES_H
#define ZEL_MODULE_COMMANDS_SCOPES_FAMILIES_H

#include <algorithm>
#include <cstdint>

#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/kex/kex.h"

namespace zelgate {

// Where a list of scopes comes from: the argument at `position` when there is
// one, else every scope the reader stands for (scopeListArg: every scope on
// the target; targetScopeListArg: every target scope).
using ScopeListReader = int (*)(IndexList &list, const Call &call, int position);

// Queries: a 1 x n row of the entry's answer for each scope of the list at
// argument 1, made whether or not an output was asked for (with none the host
// takes it as its default result). Stops at the first failing scope.
template <class Value>
void queryEachScope(const Call &call, Value (*entry)(int port, int scope), ScopeListReader listOf = scopeListArg) {
    IndexList scopes;
    const int n = listOf(scopes, call, 0);
    call.plhs[0] = kxCreateDoubleMatrix(1, n, kxREAL);
    double *row = kxGetPr(call.plhs[0]);
    for (int i = 0; i < n; ++i) {
        row[i] = entry(call.port, scopes.items[i]);
        raiseIfError();
    }
    raiseIfError();
}

// The values of a setter, at most 30 of one argument: integers by the number
// rule (the list ended by -1), or doubles as given.
inline int readSetterValues(std::int32_t *values, const kxArray *value) {
    return readIndexList(values, value, kListCapacity);
}
inline int readSetterValues(double *values, const kxArray *value) {
    const DoubleMatrix given = doubleMatrixArg(value);
    if (given.count() > static_cast<std::size_t>(kListCapacity)) raiseLocal(kErrTooManyValues);
    std::copy_n(given.data, given.count(), values);
    return static_cast<int>(given.count());
}

// Setters: values alone (one argument) go to every scope the reader stands
// for, which is asked before the values are looked at, and must be one value;
// a scope list then values take one value for all or one value per scope.
// Stops at the first failing scope; the scopes before it keep their value.
template <class Value>
void setEachScope(const Call &call, void (*entry)(int port, int scope, Value value), ScopeListReader listOf,
                  const char *oneValueMessage) {
    const bool valuesAlone = call.nrhs == 1;
    IndexList scopes;
    // Past the last argument the reader finds no list and gives all scopes.
    const int n = listOf(scopes, call, valuesAlone ? call.nrhs : 0);
    Value values[kListCapacity + 1];
    const int m = readSetterValues(values, call.prhs[call.nrhs - 1]);
    if (m > 1 && valuesAlone) kexErrMsgTxt(oneValueMessage);
    if (m > 1 && m != n) kexErrMsgTxt(msg::kBothVectorsSameLength);
    // No value would leave the scopes nothing to be set to.
    if (m == 0) kexErrMsgTxt(msg::kNoValueGiven);
    for (int i = 0; i < n; ++i) {
        entry(call.port, scopes.items[i], values[m == 1 ? 0 : i]);
        raiseIfError();
    }
    raiseIfError();
}

}  // namespace zelgate

#endif
