// Scope definition: define and delete scopes, list them and their types, add,
// remove and list their signals.
#include <cstdint>
#include <cstring>
#include <span>

#include "module/commands/scopes_families.h"
#include "module/commands/scopes_lists.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"

namespace zelgate {
namespace {

struct TypeName {
    const char *name;
    int code;
};

constexpr int kHostScope = 1;
constexpr int kTargetScope = 2;
constexpr int kFileScope = 3;
constexpr int kNoFilter = 0;

// The types defscope defines, and the filters of getscopes.
constexpr TypeName kScopeTypes[] = {
    {msg::kScopeTypeHost, kHostScope}, {msg::kScopeTypeTarget, kTargetScope}, {msg::kScopeTypeFile, kFileScope}};
constexpr TypeName kScopeFilters[] = {
    {msg::kScopeTypeHost, kHostScope}, {msg::kScopeTypeTarget, kTargetScope}, {msg::kScopeTypeAll, kNoFilter}};

// The code of the name that the text argument matches exactly; any other text
// raises `refusal`.
int typeArg(const kxArray *value, std::span<const TypeName> names, const char *refusal) {
    char *text = stringArg(value);
    for (const TypeName &type : names) {
        if (std::strcmp(text, type.name) == 0) {
            kxFree(text);
            return type.code;
        }
    }
    kxFree(text);
    kexErrMsgTxt(refusal);
}

// The one scope that addsig and remsignal work on.
std::int32_t scopeIndexArg(const kxArray *value) {
    const DoubleMatrix scope = doubleMatrixArg(value);
    if (scope.count() != 1) raiseLocal(kErrScopeIndexScalar);
    return toInt32(scope.data[0]);
}

// Calls the entry for each signal, stopping at the first that fails; the
// caller's final check reports it.
void forEachSignal(const Call &call, void (*entry)(int port, int scope, int signal), std::int32_t scope,
                   const SignalList &signals, int n) {
    for (int i = 0; i < n; ++i) {
        entry(call.port, scope, signals.items[i]);
        if (api::ZelGetLastError() != 0) break;
    }
}

}  // namespace

void cmd_defscope(const Call &call) {
    const int type = call.nrhs == 0 ? kHostScope : typeArg(call.prhs[0], kScopeTypes, msg::kDefscopeTypeRefused);
    if (call.nrhs < 2) {
        IndexList defined;
        definedScopes(defined, call);
        // The smallest positive number not in use; the list holds at most 30.
        std::int32_t scope = 1;
        while (inList(scope, defined.items)) ++scope;
        api::ZelAddScope(call.port, type, scope);
        raiseIfError();
        if (call.nlhs >= 1) call.plhs[0] = scalarOut(scope);
        raiseIfError();
        return;
    }
    const DoubleMatrix scopes = doubleMatrixArg(call.prhs[1]);
    for (std::size_t i = 0; i < scopes.count(); ++i) {
        api::ZelAddScope(call.port, type, toInt32(scopes.data[i]));
        raiseIfError();
    }
    // The numbers as given, not truncated.
    if (call.nlhs >= 1) call.plhs[0] = kxDuplicateArray(call.prhs[1]);
    raiseIfError();
}

void cmd_delscope(const Call &call) {
    IndexList scopes;
    const int n = scopeListArg(scopes, call, 0);
    for (int i = 0; i < n; ++i) {
        api::ZelRemScope(call.port, scopes.items[i]);
        raiseIfError();
    }
    raiseIfError();
}

void cmd_getscopes(const Call &call) {
    if (call.nlhs == 0) {
        raiseIfError();
        return;
    }
    const int filter = call.nrhs == 0 ? kNoFilter : typeArg(call.prhs[0], kScopeFilters, msg::kGetscopesTypeRefused);
    IndexList defined;
    const int n = definedScopes(defined, call);
    const auto matches = [&](std::int32_t scope) {
        if (filter == kNoFilter) return true;
        const int type = api::ZelScGetType(call.port, scope);
        raiseIfError();
        return type == filter;
    };
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (matches(defined.items[i])) ++count;
    call.plhs[0] = kxCreateDoubleMatrix(1, count, kxREAL);
    double *row = kxGetPr(call.plhs[0]);
    // The types are asked again; the row is never filled past the count of
    // the first pass, even if the answers have changed since.
    int filled = 0;
    for (int i = 0; i < n; ++i)
        if (matches(defined.items[i]) && filled < count) row[filled++] = defined.items[i];
    raiseIfError();
}

void cmd_getsctype(const Call &call) { queryEachScope(call, api::ZelScGetType); }

void cmd_addsig(const Call &call) {
    const std::int32_t scope = scopeIndexArg(call.prhs[0]);
    SignalList signals;
    const int n = signalsArg(signals, call.prhs[1]);
    forEachSignal(call, api::ZelScAddSignal, scope, signals, n);
    raiseIfError();
}

void cmd_remsignal(const Call &call) {
    const std::int32_t scope = scopeIndexArg(call.prhs[0]);
    SignalList signals;
    // The scope number alone removes every signal of the scope.
    const int n = call.nrhs == 1 ? scopeSignals(signals, call.port, scope) : signalsArg(signals, call.prhs[1]);
    forEachSignal(call, api::ZelScRemSignal, scope, signals, n);
    raiseIfError();
}

void cmd_getscsignals(const Call &call) {
    if (call.nlhs == 0) {
        raiseIfError();
        return;
    }
    IndexList scopes;
    const int k = scopeListArg(scopes, call, 0);
    const auto signalRow = [&](std::int32_t scope) {
        SignalList signals;
        const int m = scopeSignals(signals, call.port, scope);
        return numberRow(signals.items, m);
    };
    if (k == 1) {
        call.plhs[0] = signalRow(scopes.items[0]);
    } else {
        // One row per scope; no scope at all gives an empty cell row too.
        call.plhs[0] = kxCreateCellMatrix(1, k);
        for (int i = 0; i < k; ++i) kxSetCell(call.plhs[0], i, signalRow(scopes.items[i]));
    }
    raiseIfError();
}

}  // namespace zelgate
