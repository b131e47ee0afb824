// Scope acquisition: start, stop and trigger scopes, ask how their runs stand,
// and read the samples they acquired.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "module/commands/scopes_families.h"
#include "module/commands/scopes_lists.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "api/zelapi_codes.h"

namespace zelgate {
namespace {

// Calls the entry on each scope of the list at argument 1; stops at the first
// failing scope, and the scopes before it stay acted on.
void actOnEachScope(const Call &call, void (*entry)(int port, int scope)) {
    IndexList scopes;
    const int n = scopeListArg(scopes, call, 0);
    for (int i = 0; i < n; ++i) {
        entry(call.port, scopes.items[i]);
        raiseIfError();
    }
    raiseIfError();
}

}  // namespace

// The actions, and the queries of a scope's run: command, library entry.
#define ZEL_SCOPE_ACTIONS(X) \
    X(scstart, ZelScStart)   \
    X(scstop, ZelScStop)     \
    X(softtrig, ZelScSoftwareTrigger)
#define ZEL_SCOPE_RUN_QUERIES(X)   \
    X(getscstate, ZelScGetState) \
    X(getscstarttime, ZelScGetStartTime)

#define ZEL_DEFINE_ACTION(command, entry) \
    void cmd_##command(const Call &call) { actOnEachScope(call, api::entry); }
#define ZEL_DEFINE_QUERY(command, entry) \
    void cmd_##command(const Call &call) { queryEachScope(call, api::entry); }
ZEL_SCOPE_ACTIONS(ZEL_DEFINE_ACTION)
ZEL_SCOPE_RUN_QUERIES(ZEL_DEFINE_QUERY)
#undef ZEL_DEFINE_ACTION
#undef ZEL_DEFINE_QUERY
#undef ZEL_SCOPE_ACTIONS
#undef ZEL_SCOPE_RUN_QUERIES

void cmd_isscfinished(const Call &call) {
    if (call.nlhs == 0) {
        raiseIfError();
        return;
    }
    IndexList scopes;
    const int n = scopeListArg(scopes, call, 0);
    call.plhs[0] = scalarOut(1.0);
    // The first unfinished scope decides; the scopes after it are not asked.
    for (int i = 0; i < n; ++i) {
        if (api::ZelIsScFinished(call.port, scopes.items[i]) == 0) {
            kxGetPr(call.plhs[0])[0] = 0.0;
            raiseIfError();
            return;
        }
    }
    raiseIfError();
}

namespace {

// The scopes' definitions changed on the target since the library read the
// scope's signals and sample count (its window request named them).
constexpr int kScopeChanged = zelcode::codeOf("scopeChanged");
static_assert(kScopeChanged > 0);

// The samples into a new matrix at output 0. False, with no matrix made,
// when the target's scopes changed since the library read the scope's shape
// and `lastTry` is not set: the matrix would have the wrong signals or rows,
// and the library has dropped that shape, so a new try asks it again.
bool getScopeData(const Call &call, bool lastTry) {
    const std::int32_t scope = toInt32(scalarArg(call.prhs[0]));
    // The scope's signals are asked even when the arguments name others.
    SignalList signals;
    int nsig = scopeSignals(signals, call.port, scope);
    std::int32_t first = 0;
    std::int32_t step = 1;
    std::int32_t ns = 1;
    // The scope's own sample count only when neither a first sample nor a
    // count is given.
    if (call.nrhs < 3) {
        ns = api::ZelScGetNumSamples(call.port, scope);
        raiseIfError();
    }
    // The given arguments replace the defaults, read from the last one down.
    if (call.nrhs >= 5) step = toInt32(scalarArg(call.prhs[4]));
    if (call.nrhs >= 4) ns = toInt32(scalarArg(call.prhs[3]));
    if (call.nrhs >= 3) first = toInt32(scalarArg(call.prhs[2]));
    if (call.nrhs >= 2) nsig = signalsArg(signals, call.prhs[1]);
    // A matrix has no negative number of rows.
    if (ns < 0) kexErrMsgTxt(msg::kNegativeSampleCount);
    // Nor more rows than the scope holds samples: a mistyped count is refused
    // before its matrix is made.
    if (call.nrhs >= 4 && ns > 0) {
        const std::int32_t holds = api::ZelScGetNumSamples(call.port, scope);
        raiseIfError();
        if (ns > holds) {
            std::snprintf(messageBuffer, sizeof messageBuffer, msg::kWindowBeyondScope, ns, scope, holds);
            kexErrMsgTxt(messageBuffer);
        }
    }

    // One column per signal, filled by the library in place: all at once
    // where it can (its samples read straight into the matrix), else signal
    // by signal. Every element is written before the matrix is given back
    // (a failure raises, and the matrix goes with it), so it is not cleared
    // first.
    call.plhs[0] = kxCreateUninitDoubleMatrix(static_cast<kxSize>(ns), static_cast<kxSize>(nsig));
    double *data = kxGetPr(call.plhs[0]);
    if (api::ZelScGetWindow != nullptr) {
        api::ZelScGetWindow(call.port, scope, nsig, signals.items, first, ns, step, data);
    } else {
        for (int j = 0; j < nsig && api::ZelGetLastError() == 0; ++j) {
            double *column = data + static_cast<std::size_t>(ns) * static_cast<std::size_t>(j);
            api::ZelScGetData(call.port, scope, signals.items[j], first, ns, step, column);
        }
    }
    if (!lastTry && api::ZelGetLastError() == kScopeChanged) {
        kxDestroyArray(call.plhs[0]);
        call.plhs[0] = nullptr;
        api::ZelSetLastError(0);
        return false;
    }
    raiseIfError();
    return true;
}

}  // namespace

void cmd_getscdata(const Call &call) {
    if (call.nlhs == 0) {
        raiseIfError();
        return;
    }
    if (!getScopeData(call, false)) getScopeData(call, true);
}

}  // namespace zelgate
