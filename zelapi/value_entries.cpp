// The values of the application and the target that travel as properties of
// getValue and setValue: times, counts, flags, TET statistics, the log mode.
#include "zelapi/entries.h"
#include "zelapi/properties.h"

namespace zelapi::entries {

using zelwire::Prop;

// Entry, property.
#define ZELAPI_DOUBLE_GETTERS(X)        \
    X(ZelGetExecTime, execTime)         \
    X(ZelGetStopTime, stopTime)         \
    X(ZelGetSampleTime, sampleTime)     \
    X(ZelAverageTET, averageTet)
// The two flags, running and overloaded, go through the same getWhole<int> call as the counts, so
// they too come back as int.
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
// These entries return nothing: the result goes through the caller's `pair` pointer, which is
// handed to getPair as it came.
#define ZELAPI_PAIR_GETTERS(X)          \
    X(ZelMinimumTET, minimumTet)        \
    X(ZelMaximumTET, maximumTet)
// Entry, type of the value, property.
#define ZELAPI_SETTERS(X)               \
    X(ZelSetStopTime, double, stopTime) \
    X(ZelSetSampleTime, double, sampleTime) \
    X(ZelSetEcho, int, echo)

// ZELAPI_DEFINE is redefined for each list, because the lists differ in return type or in the
// number of arguments they pass to X; the #undef between two uses is what permits that.
#define ZELAPI_DEFINE(entry, prop) \
    double entry(int port) { return getDouble(port, Prop::prop, 0); }
// The row X(ZelGetStopTime, stopTime) becomes double ZelGetStopTime(int port), which returns
// getDouble(port, Prop::stopTime, 0).
ZELAPI_DOUBLE_GETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#define ZELAPI_DEFINE(entry, prop) \
    int entry(int port) { return getWhole<int>(port, Prop::prop, 0); }
ZELAPI_INT_GETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#define ZELAPI_DEFINE(entry, prop) \
    void entry(int port, double *pair) { getPair(port, Prop::prop, 0, pair); }
ZELAPI_PAIR_GETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#define ZELAPI_DEFINE(entry, type, prop) \
    void entry(int port, type value) { setDouble(port, Prop::prop, 0, static_cast<double>(value)); }
ZELAPI_SETTERS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE

// The log mode travels as [mode, increment].
LogMode ZelGetLogMode(int port) {
    return onTarget(port, LogMode{0, 0.0}, [](Target &target) {
        double values[2] = {0.0, 0.0};
        int mode = 0;
        // The mode arrives as a double, so toWhole has to turn values[0] into an int. If either
        // call reports failure, the answer is {0, 0.0}, the same value onTarget is given above.
        if (!getValues(target, Prop::logMode, 0, values) || !toWhole(target, Prop::logMode, values[0], mode))
            return LogMode{0, 0.0};
        return LogMode{mode, values[1]};
    });
}

void ZelSetLogMode(int port, LogMode mode) {
    onTarget(port, [mode](Target &target) {
        // The order must match what ZelGetLogMode reads back: mode first, increment second.
        const double values[2] = {static_cast<double>(mode.mode), mode.increment};
        setValues(target, Prop::logMode, 0, values);
    });
}

}  // namespace zelapi::entries
