// Scope properties: ten settings of a scope, each with a getter and a setter
// that work on one scope, a list of scopes or every scope of the connection.
#include "module/commands/scopes_families.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"

namespace zelgate {
namespace {

// The two ways a setter takes its values. This one: values alone, or a scope
// list then one value or one value per scope.
template <class Value>
void valuesPerScope(const Call &call, void (*entry)(int port, int scope, Value value), const char *oneValueMessage) {
    setEachScope(call, entry, scopeListArg, oneValueMessage);
}

// A scope list then one value for all of them.
void oneValueForAll(const Call &call, void (*entry)(int port, int scope, int value), const char *oneValueMessage) {
    IndexList scopes;
    const int n = scopeListArg(scopes, call, 0);
    if (kxGetNumberOfElements(call.prhs[1]) > 1) kexErrMsgTxt(oneValueMessage);
    const int value = toInt32(scalarArg(call.prhs[1]));
    for (int i = 0; i < n; ++i) {
        entry(call.port, scopes.items[i], value);
        raiseIfError();
    }
    raiseIfError();
}

}  // namespace

// One row per property: getter command and entry, setter command and entry,
// how the setter takes its values, and the message when values alone are more
// than one. The entries' types give the value type: an integer, or a double
// for the trigger level.
#define ZEL_SCOPE_PROPERTIES(X)                                                                         \
    X(getscnosamples, ZelScGetNumSamples, setscnosamples, ZelScSetNumSamples, valuesPerScope,          \
      kNoSamplesScalar)                                                                                 \
    X(getscnoprepostsamples, ZelScGetNumPrePostSamples, setscnoprepostsamples, ZelScSetNumPrePostSamples, \
      valuesPerScope, kPrePostSamplesScalar)                                                            \
    X(getscinterleave, ZelScGetDecimation, setscinterleave, ZelScSetDecimation, valuesPerScope,        \
      kInterleaveScalar)                                                                                \
    X(getsctriggermode, ZelScGetTriggerMode, setsctriggermode, ZelScSetTriggerMode, valuesPerScope,    \
      kTriggerModeScalar)                                                                               \
    X(getsctriggersignal, ZelScGetTriggerSignal, setsctriggersignal, ZelScSetTriggerSignal, valuesPerScope, \
      kTriggerSignalScalar)                                                                             \
    X(getsctriggerscope, ZelScGetTriggerScope, setsctriggerscope, ZelScSetTriggerScope, valuesPerScope, \
      kTriggerScopeScalar)                                                                              \
    X(getsctriggerscsample, ZelScGetTriggerScopeSample, setsctriggerscsample, ZelScSetTriggerScopeSample, \
      valuesPerScope, kTriggerScopeScalar)                                                              \
    X(getsctriggerslope, ZelScGetTriggerSlope, setsctriggerslope, ZelScSetTriggerSlope, valuesPerScope, \
      kTriggerSlopeScalar)                                                                              \
    X(getsctriggerlevel, ZelScGetTriggerLevel, setsctriggerlevel, ZelScSetTriggerLevel, valuesPerScope, \
      kTriggerLevelScalar)                                                                              \
    X(getscautorestart, ZelScGetAutoRestart, setscautorestart, ZelScSetAutoRestart, oneValueForAll,    \
      kAutorestartScalar)

#define ZEL_DEFINE_PROPERTY(getter, getEntry, setter, setEntry, takesValues, oneValueMessage)   \
    void cmd_##getter(const Call &call) { queryEachScope(call, api::getEntry); }            \
    void cmd_##setter(const Call &call) { takesValues(call, api::setEntry, msg::oneValueMessage); }
ZEL_SCOPE_PROPERTIES(ZEL_DEFINE_PROPERTY)
#undef ZEL_DEFINE_PROPERTY
#undef ZEL_SCOPE_PROPERTIES

}  // namespace zelgate
