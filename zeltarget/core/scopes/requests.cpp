#include "zeltarget/core/scopes/requests.h"

#include <cstring>

#include "proto/scope_record.h"
#include "zeltarget/core/handlers.h"

namespace zeltarget {

namespace msg = zelwire::msg;
using State = Service::State;
using scopes::Scopes;

namespace {
// The requests that name one scope and carry nothing else.
Status onScope(State &s, std::int32_t scope, Status (Scopes::*act)(std::int32_t, std::string &), std::string &detail) {
    s.settled();
    return (s.scopes.*act)(scope, detail);
}
}  // namespace

Status handle(State &s, const msg::scopeAdd::Request &r, Answer<msg::scopeAdd> &, std::string &detail) {
    return s.scopes.add(r.type, r.scope, detail);
}
Status handle(State &s, const msg::scopeRemove::Request &r, Answer<msg::scopeRemove> &, std::string &detail) {
    return onScope(s, r.scope, &Scopes::remove, detail);
}
Status handle(State &s, const msg::scopeStart::Request &r, Answer<msg::scopeStart> &, std::string &detail) {
    return onScope(s, r.scope, &Scopes::start, detail);
}
Status handle(State &s, const msg::scopeStop::Request &r, Answer<msg::scopeStop> &, std::string &detail) {
    return onScope(s, r.scope, &Scopes::stop, detail);
}
Status handle(State &s, const msg::scopeTrigger::Request &r, Answer<msg::scopeTrigger> &, std::string &detail) {
    return onScope(s, r.scope, &Scopes::trigger, detail);
}
Status handle(State &s, const msg::scopeAddSignal::Request &r, Answer<msg::scopeAddSignal> &, std::string &detail) {
    return s.scopes.addSignal(r.scope, r.signal, detail);
}
Status handle(State &s, const msg::scopeRemoveSignal::Request &r, Answer<msg::scopeRemoveSignal> &,
              std::string &detail) {
    return s.scopes.removeSignal(r.scope, r.signal, detail);
}

Status handle(State &s, const msg::scopeList::Request &, Answer<msg::scopeList> &answer, std::string &) {
    answer({s.scopes.list()});
    return Status::ok;
}

Status handle(State &s, const msg::scopeSignals::Request &r, Answer<msg::scopeSignals> &answer, std::string &detail) {
    std::vector<std::int32_t> signals;
    const Status st = s.scopes.signals(r.scope, signals, detail);
    if (st == Status::ok) answer({signals});
    return st;
}

Status handle(State &s, const msg::scopeData::Request &r, Answer<msg::scopeData> &answer, std::string &detail) {
    Scopes::Window window;
    const Status st = s.scopes.data(r.scope, r.signal, r.first, r.count, r.step, window, detail);
    if (st != Status::ok) return st;
    // Straight from the acquisition into the reply's one array: up to 4 MiB a request.
    static_assert(zelwire::fields::scopeDataReply.size() == 1 && zelwire::fields::scopeDataReply[0].type == zelwire::field::f64s::doc);
    const auto n = static_cast<std::uint32_t>(window.count);
    Writer &out = answer.inPlace();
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

Status handle(State &s, const msg::scopeGetRecord::Request &r, Answer<msg::scopeGetRecord> &answer,
              std::string &detail) {
    s.settled();
    ScopeRecord record{};
    const Status st = s.scopes.record(r.scope, record, detail);
    if (st == Status::ok) answer({zelwire::encodeScopeRecord(record)});
    return st;
}

Status handle(State &s, const msg::scopeSetRecord::Request &r, Answer<msg::scopeSetRecord> &, std::string &detail) {
    ScopeRecord record{};
    if (!zelwire::decodeScopeRecord(r.record, record)) return Status::badRequest;
    return s.scopes.setRecord(record, detail);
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
