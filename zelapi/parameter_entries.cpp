// Parameters and signals: names, indices, dimensions, values, parameter sets.
#include <limits>
#include <vector>

#include "api/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"

namespace zelapi::entries {
namespace {

using zelwire::Msg;

// The most values one reply carries beside its status and count.
constexpr std::size_t kLargestValueCount = (zelwire::kMaxPayload - 8) / sizeof(double);

bool fitsText(const char *text) { return text != nullptr && std::string_view(text).size() <= zelwire::kMaxText; }

// The index a name request gives; -1 for none (the target's code stays set).
int indexOf(int port, Msg type, const char *path, const char *name) {
    if (!fitsText(name) || (type == Msg::paramIndex && !fitsText(path))) {
        fail(Code::badArgument, "no name");
        return -1;
    }
    return onTarget(port, -1, [&](Target &target) {
        Exchange exchange(target, type);
        if (type == Msg::paramIndex) exchange.out().text(path);
        exchange.out().text(name);
        if (!exchange.run()) return -1;
        const std::int32_t index = exchange.in().i32();
        return exchange.finish() ? index : -1;
    });
}

// Asks the target for a parameter's dimensions and keeps their element count
// as the size of the caller's area for that index; a failure keeps 0.
bool fetchDims(Target &target, std::int32_t index, std::int32_t dims[2]) {
    dims[0] = dims[1] = 0;
    target.paramCounts[index] = 0;
    Exchange exchange(target, Msg::paramDims);
    exchange.out().i32(index);
    if (!exchange.run()) return false;
    const std::int32_t rows = exchange.in().i32();
    const std::int32_t columns = exchange.in().i32();
    if (!exchange.finish()) return false;
    if (rows < 0 || columns < 0 ||
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) > kLargestValueCount)
        return exchange.refuse("parameter " + std::to_string(index) + " of " + std::to_string(rows) + " x " +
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

void setRequest(int port, Msg type, const char *name) {
    if (!fitsText(name)) {
        fail(Code::badArgument, "no name");
        return;
    }
    onTarget(port, [&](Target &target) {
        Exchange exchange(target, type);
        exchange.out().text(name);
        if (exchange.run()) exchange.finish();
    });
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
        Exchange exchange(target, Msg::paramName);
        exchange.out().i32(index);
        if (!exchange.run()) return;
        const std::string blockPath = exchange.in().text();
        const std::string paramName = exchange.in().text();
        if (!exchange.finish()) return;
        copyText(blockPath, path, zelbuf::kName);
        copyText(paramName, name, zelbuf::kName);
    });
}

const char *ZelGetSignalName(int port, int signal, char *buffer) {
    if (buffer == nullptr) {
        fail(Code::badArgument, "no room for the name");
        return nullptr;
    }
    buffer[0] = '\0';
    onTarget(port, [&](Target &target) {
        Exchange exchange(target, Msg::signalName);
        exchange.out().i32(signal);
        if (!exchange.run()) return;
        const std::string name = exchange.in().text();
        if (exchange.finish()) copyText(name, buffer, zelbuf::kName);
    });
    return buffer;
}

int ZelGetParamIdx(int port, const char *path, const char *name) {
    return indexOf(port, Msg::paramIndex, path, name);
}

int ZelGetSignalIdx(int port, const char *name) { return indexOf(port, Msg::signalIndex, nullptr, name); }

int ZelGetSignalWidth(int port, int signal) {
    return onTarget(port, 0, [signal](Target &target) {
        Exchange exchange(target, Msg::signalWidth);
        exchange.out().i32(signal);
        if (!exchange.run()) return 0;
        const std::int32_t width = exchange.in().i32();
        return exchange.finish() ? width : 0;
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
        Exchange exchange(target, Msg::getParam);
        exchange.out().i32(index);
        if (!exchange.run()) return;
        const std::uint32_t count = exchange.in().f64sInto(values, static_cast<std::uint32_t>(*room));
        if (!exchange.finish()) return;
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
        Exchange exchange(target, Msg::setParam);
        exchange.out().i32(index).f64s({values, *room});
        if (exchange.run()) exchange.finish();
    });
}

void ZelSaveParamSet(int port, const char *name) { setRequest(port, Msg::saveParamSet, name); }
void ZelLoadParamSet(int port, const char *name) { setRequest(port, Msg::loadParamSet, name); }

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
        Exchange exchange(target, Msg::getSignals);
        exchange.out().i32s({signals, static_cast<std::size_t>(count)});
        if (!exchange.run()) return;
        const std::uint32_t got = exchange.in().f64sInto(values, static_cast<std::uint32_t>(count));
        if (exchange.finish() && got != static_cast<std::uint32_t>(count))
            exchange.refuse(std::to_string(got) + " values for " + std::to_string(count) + " signals");
    });
}

double ZelGetSignal(int port, int signal) {
    double value = 0.0;
    ZelGetSignals(port, 1, &signal, &value);
    return value;
}

}  // namespace zelapi::entries
