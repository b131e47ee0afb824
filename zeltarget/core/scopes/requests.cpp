#include "zeltarget/core/scopes/requests.h"

#include <algorithm>
#include <cstring>

#include "proto/scope_record.h"
#include "zeltarget/core/handlers.h"

namespace zeltarget {

namespace msg = zelwire::msg;
using State = Service::State;
using scopes::Scopes;

namespace {
// Samples 0, step, ... (count of them) from `from` into a reply's array.
void copyColumn(std::uint8_t *into, const double *from, std::size_t count, std::size_t step) {
    if (step == 1) {
        if (count > 0) std::memcpy(into, from, count * sizeof(double));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) std::memcpy(into + i * sizeof(double), from + i * step, sizeof(double));
}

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

Status handle(State &s, const msg::scopeShape::Request &r, Answer<msg::scopeShape> &answer, std::string &detail) {
    std::vector<std::int32_t> signals;
    std::int32_t samples = 0;
    const Status st = s.scopes.shape(r.scope, signals, samples, detail);
    if (st == Status::ok) answer({s.scopes.definitions(), signals, samples});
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
    copyColumn(at, window.values + window.first, n, window.step);
    out.endArray(n);
    return st;
}

// The window of every signal of the acquisition the host views, as many
// whole columns from `column` on as the frame bound holds. The acquisition
// was taken out of the loop's buffer when the host's view reached it and no
// thread changes it after (the loop fills its buffers only), so the reply
// reads settled samples. A window of every sample (step 1) is not copied:
// the reply gathers the columns' own bytes and holds the acquisition until
// the link has written it and serves its next request, however the host's
// view or the scope changes meanwhile (another link's requests, a reboot).
// A request that names the definitions its host's shape came from is refused
// once they changed: the host's matrix would have the wrong signals or rows.
Status handle(State &s, const msg::scopeWindow::Request &r, Answer<msg::scopeWindow> &answer, std::string &detail) {
    if (r.definitions != 0 && r.definitions != s.scopes.definitions())
        return refuse(detail, Status::scopeChanged, "the scopes changed since scope " + std::to_string(r.scope) + " was read");
    Scopes::Columns window;
    const Status st = s.scopes.columns(r.scope, r.first, r.count, r.step, window, detail);
    if (st != Status::ok) return st;
    const Acquisition &a = *window.acquisition;
    const std::size_t width = a.signals.size();
    if (r.column < 0 || std::size_t(r.column) >= width)
        return refuse(detail, Status::indexRange, "column " + std::to_string(r.column) + " of " + std::to_string(width));
    const std::size_t fit = window.count == 0 ? width : zelwire::kWindowDoublesPerReply / window.count;
    const std::size_t columns = std::min(width - std::size_t(r.column), fit);
    static_assert(zelwire::fields::scopeWindowReply.size() == 3 &&
                  zelwire::fields::scopeWindowReply[2].type == zelwire::field::f64s::doc);
    Writer &out = answer.inPlace();
    out.u32(window.view).i32s(a.signals);
    const auto n = static_cast<std::uint32_t>(columns * window.count);
    if (window.step == 1) {
        out.u32(n);
        for (std::size_t c = 0; c < columns; ++c) {
            const double *from = a.data.data() + (std::size_t(r.column) + c) * a.samples + window.first;
            out.gather({reinterpret_cast<const std::uint8_t *>(from), window.count * sizeof(double)}, window.acquisition);
        }
        return st;
    }
    std::uint8_t *at = out.beginArray(n, sizeof(double));
    for (std::size_t c = 0; c < columns; ++c) {
        const double *from = a.data.data() + (std::size_t(r.column) + c) * a.samples + window.first;
        copyColumn(at + c * window.count * sizeof(double), from, window.count, window.step);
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
