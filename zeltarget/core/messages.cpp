// The target's text messages and string packets: the fixed messages the
// gateway sends, with the replies it reads, and the bulk parameter update.
// docs/protocol.md lists every form and reply.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "api/zelapi_buffers.h"
#include "zeltarget/core/target_state.h"

namespace zeltarget {
namespace {

using State = Service::State;

// Every reply, with the NUL the library adds, fits the smallest reply area
// of the gateway.
constexpr std::size_t kLongestReply = zelbuf::kMessageReply - 1;
constexpr std::string_view kAccepted = "ok";
constexpr std::int32_t kMaxChunk = 1024;

std::string number(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// A decimal as "%d" writes it, an optional '-' and 1 to 10 digits, read
// from `at` on; `at` is left after it.
bool readInteger(const char *&at, const char *end, std::int32_t &v) {
    const bool negative = at != end && *at == '-';
    if (negative) ++at;
    const char *const digits = at;
    std::int64_t n = 0;
    while (at != end && *at >= '0' && *at <= '9' && at - digits <= 10) n = n * 10 + (*at++ - '0');
    if (at == digits || at - digits > 10) return false;
    if (negative) n = -n;
    if (n < INT32_MIN || n > INT32_MAX) return false;
    v = std::int32_t(n);
    return true;
}

bool integer(std::string_view s, std::int32_t &v) {
    const char *at = s.data();
    const char *const end = at + s.size();
    return readInteger(at, end, v) && at == end;
}

// The comma-separated decimals of `list`, each as integer() takes it, added
// to `out`.
bool integers(std::string_view list, std::vector<std::int32_t> &out) {
    const char *at = list.data();
    const char *const end = at + list.size();
    for (;;) {
        std::int32_t v = 0;
        if (!readInteger(at, end, v)) return false;
        out.push_back(v);
        if (at == end) return true;
        if (*at++ != ',') return false;
    }
}

using Handler = Status (*)(State &, std::string_view fields, std::string &reply, std::string &detail);

Status rejected(std::string &reply) {
    reply = kRejected;
    return Status::ok;
}

Status sessionTime(State &s, std::string_view, std::string &reply, std::string &) {
    reply = number(s.sessionTime());
    return Status::ok;
}

Status simulationMode(State &s, std::string_view, std::string &reply, std::string &) {
    reply.assign(1, s.options.simulation ? '1' : '0');
    return Status::ok;
}

// Without a time of its own, the stop time goes back to the model's.
Status resetStopTime(State &s, std::string_view, std::string &reply, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    s.engine->setStopTime(s.app->stopTime);
    reply = number(s.app->stopTime);
    return Status::ok;
}

Status checksum(State &s, std::string_view, std::string &reply, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    reply = std::to_string(s.app->checksum) + "," + std::to_string(s.app->params.size()) + "," +
            std::to_string(s.app->signals.size());
    return Status::ok;
}

Status logStatus(State &s, std::string_view, std::string &reply, std::string &) {
    if (!s.engine) {
        reply = "0,0,0,0";
        return Status::ok;
    }
    const LogRing &log = s.engine->log();
    reply = std::to_string(log.held()) + "," + std::to_string(log.capacity()) + "," + std::to_string(log.wraps()) +
            "," + std::to_string(s.engine->logMode());
    return Status::ok;
}

// How late the steps of the last run began: "steps,mean,p50,p99,p999,max,skipped,caughtUp",
// microseconds, the deadlines skipped after late steps and the steps begun
// without a wake-up; zeros in simulation mode and before a run.
Status lateness(State &s, std::string_view, std::string &reply, std::string &) {
    const Lateness::Summary l = s.engine ? s.engine->lateness().summary() : Lateness::Summary{};
    char text[kLongestReply + 1];
    std::snprintf(text, sizeof text, "%llu,%.1f,%.0f,%.0f,%.0f,%.1f,%llu,%llu",
                  static_cast<unsigned long long>(l.steps), l.mean, l.p50, l.p99, l.p999, l.max,
                  static_cast<unsigned long long>(l.skipped), static_cast<unsigned long long>(l.caughtUp));
    reply = text;
    return Status::ok;
}

// The name of output i, as the model names its output blocks; a name longer
// than a reply is refused like an index out of range.
Status outputName(State &s, std::string_view fields, std::string &reply, std::string &detail) {
    std::int32_t i = 0;
    if (!integer(fields, i)) return rejected(reply);
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (i < 0 || std::size_t(i) >= s.app->outputNames.size() || s.app->outputNames[std::size_t(i)].size() > kLongestReply)
        return rejected(reply);
    reply = s.app->outputNames[std::size_t(i)];
    return Status::ok;
}

// What scope n could not keep, "lost,completed,lostbefore": the samples its
// run lost, the acquisitions it completed, and the samples lost before the
// acquisition the host reads ended. Each count is capped at 17 digits, far
// past any run, so that the three always fit a reply.
Status scopeCounts(State &s, std::string_view fields, std::string &reply, std::string &detail) {
    std::int32_t n = 0;
    if (!integer(fields, n)) return rejected(reply);
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    scopes::Scopes::Counts c;
    std::string why;
    if (s.scopes.counts(n, c, why) != Status::ok) return rejected(reply);
    constexpr std::uint64_t kMostCounted = 99'999'999'999'999'999ULL;
    const auto count = [&](std::uint64_t v) { return std::to_string(std::min(v, kMostCounted)); };
    reply = count(c.lost) + "," + count(c.completed) + "," + count(c.lostBeforeView);
    return Status::ok;
}

Status targetScopes(State &s, std::string_view, std::string &reply, std::string &) {
    reply = std::to_string(s.display.scopeCount());
    return Status::ok;
}

// The display's update interval in milliseconds; 0 holds the picture.
Status displayUpdate(State &s, std::string_view fields, std::string &reply, std::string &) {
    std::int32_t v = 0;
    if (!integer(fields, v) || !s.display.setInterval(v)) return rejected(reply);
    reply = kAccepted;
    return Status::ok;
}

// The display's picture as a PNG file of a fixed name at the top of the
// target's file system, where a host fetches it with the file commands; it
// replaces the file whole, so a reader sees the old picture or the new one.
Status displayPicture(State &s, std::string_view, std::string &reply, std::string &detail) {
    const std::vector<std::uint8_t> png = s.display.picture();
    if (png.empty()) return rejected(reply);  // nothing draws the display on this target
    if (s.files.replace(kDisplayPictureFile, png, detail) != fs::FsError::none) return Status::storageFailed;
    reply = kDisplayPictureFile;
    return Status::ok;
}

// ---- the bulk parameter update ---------------------------------------------
//
// "1000,N;" opens an update of N integers, "1002,k,DDDD,v1,...,vk;" brings the
// next k of them, "1001;" ends it. The N integers are records of a parameter
// index, its number of values (all of them), then those values; at the end
// every record is applied at once, between two steps, or none is.

Status bulkStart(State &s, std::string_view fields, std::string &reply, std::string &detail) {
    std::int32_t n = 0;
    if (!integer(fields, n)) return rejected(reply);
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    s.bulk = State::Bulk{};
    // The largest update that makes sense: every parameter once.
    const std::size_t most = 2 * s.app->params.size() + s.app->paramValues.size();
    if (n < 0 || std::size_t(n) > most) return rejected(reply);
    s.bulk.open = true;
    s.bulk.expected = n;
    s.bulk.values.reserve(std::size_t(n));
    reply = kAccepted;
    return Status::ok;
}

Status bulkChunk(State &s, std::string_view fields, std::string &reply, std::string &) {
    const std::size_t comma = fields.find(',');
    std::int32_t k = 0;
    if (!s.bulk.open || comma == std::string_view::npos || !integer(fields.substr(0, comma), k) || k < 1 ||
        k > kMaxChunk)
        return rejected(reply);
    // Exactly four digits give the length of the value list that follows.
    const std::string_view rest = fields.substr(comma + 1);
    if (rest.size() < 5 || rest[4] != ',') return rejected(reply);
    std::int32_t length = 0;
    for (char c : rest.substr(0, 4)) {
        if (c < '0' || c > '9') return rejected(reply);
        length = length * 10 + (c - '0');
    }
    const std::string_view list = rest.substr(5);
    if (std::size_t(length) != list.size()) return rejected(reply);
    if (std::int64_t(s.bulk.values.size()) + k > s.bulk.expected) return rejected(reply);
    // Read straight into the update; a chunk refused leaves it as it was.
    const std::size_t before = s.bulk.values.size();
    if (!integers(list, s.bulk.values) || s.bulk.values.size() - before != std::size_t(k)) {
        s.bulk.values.resize(before);
        return rejected(reply);
    }
    reply = std::to_string(s.bulk.values.size());
    return Status::ok;
}

Status bulkEnd(State &s, std::string_view, std::string &reply, std::string &detail) {
    State::Bulk bulk = std::move(s.bulk);
    s.bulk = State::Bulk{};
    if (!bulk.open || !s.app || bulk.values.size() != std::size_t(bulk.expected)) return rejected(reply);
    std::vector<std::vector<double>> values;
    std::vector<std::uint32_t> indices;
    for (std::size_t at = 0; at < bulk.values.size();) {
        if (bulk.values.size() - at < 2) return rejected(reply);
        const std::int32_t index = bulk.values[at], count = bulk.values[at + 1];
        at += 2;
        if (index < 0 || std::size_t(index) >= s.app->params.size() ||
            std::size_t(count) != s.app->params[std::size_t(index)].slot.dims.size() || count < 0 ||
            bulk.values.size() - at < std::size_t(count))
            return rejected(reply);
        indices.push_back(std::uint32_t(index));
        values.emplace_back(bulk.values.begin() + std::ptrdiff_t(at),
                            bulk.values.begin() + std::ptrdiff_t(at) + count);
        at += std::size_t(count);
    }
    std::vector<ParamChange> changes;
    for (std::size_t i = 0; i < indices.size(); ++i) changes.push_back({indices[i], values[i]});
    s.settled();
    if (!s.engine->setParams(changes, detail)) return rejected(reply);
    reply = std::to_string(changes.size());
    return Status::ok;
}

struct Message {
    std::string_view code;
    bool fields;  // takes comma-separated fields after the code
    Handler handler;
};
const Message kMessages[] = {
    {"075", false, sessionTime},  {"1010", false, simulationMode}, {"018", false, resetStopTime},
    {"100", false, checksum},     {"1060", false, logStatus},      {"1030", false, targetScopes},
    {"1040", true, displayUpdate}, {"1050", false, displayPicture}, {"1000", true, bulkStart},
    {"1002", true, bulkChunk},     {"1001", false, bulkEnd},        {"1070", false, lateness},
    {"1080", true, outputName},    {"1090", true, scopeCounts},
};

// ---- string packets --------------------------------------------------------
//
// A packet: u32 code, u32 length L, L bytes. Replies have the same form and
// are at most kMessageReply bytes in all.

constexpr std::uint32_t kRefusedPacket = 0, kEchoPacket = 1, kStatusPacket = 2;
using zelwire::kPacketHeader;
constexpr std::size_t kLongestPacketReply = std::size_t(zelbuf::kMessageReply);

void putU32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
std::uint32_t getU32(const std::uint8_t *at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}
void makePacket(std::vector<std::uint8_t> &out, std::uint32_t code, std::span<const std::uint8_t> payload) {
    out.clear();
    putU32(out, code);
    putU32(out, std::uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}
void refusePacket(std::vector<std::uint8_t> &out, std::string_view why) {
    makePacket(out, kRefusedPacket, {reinterpret_cast<const std::uint8_t *>(why.data()), why.size()});
}

}  // namespace

Status Service::State::message(const std::string &text, std::string &reply, std::string &detail) {
    if (echo) say("message " + text);
    if (text.empty() || text.back() != ';') return rejected(reply);
    const std::string_view body = std::string_view(text).substr(0, text.size() - 1);
    const std::size_t comma = body.find(',');
    const std::string_view code = body.substr(0, comma);
    for (const Message &m : kMessages) {
        if (m.code != code) continue;
        if (m.fields != (comma != std::string_view::npos)) return rejected(reply);
        const Status st = m.handler(*this, comma == std::string_view::npos ? "" : body.substr(comma + 1), reply,
                                    detail);
        if (reply.size() > kLongestReply) reply.resize(kLongestReply);
        return st;
    }
    return rejected(reply);
}

Status Service::State::packet(const std::vector<std::uint8_t> &in, std::vector<std::uint8_t> &reply) {
    if (in.size() < kPacketHeader || getU32(in.data() + 4) != in.size() - kPacketHeader) {
        refusePacket(reply, "length field does not match");
        return Status::ok;
    }
    const std::span<const std::uint8_t> payload(in.data() + kPacketHeader, in.size() - kPacketHeader);
    switch (getU32(in.data())) {
    case kEchoPacket:
        if (in.size() > kLongestPacketReply)
            refusePacket(reply, "echo takes at most 48 bytes");
        else
            makePacket(reply, kEchoPacket, payload);
        return Status::ok;
    case kStatusPacket: {
        const bool on = engine && settled()->running();
        const double values[] = {engine ? engine->latest().time : 0.0, on ? 1.0 : 0.0,
                                 engine && engine->overloaded() ? 1.0 : 0.0, sessionTime()};
        std::uint8_t bytes[sizeof values];
        std::memcpy(bytes, values, sizeof values);
        makePacket(reply, kStatusPacket, bytes);
        return Status::ok;
    }
    default: refusePacket(reply, "unknown packet code"); return Status::ok;
    }
}

}  // namespace zeltarget
