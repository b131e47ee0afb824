// Data logging: the log mode, the log's capacity, fill and wrap-arounds, and
// windows of the logs of time, states, outputs and TET.
#include <cmath>
#include <cstddef>

#include "module/commands/number_getter.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"

namespace zelgate {

namespace {

// Mode 0 logs at equidistant times; mode 1 needs an increment.
constexpr int kEquidistantMode = 0;
constexpr int kIncrementMode = 1;
constexpr double kDefaultIncrement = 0.05;

using SignalCountEntry = int (*)(int port);
using SignalLogEntry = void (*)(int port, int first, int count, int decimation, int index, double *column);

struct LogWindow {
    int first;
    int count;
    int decimation;
};

// The first element of a window argument, truncated toward zero; an empty
// argument has none and is refused.
int windowArg(const kxArray *value) {
    const DoubleMatrix matrix = doubleMatrixArg(value);
    if (matrix.count() == 0) kexErrMsgTxt(msg::kEmptyLogWindowArgument);
    return toInt32(matrix.data[0]);
}

// The window of a log reader: the whole log without arguments, else one
// sample from `first` unless a count is given. The arguments are read from
// the last one down, so a bad later argument is reported first. A negative
// count fits no output matrix and is refused. The window is read and checked
// whether or not an output is requested.
LogWindow readLogWindow(const Call &call) {
    LogWindow window{0, 1, 1};
    if (call.nrhs == 0) window.count = api::ZelNumLogSamples(call.port);
    raiseIfError();
    if (call.nrhs > 2) window.decimation = windowArg(call.prhs[2]);
    if (call.nrhs > 1) window.count = windowArg(call.prhs[1]);
    if (call.nrhs > 0) window.first = windowArg(call.prhs[0]);
    if (window.count < 0) kexErrMsgTxt(msg::kNegativeLogCount);
    return window;
}

// Makes the count x columns output matrix; gives its first column.
double *logOut(const Call &call, int count, std::size_t columns) {
    call.plhs[0] = kxCreateDoubleMatrix(static_cast<kxSize>(count), columns, kxREAL);
    return kxGetPr(call.plhs[0]);
}

// The logs of outputs (states), one column each: every one of the
// application's, stopping at the first failure, or those of an index list,
// all fetched before a failure is reported. The application's count alone
// never drives the fetching: a window of no sample has nothing to fetch.
void signalLogReader(const Call &call, SignalCountEntry countEntry, SignalLogEntry logEntry,
                     const char *negativeCount) {
    const LogWindow window = readLogWindow(call);
    if (call.nlhs == 0) {
        raiseIfError();
        return;
    }
    const auto rows = static_cast<std::size_t>(window.count);
    if (call.nrhs > 3) {
        const DoubleMatrix indices = doubleMatrixArg(call.prhs[3]);
        double *log = logOut(call, window.count, indices.count());
        for (std::size_t i = 0; i < indices.count(); ++i)
            logEntry(call.port, window.first, window.count, window.decimation, toInt32(indices.data[i]),
                     log + i * rows);
        raiseIfError();
        return;
    }
    const int signals = countEntry(call.port);
    raiseIfError();
    if (signals < 0) kexErrMsgTxt(negativeCount);
    double *log = logOut(call, window.count, static_cast<std::size_t>(signals));
    raiseIfError();
    for (int j = 0; j < signals && window.count > 0; ++j) {
        logEntry(call.port, window.first, window.count, window.decimation, j,
                 log + static_cast<std::size_t>(j) * rows);
        raiseIfError();
    }
    raiseIfError();
}

}  // namespace

#define ZEL_LOG_SCALAR_GETTER(command, entry) \
    void cmd_##command(const Call &call) { numberGetter(call, api::entry); }
ZEL_LOG_SCALAR_GETTER(maxsamp, ZelMaxLogSamples)
ZEL_LOG_SCALAR_GETTER(numsamp, ZelNumLogSamples)
ZEL_LOG_SCALAR_GETTER(waround, ZelNumLogWraps)
#undef ZEL_LOG_SCALAR_GETTER

#define ZEL_SIGNAL_LOG_READER(command, countEntry, logEntry, negativeCount) \
    void cmd_##command(const Call &call) { signalLogReader(call, api::countEntry, api::logEntry, negativeCount); }
ZEL_SIGNAL_LOG_READER(getoutp, ZelGetNumOutputs, ZelGetOutputLog, msg::kNegativeOutputCount)
ZEL_SIGNAL_LOG_READER(getstate, ZelGetNumStates, ZelGetStateLog, msg::kNegativeStateCount)
#undef ZEL_SIGNAL_LOG_READER

// The log mode is read even when no output is requested.
void cmd_getlgmod(const Call &call) {
    const LogMode mode = api::ZelGetLogMode(call.port);
    raiseIfError();
    if (call.nlhs > 0) call.plhs[0] = scalarOut(mode.mode);
    if (call.nlhs > 1) call.plhs[1] = scalarOut(mode.increment);
    raiseIfError();
}

// The increment defaults to 0.05, except for the mode that needs one.
void cmd_setlgmod(const Call &call) {
    LogMode mode{};
    mode.mode = toInt32(scalarArg(call.prhs[0]));
    if (call.nrhs == 1) {
        if (mode.mode == kIncrementMode) kexErrMsgTxt(msg::kIncrementRequired);
        mode.increment = kDefaultIncrement;
    } else {
        mode.increment = scalarArg(call.prhs[1]);
        if (mode.increment < 0 || std::isnan(mode.increment)) kexErrMsgTxt(msg::kIncrementNegative);
    }
    api::ZelSetLogMode(call.port, mode);
    raiseIfError();
}

void cmd_gettet(const Call &call) {
    const LogWindow window = readLogWindow(call);
    if (call.nlhs == 0) {
        raiseIfError();
        return;
    }
    double *column = logOut(call, window.count, 1);
    api::ZelGetTETLog(call.port, window.first, window.count, window.decimation, column);
    raiseIfError();
}

// In the equidistant mode only the first two times come from the target; the
// others follow by repeated addition of their step. A window of no sample
// has no room for them, so nothing is fetched then.
void cmd_gettime(const Call &call) {
    const LogWindow window = readLogWindow(call);
    if (call.nlhs == 0) {
        raiseIfError();
        return;
    }
    double *times = logOut(call, window.count, 1);
    const LogMode mode = api::ZelGetLogMode(call.port);
    if (mode.mode != kEquidistantMode) {
        api::ZelGetTimeLog(call.port, window.first, window.count, window.decimation, times);
        raiseIfError();
    } else if (window.count == 1) {
        raiseIfError();
        api::ZelGetTimeLog(call.port, window.first, 1, window.decimation, times);
        raiseIfError();
    } else if (window.count >= 2) {
        api::ZelGetTimeLog(call.port, window.first, 2, window.decimation, times);
        raiseIfError();
        const double step = times[1] - times[0];
        for (int i = 2; i < window.count; ++i) times[i] = times[i - 1] + step;
    }
    raiseIfError();
}

}  // namespace zelgate
