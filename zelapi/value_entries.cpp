// The values of the application and the target that travel as properties of
// getValue and setValue: times, counts, flags, TET statistics, the log mode.
#include <span>

#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/properties.h"

namespace zelapi::entries {
namespace {

using zelwire::Msg;
using zelwire::Prop;

bool getValues(Target &target, Prop prop, std::span<double> out) { return zelapi::getValues(target, prop, 0, out); }
void setValues(Target &target, Prop prop, std::span<const double> values) {
    zelapi::setValues(target, prop, 0, values);
}

double doubleValue(int port, Prop prop) {
    return onTarget(port, 0.0, [prop](Target &target) {
        double value = 0.0;
        return getValues(target, prop, {&value, 1}) ? value : 0.0;
    });
}

int intValue(int port, Prop prop) {
    return onTarget(port, 0, [prop](Target &target) {
        double value = 0.0;
        int out = 0;
        return getValues(target, prop, {&value, 1}) && toInt(target, prop, value, out) ? out : 0;
    });
}

void setValue(int port, Prop prop, double value) {
    onTarget(port, [prop, value](Target &target) { setValues(target, prop, {&value, 1}); });
}

void valuePair(int port, Prop prop, double *pair) {
    if (pair == nullptr) {
        fail(Code::badArgument, "no room for the values");
        return;
    }
    onTarget(port, [prop, pair](Target &target) {
        double values[2] = {0.0, 0.0};
        const bool ok = getValues(target, prop, values);
        pair[0] = ok ? values[0] : 0.0;
        pair[1] = ok ? values[1] : 0.0;
    });
}

}  // namespace

// Entry, property.
#define ZELAPI_DOUBLE_GETTERS(X)        \
    X(ZelGetExecTime, execTime)         \
    X(ZelGetStopTime, stopTime)         \
    X(ZelGetSampleTime, sampleTime)     \
    X(ZelAverageTET, averageTet)
#define ZELAPI_INT_GETTERS(X)           \
    X(ZelGetEcho, echo)                 \
    X(ZelGetNumOutputs, numOutputs)     \
    X(ZelGetNumStates, numStates)       \
    X(ZelGetNumParams, numParams)       \
    X(ZelGetNumSignals, numSignals)     \
    X(ZelIsAppRunning, running)         \
    X(ZelIsOverloaded, overloaded)      \
    X(ZelMaxLogSamples, logCapacity)    \
    X(ZelNumLogSamples, logSamples)     \
    X(ZelNumLogWraps, logWraps)
#define ZELAPI_PAIR_GETTERS(X)          \
    X(ZelMinimumTET, minimumTet)        \
    X(ZelMaximumTET, maximumTet)
// Entry, type of the value, property.
#define ZELAPI_SETTERS(X)               \
    X(ZelSetStopTime, double, stopTime) \
    X(ZelSetSampleTime, double, sampleTime) \
    X(ZelSetEcho, int, echo)

#define ZELAPI_DEFINE(entry, prop) \
    double entry(int port) { return doubleValue(port, Prop::prop); }
ZELAPI_DOUBLE_GETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#define ZELAPI_DEFINE(entry, prop) \
    int entry(int port) { return intValue(port, Prop::prop); }
ZELAPI_INT_GETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#define ZELAPI_DEFINE(entry, prop) \
    void entry(int port, double *pair) { valuePair(port, Prop::prop, pair); }
ZELAPI_PAIR_GETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#define ZELAPI_DEFINE(entry, type, prop) \
    void entry(int port, type value) { setValue(port, Prop::prop, static_cast<double>(value)); }
ZELAPI_SETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE

// The log mode travels as [mode, increment].
LogMode ZelGetLogMode(int port) {
    return onTarget(port, LogMode{0, 0.0}, [](Target &target) {
        double values[2] = {0.0, 0.0};
        int mode = 0;
        if (!getValues(target, Prop::logMode, values) || !toInt(target, Prop::logMode, values[0], mode))
            return LogMode{0, 0.0};
        return LogMode{mode, values[1]};
    });
}

void ZelSetLogMode(int port, LogMode mode) {
    onTarget(port, [mode](Target &target) {
        const double values[2] = {static_cast<double>(mode.mode), mode.increment};
        setValues(target, Prop::logMode, values);
    });
}

}  // namespace zelapi::entries
