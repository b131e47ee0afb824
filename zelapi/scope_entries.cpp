// Scopes: their definitions and signals, runs, data, records and properties.
// Scope properties travel as getValue / setValue with the scope number as
// the argument.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "proto/scope_record.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/properties.h"

namespace zelapi::entries {
namespace {

using zelwire::Msg;
using zelwire::Prop;

// A request of i32 fields whose reply has none.
void fieldsRequest(int port, Msg type, std::initializer_list<std::int32_t> fields) {
    onTarget(port, [&](Target &target) {
        Exchange exchange(target, type);
        for (std::int32_t f : fields) exchange.out().i32(f);
        if (exchange.run()) exchange.finish();
    });
}

// A list of at most `capacity` numbers into `list`, ended by -1; a failure
// leaves the empty list, and a longer answer is a protocol error.
void listRequest(int port, Msg type, std::initializer_list<std::int32_t> fields, std::int32_t *list,
                 std::size_t capacity) {
    if (list == nullptr) {
        fail(Code::badArgument, "no room for the list");
        return;
    }
    list[0] = -1;
    onTarget(port, [&](Target &target) {
        Exchange exchange(target, type);
        for (std::int32_t f : fields) exchange.out().i32(f);
        if (!exchange.run()) return;
        const std::vector<std::int32_t> items = exchange.in().i32s();
        if (!exchange.finish()) return;
        if (items.size() > capacity) {
            exchange.refuse("a list of " + std::to_string(items.size()) + " numbers");
            return;
        }
        std::copy(items.begin(), items.end(), list);
        list[items.size()] = -1;
    });
}

ScopeRecord emptyRecord() {
    ScopeRecord record{};
    std::fill(std::begin(record.signals), std::end(record.signals), -1);
    return record;
}

}  // namespace

// ---- Definitions and signals ----------------------------------------------------

void ZelAddScope(int port, int type, int scope) { fieldsRequest(port, Msg::scopeAdd, {type, scope}); }
void ZelRemScope(int port, int scope) { fieldsRequest(port, Msg::scopeRemove, {scope}); }
void ZelScAddSignal(int port, int scope, int signal) { fieldsRequest(port, Msg::scopeAddSignal, {scope, signal}); }
void ZelScRemSignal(int port, int scope, int signal) {
    fieldsRequest(port, Msg::scopeRemoveSignal, {scope, signal});
}

void ZelGetScopes(int port, int *list) {
    listRequest(port, Msg::scopeList, {}, list, std::size_t(zelwire::kMaxScopes));
}

void ZelScGetSignals(int port, int scope, int *list) {
    listRequest(port, Msg::scopeSignals, {scope}, list, std::size_t(zelwire::kScopeSignals));
}

// ---- Runs and data --------------------------------------------------------------

void ZelScStart(int port, int scope) { fieldsRequest(port, Msg::scopeStart, {scope}); }
void ZelScStop(int port, int scope) { fieldsRequest(port, Msg::scopeStop, {scope}); }
void ZelScSoftwareTrigger(int port, int scope) { fieldsRequest(port, Msg::scopeTrigger, {scope}); }

// Samples first, first + step, ... (count of them) in as many requests as the
// frame bound needs; exactly count doubles are written when it succeeds. A
// failure leaves the area past the replies that came as it was: nothing is
// written there, so an area the caller has not yet touched stays untouched.
void ZelScGetData(int port, int scope, int signal, int first, int count, int step, double *out) {
    if (count < 0 || (count > 0 && out == nullptr)) {
        fail(Code::badArgument, "scope data count " + std::to_string(count));
        return;
    }
    if (count == 0) return;
    int done = 0;
    onTarget(port, [&](Target &target) {
        while (done < count) {
            const int part = std::min(count - done, static_cast<int>(zelwire::kScopeDataPerReply));
            const std::int64_t from = std::int64_t(first) + std::int64_t(done) * step;
            if (from > INT_MAX || from < INT_MIN) {
                fail(Code::badArgument, "scope data window past sample " + std::to_string(INT_MAX));
                return;
            }
            Exchange exchange(target, Msg::scopeData);
            exchange.out().i32(scope).i32(signal).i32(static_cast<std::int32_t>(from)).i32(part).i32(step);
            if (!exchange.run()) return;
            const std::uint32_t got = exchange.in().f64sInto(out + done, static_cast<std::uint32_t>(part));
            if (!exchange.finish()) return;
            if (got != static_cast<std::uint32_t>(part)) {
                exchange.refuse("scope data of " + std::to_string(got) + " values for " + std::to_string(part));
                return;
            }
            done += part;
        }
    });
}

// ---- Records --------------------------------------------------------------------

ScopeRecord ZelGetScope(int port, int scope) {
    return onTarget(port, emptyRecord(), [&](Target &target) {
        Exchange exchange(target, Msg::scopeGetRecord);
        exchange.out().i32(scope);
        if (!exchange.run()) return emptyRecord();
        const std::vector<std::uint8_t> bytes = exchange.in().bytes();
        if (!exchange.finish()) return emptyRecord();
        ScopeRecord record{};
        if (!zelwire::decodeScopeRecord(bytes, record)) {
            exchange.refuse("a scope record of " + std::to_string(bytes.size()) + " bytes");
            return emptyRecord();
        }
        return record;
    });
}

void ZelSetScope(int port, ScopeRecord record) {
    onTarget(port, [&](Target &target) {
        Exchange exchange(target, Msg::scopeSetRecord);
        exchange.out().bytes(zelwire::encodeScopeRecord(record));
        if (exchange.run()) exchange.finish();
    });
}

// ---- Properties -----------------------------------------------------------------

// Entry, property.
#define ZELAPI_SCOPE_INT_GETTERS(X)                       \
    X(ZelScGetType, scopeType)                            \
    X(ZelScGetState, scopeState)                          \
    X(ZelIsScFinished, scopeFinished)                     \
    X(ZelScGetNumSamples, scopeSamples)                   \
    X(ZelScGetNumPrePostSamples, scopePrePost)            \
    X(ZelScGetDecimation, scopeDecimation)                \
    X(ZelScGetTriggerMode, scopeTriggerMode)              \
    X(ZelScGetTriggerSignal, scopeTriggerSignal)          \
    X(ZelScGetTriggerScope, scopeTriggerScope)            \
    X(ZelScGetTriggerScopeSample, scopeTriggerScopeSample) \
    X(ZelScGetTriggerSlope, scopeTriggerSlope)            \
    X(ZelScGetAutoRestart, scopeAutoRestart)
#define ZELAPI_SCOPE_DOUBLE_GETTERS(X)     \
    X(ZelScGetStartTime, scopeStartTime)   \
    X(ZelScGetTriggerLevel, scopeTriggerLevel)
// Entry, type of the value, property.
#define ZELAPI_SCOPE_SETTERS(X)                                \
    X(ZelScSetNumSamples, int, scopeSamples)                   \
    X(ZelScSetNumPrePostSamples, int, scopePrePost)            \
    X(ZelScSetDecimation, int, scopeDecimation)                \
    X(ZelScSetTriggerMode, int, scopeTriggerMode)              \
    X(ZelScSetTriggerSignal, int, scopeTriggerSignal)          \
    X(ZelScSetTriggerScope, int, scopeTriggerScope)            \
    X(ZelScSetTriggerScopeSample, int, scopeTriggerScopeSample) \
    X(ZelScSetTriggerSlope, int, scopeTriggerSlope)            \
    X(ZelScSetAutoRestart, int, scopeAutoRestart)              \
    X(ZelScSetTriggerLevel, double, scopeTriggerLevel)

#define ZELAPI_DEFINE(entry, prop) \
    int entry(int port, int scope) { return getWhole<int>(port, Prop::prop, scope); }
ZELAPI_SCOPE_INT_GETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#define ZELAPI_DEFINE(entry, prop) \
    double entry(int port, int scope) { return getDouble(port, Prop::prop, scope); }
ZELAPI_SCOPE_DOUBLE_GETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#define ZELAPI_DEFINE(entry, type, prop) \
    void entry(int port, int scope, type value) { setDouble(port, Prop::prop, scope, static_cast<double>(value)); }
ZELAPI_SCOPE_SETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE

}  // namespace zelapi::entries
