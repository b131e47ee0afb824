// Scopes: their definitions and signals, runs, data, records and properties.
// Scope properties travel as getValue / setValue with the scope number as
// the argument.
#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "proto/scope_record.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/properties.h"

namespace zelapi::entries {
namespace {

namespace msg = zelwire::msg;
using zelwire::Prop;

// A request whose reply has no fields.
template <class K>
void fieldsRequest(int port, const typename K::Request &request) {
    onTarget(port, [&](Target &target) { ask<K>(target, request); });
}

// A list of at most `capacity` numbers into `list`, ended by -1; a failure
// leaves the empty list, and a longer answer is a protocol error.
template <class K, class Items>
void listRequest(int port, const typename K::Request &request, Items K::Reply::*items, std::int32_t *list,
                 std::size_t capacity) {
    if (list == nullptr) {
        fail(Code::badArgument, "no room for the list");
        return;
    }
    list[0] = -1;
    onTarget(port, [&](Target &target) {
        Call<K> call(target);
        if (!call.run(request)) return;
        const Items &got = call.reply().*items;
        if (got.size() > capacity) {
            call.refuse("a list of " + std::to_string(got.size()) + " numbers");
            return;
        }
        got.copyTo(list, static_cast<std::uint32_t>(capacity));
        list[got.size()] = -1;
    });
}

// The scope's shape the library keeps, asked of the target when it keeps
// none; null with the last error set.
const Target::ScopeShape *scopeShape(Target &target, std::int32_t scope) {
    if (const auto kept = target.scopeShapes.find(scope); kept != target.scopeShapes.end()) return &kept->second;
    Call<msg::scopeShape> call(target);
    if (!call.run({scope})) return nullptr;
    const msg::scopeShape::Reply &r = call.reply();
    if (r.signals.size() > std::uint32_t(zelwire::kScopeSignals)) {
        call.refuse("a list of " + std::to_string(r.signals.size()) + " numbers");
        return nullptr;
    }
    if (r.samples < 0) {
        call.refuse("a scope of " + std::to_string(r.samples) + " samples");
        return nullptr;
    }
    return &(target.scopeShapes[scope] = {r.definitions, r.signals.vector(), r.samples});
}

// The definitions a window request names: those of the shape kept of its
// scope, which the caller's matrix was made from (0: none kept). A target
// whose definitions moved on refuses it, and every kept shape goes.
std::uint32_t shapeDefinitions(const Target &target, std::int32_t scope) {
    const auto kept = target.scopeShapes.find(scope);
    return kept == target.scopeShapes.end() ? 0 : kept->second.definitions;
}
void forgetStaleShapes(Target &target) {
    if (lastError() == static_cast<int>(Code::scopeChanged)) target.scopeShapes.clear();
}

ScopeRecord emptyRecord() {
    ScopeRecord record{};
    std::fill(std::begin(record.signals), std::end(record.signals), -1);
    return record;
}

// Fetches the window of every signal of the scope's acquisition into
// target.scopeWindow: parts of at most a reply's samples, each in replies of
// as many whole signals as fit. Every reply must name the acquisition and
// the signals of the first. False with the last error set.
bool fetchWindow(Target &target, std::int32_t scope, std::int32_t first, std::int32_t count, std::int32_t step) {
    Target::ScopeWindow &w = target.scopeWindow;
    w.held = false;
    w.pieces.clear();
    std::size_t frames = 0;
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t part = std::min(count - done, static_cast<std::int32_t>(zelwire::kWindowDoublesPerReply));
        const std::int64_t from = std::int64_t(first) + std::int64_t(done) * step;
        if (from > INT_MAX || from < INT_MIN) {
            fail(Code::badArgument, "scope data window past sample " + std::to_string(INT_MAX));
            return false;
        }
        for (std::size_t column = 0; column == 0 || column < w.signals.size();) {
            if (frames == w.frames.size()) w.frames.emplace_back(false);
            Call<msg::scopeWindow> call(target, std::move(w.frames[frames]));
            const bool ok = call.run({shapeDefinitions(target, scope), scope, static_cast<std::int32_t>(from), part, step,
                                      static_cast<std::int32_t>(column)});
            w.frames[frames++] = call.takeReplies();
            if (!ok) {
                forgetStaleShapes(target);
                return false;
            }
            const msg::scopeWindow::Reply &r = call.reply();
            if (done == 0 && column == 0) {
                if (r.signals.empty() || r.signals.size() > std::uint32_t(zelwire::kScopeSignals))
                    return call.refuse("a window of " + std::to_string(r.signals.size()) + " signals");
                w.acquisition = r.acquisition;
                w.signals = r.signals.vector();
            } else if (r.acquisition != w.acquisition || r.signals.vector() != w.signals) {
                return call.refuse("a window of another acquisition");
            }
            const std::size_t columns = r.samples.size() / std::uint32_t(part);
            if (columns == 0 || columns * std::uint32_t(part) != r.samples.size() || column + columns > w.signals.size())
                return call.refuse("a window of " + std::to_string(r.samples.size()) + " values");
            for (std::size_t c = 0; c < columns; ++c)
                w.pieces.push_back({column + c, done, part, r.samples.bytes().data() + c * std::size_t(part) * sizeof(double)});
            column += columns;
        }
        done += part;
    }
    w.held = true;
    w.scope = scope;
    w.first = first;
    w.count = count;
    w.step = step;
    return true;
}

// The window of one signal from a fetch that holds it: its pieces into `out`.
void serveWindow(const Target::ScopeWindow &w, std::size_t column, double *out) {
    for (const Target::ScopeWindow::Piece &p : w.pieces)
        if (p.column == column) std::memcpy(out + p.at, p.bytes, std::size_t(p.count) * sizeof(double));
}

// A signal the acquisition lacks is asked of the target alone, for its
// refusal. False.
bool refuseMissing(Target &target, std::int32_t scope, std::int32_t signal, std::int32_t first, std::int32_t step) {
    Call<msg::scopeData> call(target);
    if (call.run({scope, signal, first, 1, step})) call.refuse("scope data of a signal the window lacks");
    return false;
}

// The bytes of a scopeWindow reply before its samples, at most: what the
// frame bound leaves beside the most samples a reply carries.
constexpr std::size_t kWindowHead = zelwire::kMaxPayload - std::size_t(zelwire::kWindowDoublesPerReply) * sizeof(double);

// Fetches the window of the signals into `out` (count x signals.size(),
// column by column) over a connection, each reply's samples read straight
// into the columns that want them: the columns of the acquisition no
// signal asks go to a scratch area, and a signal asked twice is copied
// from its first column at the end. Once the first reply's head tells how
// many signals a reply holds, the next requests go ahead of their replies
// (a few at a time), so that the target writes the replies back to back.
// Every reply must name the acquisition and the signals of the first, and
// hold the columns asked. Nothing is held for later calls. False with the
// last error set; a failure with replies still due ends the link, which
// would be out of step.
bool fetchInto(Target &target, std::int32_t scope, std::span<const std::int32_t> signals, std::int32_t first,
               std::int32_t count, std::int32_t step, double *out) {
    constexpr std::size_t kAhead = 4;  // requests sent ahead of their replies
    constexpr auto kPerReply = static_cast<std::int32_t>(zelwire::kWindowDoublesPerReply);
    Target::ScopeWindow &w = target.scopeWindow;
    w.held = false;
    const std::uint32_t definitions = shapeDefinitions(target, scope);
    struct Request {
        std::int32_t done, part;
        std::size_t column;
        std::unique_ptr<ReplyInto> reply;
    };
    std::deque<Request> due;
    const auto send = [&](std::int32_t done, std::size_t column) {
        const std::int32_t part = std::min(count - done, kPerReply);
        const std::int64_t from = std::int64_t(first) + std::int64_t(done) * step;
        if (from > INT_MAX || from < INT_MIN) {
            fail(Code::badArgument, "scope data window past sample " + std::to_string(INT_MAX));
            return false;
        }
        auto reply = std::make_unique<ReplyInto>(target, msg::scopeWindow::kind);
        encode(reply->out(), msg::scopeWindow::Request{definitions, scope, static_cast<std::int32_t>(from), part, step,
                                                       static_cast<std::int32_t>(column)});
        if (!reply->send()) return false;
        due.push_back({done, part, column, std::move(reply)});
        return true;
    };
    const auto failed = [&] {
        if (!due.empty()) closeLink(target);
        return false;
    };
    std::uint32_t acquisition = 0;
    std::vector<std::int32_t> columns;  // the acquisition's signals
    std::vector<double> scratch;
    std::vector<asio::mutable_buffer> areas;
    // The requests after the first, in order: (done, column) of each.
    std::int32_t nextDone = 0;
    std::size_t nextColumn = 0;
    bool planned = false;
    const auto topUp = [&] {
        while (planned && due.size() < kAhead && nextDone < count) {
            if (!send(nextDone, nextColumn)) return false;
            const std::int32_t part = std::min(count - nextDone, kPerReply);
            nextColumn += std::min(columns.size() - nextColumn, std::size_t(kPerReply / part));
            if (nextColumn >= columns.size()) {
                nextColumn = 0;
                nextDone += part;
            }
        }
        return true;
    };
    if (!send(0, 0)) return false;
    while (!due.empty()) {
        Request r = std::move(due.front());
        due.pop_front();
        ReplyInto &reply = *r.reply;
        if (!reply.receive(kWindowHead)) {
            forgetStaleShapes(target);
            return failed();
        }
        zelwire::Reader &in = reply.in();
        const std::uint32_t view = in.u32();
        const zelwire::I32s named = in.array<std::int32_t>();
        const std::uint32_t samples = in.u32();
        if (!in.ok()) return reply.refuse("a malformed reply to request scopeWindow");
        if (!planned) {
            if (named.empty() || named.size() > std::uint32_t(zelwire::kScopeSignals))
                return reply.refuse("a window of " + std::to_string(named.size()) + " signals");
            acquisition = view;
            columns = named.vector();
        } else if (view != acquisition || named.vector() != columns) {
            return reply.refuse("a window of another acquisition");
        }
        const std::size_t fit = std::min(columns.size() - r.column, std::size_t(kPerReply / r.part));
        if (std::size_t(samples) != fit * std::size_t(r.part) || reply.rest() != std::size_t(samples) * sizeof(double))
            return reply.refuse("a window of " + std::to_string(samples) + " values");
        if (!planned) {
            planned = true;
            nextColumn = fit;
            if (nextColumn >= columns.size()) {
                nextColumn = 0;
                nextDone = r.part;
            }
        }
        if (!topUp()) return failed();
        areas.clear();
        for (std::size_t c = r.column; c < r.column + fit; ++c) {
            const auto j = std::size_t(std::find(signals.begin(), signals.end(), columns[c]) - signals.begin());
            double *at = nullptr;
            if (j < signals.size()) {
                at = out + j * std::size_t(count) + std::size_t(r.done);
            } else {
                scratch.resize(std::size_t(r.part));
                at = scratch.data();
            }
            areas.push_back(asio::buffer(at, std::size_t(r.part) * sizeof(double)));
        }
        if (!reply.finish(areas)) return false;
    }
    for (std::size_t j = 0; j < signals.size(); ++j) {
        if (std::find(columns.begin(), columns.end(), signals[j]) == columns.end())
            return refuseMissing(target, scope, signals[j], first, step);
        const auto k = std::size_t(std::find(signals.begin(), signals.end(), signals[j]) - signals.begin());
        if (k != j)
            std::memcpy(out + j * std::size_t(count), out + k * std::size_t(count), std::size_t(count) * sizeof(double));
    }
    return true;
}

}  // namespace

// ---- Definitions and signals ----------------------------------------------------

void ZelAddScope(int port, int type, int scope) { fieldsRequest<msg::scopeAdd>(port, {type, scope}); }
void ZelRemScope(int port, int scope) { fieldsRequest<msg::scopeRemove>(port, {scope}); }
void ZelScAddSignal(int port, int scope, int signal) { fieldsRequest<msg::scopeAddSignal>(port, {scope, signal}); }
void ZelScRemSignal(int port, int scope, int signal) {
    fieldsRequest<msg::scopeRemoveSignal>(port, {scope, signal});
}

void ZelGetScopes(int port, int *list) {
    listRequest<msg::scopeList>(port, {}, &msg::scopeList::Reply::scopes, list, std::size_t(zelwire::kMaxScopes));
}

// From the scope's shape, kept for the calls that follow (its sample count,
// its window) until a request may have changed it.
void ZelScGetSignals(int port, int scope, int *list) {
    if (list == nullptr) {
        fail(Code::badArgument, "no room for the list");
        return;
    }
    list[0] = -1;
    onTarget(port, [&](Target &target) {
        const Target::ScopeShape *shape = scopeShape(target, scope);
        if (shape == nullptr) return;
        std::copy(shape->signals.begin(), shape->signals.end(), list);
        list[shape->signals.size()] = -1;
    });
}

// ---- Runs and data --------------------------------------------------------------

void ZelScStart(int port, int scope) { fieldsRequest<msg::scopeStart>(port, {scope}); }
void ZelScStop(int port, int scope) { fieldsRequest<msg::scopeStop>(port, {scope}); }
void ZelScSoftwareTrigger(int port, int scope) { fieldsRequest<msg::scopeTrigger>(port, {scope}); }

// Samples first, first + step, ... (count of them); exactly count doubles are
// written when it succeeds. The first call for a window fetches it for every
// signal of the scope's acquisition, and the calls for its other signals
// that follow with no other request between are served from that fetch: a
// new acquisition the host's view moved on to (which only a request can do)
// is fetched anew. A failure leaves the caller's area as it was; a signal
// the acquisition lacks is asked of the target alone, for its refusal.
void ZelScGetData(int port, int scope, int signal, int first, int count, int step, double *out) {
    if (count < 0 || (count > 0 && out == nullptr)) {
        fail(Code::badArgument, "scope data count " + std::to_string(count));
        return;
    }
    if (count == 0) return;
    onTarget(port, [&](Target &target) {
        Target::ScopeWindow &w = target.scopeWindow;
        const bool held = w.held && w.scope == scope && w.first == first && w.count == count && w.step == step;
        if (!held && !fetchWindow(target, scope, first, count, step)) return;
        const auto column = std::find(w.signals.begin(), w.signals.end(), signal);
        if (column != w.signals.end()) {
            serveWindow(w, std::size_t(column - w.signals.begin()), out);
            return;
        }
        refuseMissing(target, scope, signal, first, step);
    });
}

// The window of every signal asked, column j of `out` (count values) the
// samples of signals[j], from one acquisition. A window a ZelScGetData fetch
// holds serves it; else, over a connection, the samples are read straight
// into `out`, and over a serial line (whose replies are checked whole) they
// are fetched as ZelScGetData fetches them. A failure may leave part of
// `out` written.
void ZelScGetWindow(int port, int scope, int nsig, const int *signals, int first, int count, int step, double *out) {
    if (count < 0 || nsig < 0 || (count > 0 && nsig > 0 && (out == nullptr || signals == nullptr))) {
        fail(Code::badArgument, "scope data of " + std::to_string(nsig) + " signals, count " + std::to_string(count));
        return;
    }
    if (count == 0 || nsig == 0) return;
    const std::span<const std::int32_t> asked(signals, std::size_t(nsig));
    onTarget(port, [&](Target &target) {
        Target::ScopeWindow &w = target.scopeWindow;
        const bool held = w.held && w.scope == scope && w.first == first && w.count == count && w.step == step;
        if (!held && target.endpoint.kind == Endpoint::Kind::tcp) {
            fetchInto(target, scope, asked, first, count, step, out);
            return;
        }
        if (!held && !fetchWindow(target, scope, first, count, step)) return;
        for (std::size_t j = 0; j < asked.size(); ++j) {
            const auto column = std::find(w.signals.begin(), w.signals.end(), asked[j]);
            if (column == w.signals.end()) {
                refuseMissing(target, scope, asked[j], first, step);
                return;
            }
            serveWindow(w, std::size_t(column - w.signals.begin()), out + j * std::size_t(count));
        }
    });
}

// ---- Records --------------------------------------------------------------------

ScopeRecord ZelGetScope(int port, int scope) {
    return onTarget(port, emptyRecord(), [&](Target &target) {
        Call<msg::scopeGetRecord> call(target);
        if (!call.run({scope})) return emptyRecord();
        const std::span<const std::uint8_t> bytes = call.reply().record;
        ScopeRecord record{};
        if (!zelwire::decodeScopeRecord(bytes, record)) {
            call.refuse("a scope record of " + std::to_string(bytes.size()) + " bytes");
            return emptyRecord();
        }
        return record;
    });
}

void ZelSetScope(int port, ScopeRecord record) {
    onTarget(port, [&](Target &target) {
        ask<msg::scopeSetRecord>(target, {zelwire::encodeScopeRecord(record)});
    });
}

// ---- Properties -----------------------------------------------------------------

// Entry, property.
#define ZELAPI_SCOPE_INT_GETTERS(X)                       \
    X(ZelScGetType, scopeType)                            \
    X(ZelScGetState, scopeState)                          \
    X(ZelIsScFinished, scopeFinished)                     \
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

// From the shape kept of the scope, else asked as any other setting.
int ZelScGetNumSamples(int port, int scope) {
    {
        const auto lock = lockRegistry();
        if (const Target *target = findTarget(port)) {
            if (const auto kept = target->scopeShapes.find(scope); kept != target->scopeShapes.end())
                return kept->second.samples;
        }
    }
    return getWhole<int>(port, Prop::scopeSamples, scope);
}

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
