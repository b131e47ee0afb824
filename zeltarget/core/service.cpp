// The services of the target: one handler per request, found from one table.
// Every handler reads its whole payload before it acts, and refuses one with
// bytes left over.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iterator>

#include "zeltarget/core/fs/file_requests.h"
#include "zeltarget/core/limits.h"
#include "zeltarget/core/param_sets.h"
#include "zeltarget/core/scopes/requests.h"
#include "zeltarget/core/storage.h"
#include "zeltarget/core/target_state.h"

namespace zeltarget {
namespace {

using zelwire::Msg;
using zelwire::Prop;
using State = Service::State;

constexpr std::string_view kVersion = "zeltarget 1.0";

Status refuse(std::string &detail, Status status, std::string text) {
    detail = std::move(text);
    return status;
}
Status needApp(State &s, std::string &detail) {
    if (!s.app) return refuse(detail, Status::noApplication, "no application loaded");
    s.settled();
    return Status::ok;
}
Status paramAt(State &s, std::int32_t index, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (index < 0 || std::size_t(index) >= s.app->params.size())
        return refuse(detail, Status::indexRange, "no parameter " + std::to_string(index));
    return Status::ok;
}
Status signalAt(State &s, std::int32_t index, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (index < 0 || std::size_t(index) >= s.app->signals.size())
        return refuse(detail, Status::indexRange, "no signal " + std::to_string(index));
    return Status::ok;
}
std::string storedPath(const State &s, std::string_view folder, std::string_view name, std::string_view ext) {
    return (s.options.root / folder / (std::string(name) + std::string(ext))).string();
}

// ---- link ------------------------------------------------------------------

Status ping(State &, Reader &in, Writer &, std::string &) { return in.atEnd() ? Status::ok : Status::badRequest; }

// The link layer calls Service::reboot once this reply is on its way.
Status rebootRequest(State &, Reader &in, Writer &, std::string &) {
    return in.atEnd() ? Status::ok : Status::badRequest;
}

Status version(State &s, Reader &in, Writer &out, std::string &) {
    if (!in.atEnd()) return Status::badRequest;
    out.text(s.identification());
    return Status::ok;
}

// ---- application -----------------------------------------------------------

Status load(State &s, const std::string &name, std::span<const std::uint8_t> file, std::string &detail) {
    auto app = std::make_unique<Application>();
    if (!parseModel(name, file, *app, detail)) return Status::appFileInvalid;
    s.install(std::move(app));
    return Status::ok;
}

Status loadApp(State &s, Reader &in, Writer &, std::string &detail) {
    const std::string name = in.text();
    const std::vector<std::uint8_t> file = in.bytes();
    if (!in.atEnd()) return Status::badRequest;
    if (!plainName(name)) return refuse(detail, Status::badValue, "bad application name");
    return load(s, name, file, detail);
}

Status loadStoredApp(State &s, Reader &in, Writer &, std::string &detail) {
    const std::string name = in.text();
    if (!in.atEnd()) return Status::badRequest;
    if (!plainName(name)) return refuse(detail, Status::badValue, "bad application name");
    std::vector<std::uint8_t> file;
    switch (readFile(storedPath(s, "apps", name, kAppExtension), zelwire::kMaxPayload, file)) {
    case FileRead::ok: return load(s, name, file, detail);
    case FileRead::missing:
        return refuse(detail, Status::appFileNotFound, "no apps/" + name + std::string(kAppExtension));
    case FileRead::failed: break;
    }
    return refuse(detail, Status::storageFailed, "cannot read apps/" + name + std::string(kAppExtension));
}

Status unloadApp(State &s, Reader &in, Writer &, std::string &) {
    if (!in.atEnd()) return Status::badRequest;
    s.unload();
    return Status::ok;
}

Status startApp(State &s, Reader &in, Writer &, std::string &detail) {
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (!s.engine->running()) {
        s.scopes.beforeStart();
        s.engine->start();
        s.showApplication();
        s.say("started " + s.app->name);
    }
    return Status::ok;
}

Status stopApp(State &s, Reader &in, Writer &, std::string &) {
    if (!in.atEnd()) return Status::badRequest;
    if (s.engine && s.settled()->running()) {
        s.engine->stop();
        s.showApplication();
        s.say("stopped " + s.app->name);
    }
    return Status::ok;
}

Status appName(State &s, Reader &in, Writer &out, std::string &) {
    if (!in.atEnd()) return Status::badRequest;
    out.text(s.app ? s.app->name : "");
    return Status::ok;
}

// ---- properties ------------------------------------------------------------

using Values = std::vector<double>;

struct Property {
    Prop id;
    bool needsApp;
    Values (*get)(State &);
    // nullptr: read-only. Else checks and takes the values (their count is
    // `arity`), or refuses them with a detail.
    Status (*set)(State &, const Values &, std::string &);
    std::size_t arity;
};

Values v1(double a) { return {a}; }
Values v2(double a, double b) { return {a, b}; }
double flag(bool b) { return b ? 1.0 : 0.0; }

Status setStopTime(State &s, const Values &v, std::string &detail) {
    if (std::isnan(v[0])) return refuse(detail, Status::badValue, "stop time is NaN");
    s.engine->setStopTime(v[0] < 0.0 ? -1.0 : v[0]);
    return Status::ok;
}
Status setSampleTime(State &s, const Values &v, std::string &detail) {
    if (s.engine->running()) return refuse(detail, Status::appRunning, "stop the application first");
    if (!(v[0] >= limits::kMinSampleTime && v[0] <= limits::kMaxSampleTime))
        return refuse(detail, Status::badValue, "sample time must be 1e-05 to 3600 s");
    s.engine->setSampleTime(v[0]);
    return Status::ok;
}
Status setEcho(State &s, const Values &v, std::string &detail) {
    if (v[0] != 0.0 && v[0] != 1.0) return refuse(detail, Status::badValue, "echo must be 0 or 1");
    s.echo = v[0] == 1.0;
    return Status::ok;
}
Status setLogMode(State &s, const Values &v, std::string &detail) {
    if (v[0] != 0.0 && v[0] != 1.0) return refuse(detail, Status::badValue, "log mode must be 0 or 1");
    if (!(v[1] >= 0.0) || !std::isfinite(v[1]))
        return refuse(detail, Status::badValue, "log increment must not be negative");
    s.engine->setLogMode(std::int32_t(v[0]), v[1]);
    return Status::ok;
}

const Property kProperties[] = {
    {Prop::execTime, true, [](State &s) { return v1(s.engine->latest().time); }, nullptr, 0},
    {Prop::stopTime, true, [](State &s) { return v1(s.engine->stopTime()); }, setStopTime, 1},
    {Prop::sampleTime, true, [](State &s) { return v1(s.engine->sampleTime()); }, setSampleTime, 1},
    {Prop::echo, false, [](State &s) { return v1(flag(s.echo)); }, setEcho, 1},
    {Prop::numOutputs, true, [](State &s) { return v1(double(s.app->outputs.size())); }, nullptr, 0},
    {Prop::numStates, true, [](State &s) { return v1(double(s.app->states)); }, nullptr, 0},
    {Prop::numParams, true, [](State &s) { return v1(double(s.app->params.size())); }, nullptr, 0},
    {Prop::numSignals, true, [](State &s) { return v1(double(s.app->signals.size())); }, nullptr, 0},
    {Prop::running, false, [](State &s) { return v1(flag(s.settled() && s.engine->running())); }, nullptr, 0},
    {Prop::overloaded, false, [](State &s) { return v1(flag(s.settled() && s.engine->overloaded())); }, nullptr, 0},
    {Prop::averageTet, true, [](State &s) { return v1(s.engine->latest().tet.average()); }, nullptr, 0},
    {Prop::minimumTet, true,
     [](State &s) {
         const TetStats &t = s.engine->latest().tet;
         return v2(t.min, t.minAt);
     },
     nullptr, 0},
    {Prop::maximumTet, true,
     [](State &s) {
         const TetStats &t = s.engine->latest().tet;
         return v2(t.max, t.maxAt);
     },
     nullptr, 0},
    {Prop::logMode, true, [](State &s) { return v2(s.engine->logMode(), s.engine->logIncrement()); }, setLogMode, 2},
    {Prop::logSamples, true, [](State &s) { return v1(double(s.engine->log().held())); }, nullptr, 0},
    {Prop::logCapacity, true, [](State &s) { return v1(double(s.engine->log().capacity())); }, nullptr, 0},
    {Prop::logWraps, true, [](State &s) { return v1(double(s.engine->log().wraps())); }, nullptr, 0},
    {Prop::sessionTime, false, [](State &s) { return v1(s.sessionTime()); }, nullptr, 0},
    {Prop::simulationMode, false, [](State &s) { return v1(flag(s.options.simulation)); }, nullptr, 0},
};

// Properties from 0x0100 on belong to scopes (served apart), the display and
// file scopes.
constexpr std::uint16_t kFirstScopeProperty = 0x0100;

Status findProperty(State &s, std::uint16_t id, std::int32_t argument, const Property *&found,
                    std::string &detail) {
    if (id >= kFirstScopeProperty) return refuse(detail, Status::notSupported, "not served by this target yet");
    found = nullptr;
    for (const Property &p : kProperties)
        if (std::uint16_t(p.id) == id) found = &p;
    if (!found) return refuse(detail, Status::badRequest, "no property " + std::to_string(id));
    if (argument != 0) return refuse(detail, Status::badRequest, "property takes argument 0");
    return found->needsApp ? needApp(s, detail) : Status::ok;
}

Status getValue(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::uint16_t id = in.u16();
    const std::int32_t argument = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    if (isScopeProperty(id) || DisplaySettings::serves(id) || isFileScopeProperty(id)) {
        Values values;
        const Status st = isScopeProperty(id)         ? getScopeValue(s, id, argument, values, detail)
                          : DisplaySettings::serves(id) ? s.display.get(id, argument, values, detail)
                                                        : getFileScopeValue(s, id, argument, values, detail);
        if (st == Status::ok) out.f64s(values);
        return st;
    }
    const Property *p = nullptr;
    if (const Status st = findProperty(s, id, argument, p, detail); st != Status::ok) return st;
    out.f64s(p->get(s));
    return Status::ok;
}

Status setValue(State &s, Reader &in, Writer &, std::string &detail) {
    const std::uint16_t id = in.u16();
    const std::int32_t argument = in.i32();
    const Values values = in.f64s();
    if (!in.atEnd()) return Status::badRequest;
    if (isScopeProperty(id)) return setScopeValue(s, id, argument, values, detail);
    if (isFileScopeProperty(id)) return setFileScopeValue(s, id, argument, values, detail);
    if (DisplaySettings::serves(id)) return s.display.set(id, argument, values, detail);
    const Property *p = nullptr;
    if (const Status st = findProperty(s, id, argument, p, detail); st != Status::ok) return st;
    if (!p->set) return refuse(detail, Status::badValue, "read-only property");
    if (values.size() != p->arity)
        return refuse(detail, Status::badValue, "property takes " + std::to_string(p->arity) + " value(s)");
    return p->set(s, values, detail);
}

// ---- parameters ------------------------------------------------------------

Status paramName(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t index = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = paramAt(s, index, detail); st != Status::ok) return st;
    out.text(s.app->params[std::size_t(index)].block).text(s.app->params[std::size_t(index)].name);
    return Status::ok;
}

Status paramIndex(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::string block = in.text(), name = in.text();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    const auto index = s.app->paramIndex(block, name);
    if (!index) return Status::unknownParameter;
    out.i32(std::int32_t(*index));
    return Status::ok;
}

Status paramDims(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t index = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = paramAt(s, index, detail); st != Status::ok) return st;
    const Dims d = s.app->params[std::size_t(index)].slot.dims;
    out.i32(d.rows).i32(d.cols);
    return Status::ok;
}

Status getParam(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t index = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = paramAt(s, index, detail); st != Status::ok) return st;
    const ParamSlot &slot = s.app->params[std::size_t(index)].slot;
    out.f64s(s.engine->params().subspan(slot.at, slot.dims.size()));
    return Status::ok;
}

Status setParam(State &s, Reader &in, Writer &, std::string &detail) {
    const std::int32_t index = in.i32();
    const Values values = in.f64s();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = paramAt(s, index, detail); st != Status::ok) return st;
    const std::size_t want = s.app->params[std::size_t(index)].slot.dims.size();
    if (values.size() != want)
        return refuse(detail, Status::badValue,
                      "parameter takes " + std::to_string(want) + " values, not " + std::to_string(values.size()));
    for (double v : values)
        if (!std::isfinite(v)) return refuse(detail, Status::badValue, "values must be finite");
    const ParamChange change{std::uint32_t(index), values};
    return s.engine->setParams({&change, 1}, detail) ? Status::ok : Status::badValue;
}

std::string paramSetPath(const State &s, const std::string &name) {
    return storedPath(s, "paramsets/" + s.app->name, name, kParamSetExtension);
}

Status saveParamSet(State &s, Reader &in, Writer &, std::string &detail) {
    const std::string name = in.text();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (!plainName(name)) return refuse(detail, Status::badValue, "bad parameter set name");
    if (!writeFile(paramSetPath(s, name), encodeParamSet(*s.app, s.engine->params())))
        return refuse(detail, Status::storageFailed, "cannot write parameter set " + name);
    return Status::ok;
}

Status loadParamSet(State &s, Reader &in, Writer &, std::string &detail) {
    const std::string name = in.text();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (!plainName(name)) return refuse(detail, Status::badValue, "bad parameter set name");
    std::vector<std::uint8_t> file;
    switch (readFile(paramSetPath(s, name), zelwire::kMaxPayload, file)) {
    case FileRead::missing: return refuse(detail, Status::paramSetMissing, "no parameter set " + name);
    case FileRead::failed: return refuse(detail, Status::storageFailed, "cannot read parameter set " + name);
    case FileRead::ok: break;
    }
    std::vector<ParamSetEntry> entries;
    if (!decodeParamSet(*s.app, file, entries, detail)) return Status::badValue;
    std::vector<ParamChange> changes;
    for (const ParamSetEntry &e : entries) changes.push_back({e.index, e.values});
    return s.engine->setParams(changes, detail) ? Status::ok : Status::badValue;
}

// ---- signals ---------------------------------------------------------------

Status signalName(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t index = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = signalAt(s, index, detail); st != Status::ok) return st;
    out.text(s.app->signals[std::size_t(index)]);
    return Status::ok;
}

Status signalIndex(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::string name = in.text();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    const auto index = s.app->signalIndex(name);
    if (!index) return Status::unknownSignal;
    out.i32(std::int32_t(*index));
    return Status::ok;
}

// Every signal is one scalar element of a block's output.
Status signalWidth(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t index = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = signalAt(s, index, detail); st != Status::ok) return st;
    out.i32(1);
    return Status::ok;
}

Status getSignals(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::vector<std::int32_t> indices = in.i32s();
    if (!in.atEnd()) return Status::badRequest;
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (indices.size() > limits::kSignalsPerRead)
        return refuse(detail, Status::badValue, "more than " + std::to_string(limits::kSignalsPerRead) + " signals");
    for (std::int32_t i : indices)
        if (const Status st = signalAt(s, i, detail); st != Status::ok) return st;
    const Snapshot &step = s.engine->latest();
    Values values;
    values.reserve(indices.size());
    for (std::int32_t i : indices) values.push_back(step.signals[std::size_t(i)]);
    out.f64s(values);
    return Status::ok;
}

// ---- logs ------------------------------------------------------------------

Status getLog(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::uint8_t kind = in.u8();
    const std::int32_t index = in.i32(), first = in.i32(), count = in.i32(), decimation = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    if (kind > std::uint8_t(zelwire::LogKind::tet)) return refuse(detail, Status::badRequest, "no such log");
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (decimation < 1) return refuse(detail, Status::badValue, "decimation must be at least 1");
    std::uint32_t column = 0;
    std::size_t columns = 1;
    switch (zelwire::LogKind(kind)) {
    case zelwire::LogKind::time: column = LogRing::kTime; break;
    case zelwire::LogKind::tet: column = LogRing::kTet; break;
    case zelwire::LogKind::state:
        column = LogRing::kFirstState + std::uint32_t(index);
        columns = s.app->states;
        break;
    case zelwire::LogKind::output:
        column = LogRing::kFirstState + s.app->states + std::uint32_t(index);
        columns = s.app->outputs.size();
        break;
    }
    if (index < 0 || std::size_t(index) >= columns)
        return refuse(detail, Status::indexRange, "no log column " + std::to_string(index));
    Values values;
    switch (s.engine->log().read(column, first, count, decimation, values)) {
    case LogRing::Read::ok: out.f64s(values); return Status::ok;
    case LogRing::Read::range:
        return refuse(detail, Status::indexRange, "window outside the " + std::to_string(s.engine->log().held()) +
                                                      " samples held");
    case LogRing::Read::busy: break;
    }
    return refuse(detail, Status::busy, "log overwritten while read");
}

// ---- text messages and string packets --------------------------------------

Status sendMessage(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::string text = in.text();
    if (!in.atEnd()) return Status::badRequest;
    std::string reply;
    const Status st = s.message(text, reply, detail);
    if (st == Status::ok) out.text(reply);
    return st;
}

Status sendString(State &s, Reader &in, Writer &out, std::string &) {
    const std::vector<std::uint8_t> packet = in.bytes();
    if (!in.atEnd()) return Status::badRequest;
    std::vector<std::uint8_t> reply;
    const Status st = s.packet(packet, reply);
    if (st == Status::ok) out.bytes(reply);
    return st;
}

using Handler = Status (*)(State &, Reader &, Writer &, std::string &);
struct Route {
    Msg type;
    Handler handler;
};
const Route kRoutes[] = {
    {Msg::ping, ping},
    {Msg::reboot, rebootRequest},
    {Msg::version, version},
    {Msg::loadApp, loadApp},
    {Msg::loadStoredApp, loadStoredApp},
    {Msg::unloadApp, unloadApp},
    {Msg::startApp, startApp},
    {Msg::stopApp, stopApp},
    {Msg::appName, appName},
    {Msg::getValue, getValue},
    {Msg::setValue, setValue},
    {Msg::paramName, paramName},
    {Msg::paramIndex, paramIndex},
    {Msg::paramDims, paramDims},
    {Msg::getParam, getParam},
    {Msg::setParam, setParam},
    {Msg::signalName, signalName},
    {Msg::signalIndex, signalIndex},
    {Msg::signalWidth, signalWidth},
    {Msg::getSignals, getSignals},
    {Msg::saveParamSet, saveParamSet},
    {Msg::loadParamSet, loadParamSet},
    {Msg::getLog, getLog},
    {Msg::sendMessage, sendMessage},
    {Msg::sendString, sendString},
};

// The display comes with its part of the target.
bool notYetServed(Msg type) {
    const unsigned family = unsigned(type) >> 8;
    return family == 0x07;
}

}  // namespace

void Service::State::unload() {
    if (engine) engine->stop();
    scopes.unload();
    if (app) say("unloaded " + app->name);
    engine.reset();
    app.reset();
    bulk = Bulk{};
    showApplication();
}

void Service::State::install(std::unique_ptr<Application> loaded) {
    unload();
    app = std::move(loaded);
    engine = std::make_unique<Engine>(
        *app, EngineOptions{options.simulation, options.priority, options.lockMemory});
    scopes.install(*engine, *app);
    showApplication();
    say("loaded " + app->name);
}

void Service::State::say(const std::string &event) const {
    if (echo) output.say(event);
}

namespace {
ServiceOptions withShared(ServiceOptions options) {
    if (!options.display) options.display = std::make_shared<DisplaySettings>();
    if (!options.echo) options.echo = std::make_shared<Echo>(STDOUT_FILENO);
    return options;
}
}  // namespace

Service::Service(const ServiceOptions &options) : state_(std::make_unique<State>(withShared(options))) {}

Service::~Service() { state_->unload(); }

zelwire::Status Service::serve(zelwire::Msg type, zelwire::Reader &in, zelwire::Writer &out,
                               std::string &detail) {
    for (const Route &r : kRoutes)
        if (r.type == type) return r.handler(*state_, in, out, detail);
    if (const ScopeHandler handler = scopeHandler(type)) return handler(*state_, in, out, detail);
    if (Status status; serveFileRequest(*state_, type, in, out, detail, status)) return status;
    if (notYetServed(type)) return refuse(detail, Status::notSupported, "not served by this target yet");
    return Status::unknownRequest;
}

void Service::reboot() {
    const ServiceOptions options = state_->options;
    const auto sinks = state_->addedSinks;
    state_->unload();
    options.display->reset();
    state_ = std::make_unique<State>(options);
    for (const auto &s : sinks) state_->addSink(*s.sink, s.type);
}

void Service::endSession() { state_->files.closeAll(); }

void Service::addScopeSink(ScopeSink &sink, int type) { state_->addSink(sink, type); }

std::string Service::State::identification() const {
    return std::string(kVersion) + (options.simulation ? " (simulation)" : " (real time)");
}

std::string Service::identification() const { return state_->identification(); }

}  // namespace zeltarget
