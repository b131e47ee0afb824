// Parameters and signals: names, indices, dimensions, values, parameter sets.
#include <limits>
#include <vector>

#include "api/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"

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

// Asks the target for a parameter's dimensions and keeps their element count
// as the size of the caller's area for that index; a failure keeps 0.
bool fetchDims(Target &target, std::int32_t index, std::int32_t dims[2]) {
    dims[0] = dims[1] = 0;
    target.paramCounts[index] = 0;
    Call<msg::paramDims> call(target);
    if (!call.run({index})) return false;
    const std::int32_t rows = call.reply().rows;
    const std::int32_t columns = call.reply().columns;
    if (rows < 0 || columns < 0 ||
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) > kLargestValueCount)
        return call.refuse("parameter " + std::to_string(index) + " of " + std::to_string(rows) + " x " +
                               std::to_string(columns));
    dims[0] = rows;
    dims[1] = columns;
    target.paramCounts[index] = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    return true;
}

// The size of the caller's area for a parameter: what ZelGetParamDims last
// reported for its index, asked for now when it never was.
std::optional<std::size_t> paramCount(Target &target, std::int32_t index) {
    if (const auto found = target.paramCounts.find(index); found != target.paramCounts.end()) return found->second;
    std::int32_t dims[2];
    if (!fetchDims(target, index, dims)) return std::nullopt;
    return target.paramCounts[index];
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
    onTarget(port, [&](Target &target) { fetchDims(target, index, dims); });
}

// Writes no more values than the dimensions reported for the index hold. A
// target that now holds another count (its application changed) is answered
// with code 28 after the values that fit.
void ZelGetParam(int port, int index, double *values) {
    onTarget(port, [&](Target &target) {
        const std::optional<std::size_t> room = paramCount(target, index);
        if (!room) return;
        if (values == nullptr && *room > 0) {
            fail(Code::badArgument, "no room for the values");
            return;
        }
        Call<msg::getParam> call(target);
        if (!call.run({index})) return;
        const std::uint32_t count = call.reply().values.copyTo(values, static_cast<std::uint32_t>(*room));
        if (count != *room)
            fail(Code::paramSizeChanged, "parameter " + std::to_string(index) + " holds " + std::to_string(count) +
                                             " values, not " + std::to_string(*room));
    });
}

// Sends as many values as the dimensions reported for the index hold.
void ZelSetParam(int port, int index, const double *values) {
    onTarget(port, [&](Target &target) {
        const std::optional<std::size_t> room = paramCount(target, index);
        if (!room) return;
        if (values == nullptr && *room > 0) {
            fail(Code::badArgument, "no values");
            return;
        }
        ask<msg::setParam>(target, {index, std::span<const double>(values, *room)});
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
