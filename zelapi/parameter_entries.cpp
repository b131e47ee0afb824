// Parameters and signals: names, indices, dimensions, values, parameter sets.
#include <limits>
#include <vector>

#include "api/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/param_table.h"

namespace zelapi::entries {
namespace {

namespace msg = zelwire::msg;

constexpr std::size_t kLargestValueCount = zelwire::kDoublesPerReply;

bool fitsText(const char *text) { return text != nullptr && std::string_view(text).size() <= zelwire::kMaxText; }

// The index a name request gives; -1 for none (the target's code stays set).
template <class K>
int indexOf(int port, const typename K::Request &request) {
    return onTarget(port, -1, [&](Target &target) {
        Call<K> call(target);
        return call.run(request) ? call.reply().index : -1;
    });
}

// A parameter's dimensions from the table, kept as what the caller was told
// for that index; a failure keeps 0.
bool reportDims(Target &target, std::int32_t index, std::int32_t dims[2]) {
    dims[0] = dims[1] = 0;
    target.paramCounts.erase(index);
    const Target::ParamTable *table = paramTable(target);
    if (table == nullptr) return false;
    if (index < 0 || static_cast<std::size_t>(index) >= table->dims.size()) {
        fail(Code::indexRange, "no parameter " + std::to_string(index));
        return false;
    }
    dims[0] = table->dims[static_cast<std::size_t>(index)][0];
    dims[1] = table->dims[static_cast<std::size_t>(index)][1];
    target.paramCounts[index] = {static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]),
                                 table->application};
    return true;
}

// What the caller was told of a parameter, read now when it never was.
std::optional<Target::Reported> reported(Target &target, std::int32_t index) {
    if (const auto found = target.paramCounts.find(index); found != target.paramCounts.end()) return found->second;
    std::int32_t dims[2];
    if (!reportDims(target, index, dims)) return std::nullopt;
    return target.paramCounts[index];
}

// A request that named another application than the target holds: the
// table is stale, and the next dimensions are read again.
void forgetStale(Target &target) {
    if (lastError() == static_cast<int>(Code::appChanged)) target.params.reset();
}

template <class K>
void setRequest(int port, const char *name) {
    if (!fitsText(name)) {
        fail(Code::badArgument, "no name");
        return;
    }
    onTarget(port, [&](Target &target) { ask<K>(target, {name}); });
}

}  // namespace

// ---- Names and indices ----------------------------------------------------------

void ZelGetParamName(int port, int index, char *path, char *name) {
    if (path == nullptr || name == nullptr) {
        fail(Code::badArgument, "no room for the names");
        return;
    }
    path[0] = name[0] = '\0';
    onTarget(port, [&](Target &target) {
        Call<msg::paramName> call(target);
        if (!call.run({index})) return;
        copyText(call.reply().block, path, zelbuf::kName);
        copyText(call.reply().name, name, zelbuf::kName);
    });
}

const char *ZelGetSignalName(int port, int signal, char *buffer) {
    if (buffer == nullptr) {
        fail(Code::badArgument, "no room for the name");
        return nullptr;
    }
    buffer[0] = '\0';
    onTarget(port, [&](Target &target) {
        Call<msg::signalName> call(target);
        if (call.run({signal})) copyText(call.reply().name, buffer, zelbuf::kName);
    });
    return buffer;
}

int ZelGetParamIdx(int port, const char *path, const char *name) {
    if (!fitsText(path) || !fitsText(name)) {
        fail(Code::badArgument, "no name");
        return -1;
    }
    return indexOf<msg::paramIndex>(port, {path, name});
}

int ZelGetSignalIdx(int port, const char *name) {
    if (!fitsText(name)) {
        fail(Code::badArgument, "no name");
        return -1;
    }
    return indexOf<msg::signalIndex>(port, {name});
}

int ZelGetSignalWidth(int port, int signal) {
    return onTarget(port, 0, [signal](Target &target) {
        Call<msg::signalWidth> call(target);
        return call.run({signal}) ? call.reply().width : 0;
    });
}

// ---- Parameter values -------------------------------------------------------------

void ZelGetParamDims(int port, int index, int *dims) {
    if (dims == nullptr) {
        fail(Code::badArgument, "no room for the dimensions");
        return;
    }
    dims[0] = dims[1] = 0;
    onTarget(port, [&](Target &target) { reportDims(target, index, dims); });
}

// Writes no more values than the dimensions reported for the index hold. The
// request names the application they were read from: a target that holds
// another answers code 17. A reply of another count (a target that does not
// keep its word) is answered with code 28 after the values that fit.
void ZelGetParam(int port, int index, double *values) {
    onTarget(port, [&](Target &target) {
        const std::optional<Target::Reported> room = reported(target, index);
        if (!room) return;
        if (values == nullptr && room->count > 0) {
            fail(Code::badArgument, "no room for the values");
            return;
        }
        Call<msg::getParam> call(target);
        if (!call.run({room->application, index})) return forgetStale(target);
        const std::uint32_t count = call.reply().values.copyTo(values, static_cast<std::uint32_t>(room->count));
        if (count != room->count)
            fail(Code::paramSizeChanged, "parameter " + std::to_string(index) + " holds " + std::to_string(count) +
                                             " values, not " + std::to_string(room->count));
    });
}

// Sends as many values as the dimensions reported for the index hold.
void ZelSetParam(int port, int index, const double *values) {
    onTarget(port, [&](Target &target) {
        const std::optional<Target::Reported> room = reported(target, index);
        if (!room) return;
        if (values == nullptr && room->count > 0) {
            fail(Code::badArgument, "no values");
            return;
        }
        if (!ask<msg::setParam>(target, {room->application, index, std::span<const double>(values, room->count)}))
            forgetStale(target);
    });
}

void ZelSaveParamSet(int port, const char *name) { setRequest<msg::saveParamSet>(port, name); }
void ZelLoadParamSet(int port, const char *name) { setRequest<msg::loadParamSet>(port, name); }

// ---- Signal values ---------------------------------------------------------------------

// One value per index, all of one step.
void ZelGetSignals(int port, int count, const int *signals, double *values) {
    if (count < 0 || static_cast<std::size_t>(count) > kLargestValueCount ||
        (count > 0 && (signals == nullptr || values == nullptr))) {
        fail(Code::badArgument, "signal count " + std::to_string(count));
        return;
    }
    if (count == 0) return;
    onTarget(port, [&](Target &target) {
        Call<msg::getSignals> call(target);
        if (!call.run({std::span<const std::int32_t>(signals, static_cast<std::size_t>(count))})) return;
        const std::uint32_t got = call.reply().values.copyTo(values, static_cast<std::uint32_t>(count));
        if (got != static_cast<std::uint32_t>(count))
            call.refuse(std::to_string(got) + " values for " + std::to_string(count) + " signals");
    });
}

double ZelGetSignal(int port, int signal) {
    double value = 0.0;
    ZelGetSignals(port, 1, &signal, &value);
    return value;
}

}  // namespace zelapi::entries
