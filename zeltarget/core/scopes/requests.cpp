#include "zeltarget/core/scopes/requests.h"

#include <cstring>

#include "proto/scope_record.h"

namespace zeltarget {
namespace {

using zelwire::Msg;
using State = Service::State;

// Every handler reads its whole payload before it acts.
Status scopeAdd(State &s, Reader &in, Writer &, std::string &detail) {
    const std::int32_t type = in.i32(), scope = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    return s.scopes.add(type, scope, detail);
}

// The requests that name one scope and carry nothing else.
template <Status (scopes::Scopes::*act)(std::int32_t, std::string &)>
Status onScope(State &s, Reader &in, Writer &, std::string &detail) {
    const std::int32_t scope = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    s.settled();
    return (s.scopes.*act)(scope, detail);
}

template <Status (scopes::Scopes::*act)(std::int32_t, std::int32_t, std::string &)>
Status onSignal(State &s, Reader &in, Writer &, std::string &detail) {
    const std::int32_t scope = in.i32(), signal = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    return (s.scopes.*act)(scope, signal, detail);
}

Status scopeList(State &s, Reader &in, Writer &out, std::string &) {
    if (!in.atEnd()) return Status::badRequest;
    out.i32s(s.scopes.list());
    return Status::ok;
}

Status scopeSignals(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t scope = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    std::vector<std::int32_t> signals;
    const Status st = s.scopes.signals(scope, signals, detail);
    if (st == Status::ok) out.i32s(signals);
    return st;
}

Status scopeData(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t scope = in.i32(), signal = in.i32(), first = in.i32(), count = in.i32(), step = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    scopes::Scopes::Window window;
    const Status st = s.scopes.data(scope, signal, first, count, step, window, detail);
    if (st != Status::ok) return st;
    // Straight from the acquisition into the reply: up to 4 MiB a request.
    const auto n = static_cast<std::uint32_t>(window.count);
    std::uint8_t *at = out.beginArray(n, sizeof(double));
    const double *from = window.values + window.first;
    if (window.step == 1) {
        if (n > 0) std::memcpy(at, from, std::size_t{n} * sizeof(double));
    } else {
        for (std::uint32_t i = 0; i < n; ++i) std::memcpy(at + std::size_t{i} * sizeof(double), from + i * window.step, sizeof(double));
    }
    out.endArray(n);
    return st;
}

Status scopeGetRecord(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t scope = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    s.settled();
    ScopeRecord record{};
    const Status st = s.scopes.record(scope, record, detail);
    if (st == Status::ok) out.bytes(zelwire::encodeScopeRecord(record));
    return st;
}

Status scopeSetRecord(State &s, Reader &in, Writer &, std::string &detail) {
    const std::vector<std::uint8_t> bytes = in.bytes();
    if (!in.atEnd()) return Status::badRequest;
    ScopeRecord record{};
    if (!zelwire::decodeScopeRecord(bytes, record))
        return Status::badRequest;
    return s.scopes.setRecord(record, detail);
}

struct Route {
    Msg type;
    ScopeHandler handler;
};
const Route kRoutes[] = {
    {Msg::scopeAdd, scopeAdd},
    {Msg::scopeRemove, onScope<&scopes::Scopes::remove>},
    {Msg::scopeList, scopeList},
    {Msg::scopeAddSignal, onSignal<&scopes::Scopes::addSignal>},
    {Msg::scopeRemoveSignal, onSignal<&scopes::Scopes::removeSignal>},
    {Msg::scopeSignals, scopeSignals},
    {Msg::scopeStart, onScope<&scopes::Scopes::start>},
    {Msg::scopeStop, onScope<&scopes::Scopes::stop>},
    {Msg::scopeTrigger, onScope<&scopes::Scopes::trigger>},
    {Msg::scopeData, scopeData},
    {Msg::scopeGetRecord, scopeGetRecord},
    {Msg::scopeSetRecord, scopeSetRecord},
};

}  // namespace

ScopeHandler scopeHandler(Msg type) {
    for (const Route &r : kRoutes)
        if (r.type == type) return r.handler;
    return nullptr;
}

Status getScopeValue(State &s, std::uint16_t id, std::int32_t scope, std::vector<double> &out, std::string &detail) {
    s.settled();
    return s.scopes.get(zelwire::Prop(id), scope, out, detail);
}

Status setScopeValue(State &s, std::uint16_t id, std::int32_t scope, const std::vector<double> &values,
                     std::string &detail) {
    s.settled();
    return s.scopes.set(zelwire::Prop(id), scope, values, detail);
}

}  // namespace zeltarget
