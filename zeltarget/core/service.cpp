// The services of the target: the route of every core kind of the schema to
// its handler (zeltarget/core/handlers.h), and the handlers of the link,
// application, property, parameter, signal, log and message requests.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "zeltarget/core/fs/file_requests.h"
#include "zeltarget/core/handlers.h"
#include "zeltarget/core/limits.h"
#include "zeltarget/core/param_sets.h"
#include "zeltarget/core/refusal.h"
#include "zeltarget/core/scopes/requests.h"
#include "zeltarget/core/storage.h"
#include "zeltarget/core/target_state.h"

namespace zeltarget {
namespace {

using zelwire::Prop;
using State = Service::State;
namespace msg = zelwire::msg;

// State::identification() appends the mode to this text, so a simulated target answers "zeltarget
// 1.0 (simulation)".
constexpr std::string_view kVersion = "zeltarget 1.0";

// Tests for an application first, because the bound comes from s.app. With three parameters,
// indices 0 to 2 pass, and -1 or 3 gets indexRange. Callers index params right after an ok, with
// no test of their own.
Status paramAt(State &s, std::int32_t index, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (index < 0 || std::size_t(index) >= s.app->params.size())
        return refuse(detail, Status::indexRange, "no parameter " + std::to_string(index));
    return Status::ok;
}
// The same contract as paramAt for the signal list: after an ok the index may be used on
// s.app->signals directly.
Status signalAt(State &s, std::int32_t index, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (index < 0 || std::size_t(index) >= s.app->signals.size())
        return refuse(detail, Status::indexRange, "no signal " + std::to_string(index));
    return Status::ok;
}
// Joins the parts as they stand, so a name that comes from a request has to pass plainName before
// it gets here. The folder may itself hold a slash, as the one of the parameter sets does.
std::string storedPath(const State &s, std::string_view folder, std::string_view name, std::string_view ext) {
    return (s.options.root / folder / (std::string(name) + std::string(ext))).string();
}

// ---- application -----------------------------------------------------------

Status load(State &s, const std::string &name, std::span<const std::uint8_t> file, std::string &detail) {
    // The model is parsed into a fresh object. A file that does not parse therefore leaves the
    // loaded application and its engine untouched, and the old one is unloaded only inside
    // install().
    auto app = std::make_unique<Application>();
    if (!parseModel(name, file, *app, detail)) return Status::appFileInvalid;
    s.install(std::move(app));
    return Status::ok;
}

// ---- properties ------------------------------------------------------------

using Values = std::vector<double>;

// One row of the property table. The functions use s.app and s.engine without a test, so a row
// whose getter or setter needs them must have needsApp set; findProperty then refuses the request
// before either is called. install() creates application and engine together, so testing for the
// one covers the other.
struct Property {
    Prop id;
    bool needsApp;
    Values (*get)(State &);
    // nullptr: read-only. Else checks and takes the values (their count is
    // `arity`), or refuses them with a detail.
    Status (*set)(State &, const Values &, std::string &);
    // Checked by the setValue handler before the setter runs, which is why setters read v[0] and
    // v[1] without looking at the size. Read-only rows carry 0.
    std::size_t arity;
};

// Property values travel as vectors of doubles whatever their nature: counts are converted, and a
// bool becomes 1.0 or 0.0 through flag().
Values v1(double a) { return {a}; }
Values v2(double a, double b) { return {a, b}; }
double flag(bool b) { return b ? 1.0 : 0.0; }

// May be called while the application runs, unlike setSampleTime. Negative values all collapse to
// one: -5 reaches the engine as -1.0. NaN needs its own test, since NaN < 0.0 is false and it
// would otherwise be passed on unchanged.
Status setStopTime(State &s, const Values &v, std::string &detail) {
    if (std::isnan(v[0])) return refuse(detail, Status::badValue, "stop time is NaN");
    s.engine->setStopTime(v[0] < 0.0 ? -1.0 : v[0]);
    return Status::ok;
}
Status setSampleTime(State &s, const Values &v, std::string &detail) {
    if (s.engine->running()) return refuse(detail, Status::appRunning, "stop the application first");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well. Both limits themselves are accepted.
    if (!(v[0] >= limits::kMinSampleTime && v[0] <= limits::kMaxSampleTime))
        return refuse(detail, Status::badValue, "sample time must be 1e-05 to 3600 s");
    s.engine->setSampleTime(v[0]);
    return Status::ok;
}
Status setEcho(State &s, const Values &v, std::string &detail) {
    // Exact comparison: 0.5 is refused, and so is NaN, which differs from both numbers.
    if (v[0] != 0.0 && v[0] != 1.0) return refuse(detail, Status::badValue, "echo must be 0 or 1");
    s.echo = v[0] == 1.0;
    return Status::ok;
}
// Takes the mode and the increment together and checks both before it calls the engine, so a
// refused request changes neither. The increment must be valid in mode 0 too.
Status setLogMode(State &s, const Values &v, std::string &detail) {
    if (v[0] != 0.0 && v[0] != 1.0) return refuse(detail, Status::badValue, "log mode must be 0 or 1");
    // The negated comparison catches NaN and negative numbers; isfinite is there for positive
    // infinity, which would pass the first test.
    if (!(v[1] >= 0.0) || !std::isfinite(v[1]))
        return refuse(detail, Status::badValue, "log increment must not be negative");
    s.engine->setLogMode(std::int32_t(v[0]), v[1]);
    return Status::ok;
}

// Searched by id, so the order of the rows does not matter. The running and overloaded rows can be
// read without an application; they test settled() before they touch the engine, and answer 0 when
// it yields nothing.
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
         // Both values come from one call of latest(), so t.min and t.minAt belong to the same
         // result; two calls could straddle an update.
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

// Properties from 0x0100 on belong to the scopes, the display and the file
// scopes, served apart; one that none of them serves is not supported here.
constexpr std::uint16_t kFirstScopeProperty = 0x0100;

// The order of the tests decides which refusal the host sees: the id first, then the argument, and
// the missing application last. A bad id is thus reported as such even with nothing loaded. The
// pointer may already be set when the argument or the application is refused, so use it only after
// an ok.
Status findProperty(State &s, std::uint16_t id, std::int32_t argument, const Property *&found,
                    std::string &detail) {
    if (id >= kFirstScopeProperty)
        return refuse(detail, Status::notSupported, "no property " + std::to_string(id) + " on this target");
    found = nullptr;
    // The scan does not stop at a match, so ids must be unique: of two rows with the same id the
    // later one would win.
    for (const Property &p : kProperties)
        if (std::uint16_t(p.id) == id) found = &p;
    if (!found) return refuse(detail, Status::badRequest, "no property " + std::to_string(id));
    if (argument != 0) return refuse(detail, Status::badRequest, "property takes argument 0");
    return found->needsApp ? needApp(s, detail) : Status::ok;
}

}  // namespace

// ---- link ------------------------------------------------------------------

Status handle(State &, const msg::ping::Request &, Answer<msg::ping> &, std::string &) { return Status::ok; }

Status handle(State &s, const msg::version::Request &, Answer<msg::version> &answer, std::string &) {
    answer({s.identification()});
    return Status::ok;
}

// ---- application -----------------------------------------------------------

Status handle(State &s, const msg::loadApp::Request &r, Answer<msg::loadApp> &, std::string &detail) {
    const std::string name(r.name);
    // Checked before the model is parsed. The name is more than a label: paramSetPath later uses
    // it as the folder of the application's parameter sets.
    if (!plainName(name)) return refuse(detail, Status::badValue, "bad application name");
    return load(s, name, r.model, detail);
}

// Reads the model from the apps folder under the storage root, with the payload limit of a message
// as the size limit, and then takes the same path as a model sent by the host.
Status handle(State &s, const msg::loadStoredApp::Request &r, Answer<msg::loadStoredApp> &, std::string &detail) {
    const std::string name(r.name);
    if (!plainName(name)) return refuse(detail, Status::badValue, "bad application name");
    std::vector<std::uint8_t> file;
    // For the refusal texts only: it names the file relative to the storage root, while the read
    // uses the full path from storedPath.
    const std::string stored = "apps/" + name + std::string(zelwire::kAppExtension);
    switch (readFile(storedPath(s, "apps", name, zelwire::kAppExtension), zelwire::kMaxPayload, file)) {
    case FileRead::ok: return load(s, name, file, detail);
    case FileRead::missing: return refuse(detail, Status::appFileNotFound, "no " + stored);
    case FileRead::failed: break;
    }
    return refuse(detail, Status::storageFailed, "cannot read " + stored);
}

// Answers ok with nothing loaded too, since State::unload() tests for the engine and the
// application itself. Even then the application number moves on.
Status handle(State &s, const msg::unloadApp::Request &, Answer<msg::unloadApp> &, std::string &) {
    s.unload();
    return Status::ok;
}

Status handle(State &s, const msg::startApp::Request &, Answer<msg::startApp> &, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    // Starting a running application is an ok without effect: the scopes are not prepared again,
    // and nothing is shown or echoed a second time.
    if (!s.engine->running()) {
        // Must come before the engine starts, so that the scopes are prepared while the loop is
        // not yet running.
        s.scopes.beforeStart();
        s.engine->start();
        s.showApplication();
        s.say("started " + s.app->name);
    }
    return Status::ok;
}

Status handle(State &s, const msg::stopApp::Request &, Answer<msg::stopApp> &, std::string &) {
    // There is no needApp here, so the engine is tested before settled() is dereferenced. Stopping
    // with nothing loaded, or an application already stopped, is an ok without effect.
    if (s.engine && s.settled()->running()) {
        s.engine->stop();
        s.showApplication();
        s.say("stopped " + s.app->name);
    }
    return Status::ok;
}

Status handle(State &s, const msg::appName::Request &, Answer<msg::appName> &answer, std::string &) {
    // No application is not an error for this request; the host gets an empty name and status ok.
    answer({s.app ? std::string_view(s.app->name) : std::string_view()});
    return Status::ok;
}

// ---- properties ------------------------------------------------------------

Status handle(State &s, const msg::getValue::Request &r, Answer<msg::getValue> &answer, std::string &detail) {
    const std::uint16_t id = r.property;
    const std::int32_t argument = r.argument;
    // These three groups check their own arguments and whatever they need, so they are taken out
    // before the table lookup; findProperty would refuse their ids from 0x0100 up as not
    // supported. Values are answered only on ok, otherwise the status and the detail go back
    // alone.
    if (isScopeProperty(id) || DisplaySettings::serves(id) || isFileScopeProperty(id)) {
        Values values;
        const Status st = isScopeProperty(id)         ? getScopeValue(s, id, argument, values, detail)
                          : DisplaySettings::serves(id) ? s.display.get(id, argument, values, detail)
                                                        : getFileScopeValue(s, id, argument, values, detail);
        if (st == Status::ok) answer({values});
        return st;
    }
    const Property *p = nullptr;
    if (const Status st = findProperty(s, id, argument, p, detail); st != Status::ok) return st;
    // The getter may be called without further tests, because findProperty has already seen to the
    // application if the row needs one.
    answer({p->get(s)});
    return Status::ok;
}

Status handle(State &s, const msg::setValue::Request &r, Answer<msg::setValue> &, std::string &detail) {
    const std::uint16_t id = r.property;
    const std::int32_t argument = r.argument;
    const Values values = r.values.vector();
    if (isScopeProperty(id)) return setScopeValue(s, id, argument, values, detail);
    if (isFileScopeProperty(id)) return setFileScopeValue(s, id, argument, values, detail);
    if (DisplaySettings::serves(id)) return s.display.set(id, argument, values, detail);
    const Property *p = nullptr;
    if (const Status st = findProperty(s, id, argument, p, detail); st != Status::ok) return st;
    // A null setter marks the row read-only. This comes before the count test, so writing such a
    // property is refused as read-only however many values were sent.
    if (!p->set) return refuse(detail, Status::badValue, "read-only property");
    // Setters rely on this count. A log mode request with one value ends here with "property takes
    // 2 value(s)" and never reaches v[1].
    if (values.size() != p->arity)
        return refuse(detail, Status::badValue, "property takes " + std::to_string(p->arity) + " value(s)");
    return p->set(s, values, detail);
}

// ---- parameters ------------------------------------------------------------

Status handle(State &s, const msg::paramName::Request &r, Answer<msg::paramName> &answer, std::string &detail) {
    const std::int32_t index = r.index;
    if (const Status st = paramAt(s, index, detail); st != Status::ok) return st;
    answer({s.app->params[std::size_t(index)].block, s.app->params[std::size_t(index)].name});
    return Status::ok;
}

Status handle(State &s, const msg::paramIndex::Request &r, Answer<msg::paramIndex> &answer, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    const auto index = s.app->paramIndex(std::string(r.block), std::string(r.name));
    // Tests whether there is a result, not its value, so a match at index 0 counts as found.
    if (!index) return Status::unknownParameter;
    answer({std::int32_t(*index)});
    return Status::ok;
}

Status handle(State &s, const msg::paramDims::Request &r, Answer<msg::paramDims> &answer, std::string &detail) {
    if (const Status st = paramAt(s, r.index, detail); st != Status::ok) return st;
    const Dims d = s.app->params[std::size_t(r.index)].slot.dims;
    answer({d.rows, d.cols});
    return Status::ok;
}

// A host's request names the application whose dimensions it was sized by:
// another one answers appChanged, and the host reads the dimensions again.
Status paramOf(State &s, std::uint32_t application, std::int32_t index, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    // Compared before the index is looked at, so a host with old dimensions learns that the
    // application changed rather than having its index judged against another parameter list.
    if (application != s.application)
        return refuse(detail, Status::appChanged, "the target now holds " + s.app->name);
    return paramAt(s, index, detail);
}

// The dimensions of the parameters from `first` on, as many as a reply holds.
Status handle(State &s, const msg::paramTable::Request &r, Answer<msg::paramTable> &answer, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    const std::size_t count = s.app->params.size();
    // A start equal to the count is allowed and gives an empty table, so a host that pages through
    // the parameters may ask once more at the end without an error.
    if (r.first < 0 || std::size_t(r.first) > count)
        return refuse(detail, Status::indexRange, "no parameter " + std::to_string(r.first));
    // With 10 parameters and first = 8, end is 10 and the reply carries four numbers, provided a
    // table holds at least two parameters.
    const std::size_t end = std::min(count, std::size_t(r.first) + zelwire::kParamsPerTable);
    std::vector<std::int32_t> dims;
    dims.reserve(2 * (end - std::size_t(r.first)));
    for (std::size_t i = std::size_t(r.first); i < end; ++i) {
        dims.push_back(s.app->params[i].slot.dims.rows);
        dims.push_back(s.app->params[i].slot.dims.cols);
    }
    // The application number goes with the dimensions. The host sends it back in getParam and
    // setParam, where paramOf compares it.
    answer({s.application, dims});
    return Status::ok;
}

Status handle(State &s, const msg::getParam::Request &r, Answer<msg::getParam> &answer, std::string &detail) {
    if (const Status st = paramOf(s, r.application, r.index, detail); st != Status::ok) return st;
    const ParamSlot &slot = s.app->params[std::size_t(r.index)].slot;
    // Takes the parameter's stretch out of the engine's one array of values: a slot with at = 4
    // and a size() of 6 gives elements 4 to 9.
    answer({s.engine->params().subspan(slot.at, slot.dims.size())});
    return Status::ok;
}

Status handle(State &s, const msg::setParam::Request &r, Answer<msg::setParam> &, std::string &detail) {
    const std::int32_t index = r.index;
    const Values values = r.values.vector();
    if (const Status st = paramOf(s, r.application, index, detail); st != Status::ok) return st;
    // A parameter is written as a whole; there is no request here for part of one, so the count
    // must match exactly.
    const std::size_t want = s.app->params[std::size_t(index)].slot.dims.size();
    if (values.size() != want)
        return refuse(detail, Status::badValue,
                      "parameter takes " + std::to_string(want) + " values, not " + std::to_string(values.size()));
    // All values are tested before the engine is called, so one infinity or NaN anywhere leaves
    // the parameter as it was.
    for (double v : values)
        if (!std::isfinite(v)) return refuse(detail, Status::badValue, "values must be finite");
    const ParamChange change{std::uint32_t(index), values};
    // The single change is passed as a list of one, through the same entry that loadParamSet uses
    // for many. The engine can still refuse it, and then supplies the detail itself.
    return s.engine->setParams({&change, 1}, detail) ? Status::ok : Status::badValue;
}

namespace {
// Needs a loaded application, whose name forms the folder, so sets of the same name from two
// applications do not overwrite each other. Both callers run needApp and plainName before calling
// it.
std::string paramSetPath(const State &s, const std::string &name) {
    return storedPath(s, "paramsets/" + s.app->name, name, kParamSetExtension);
}
}  // namespace

Status handle(State &s, const msg::saveParamSet::Request &r, Answer<msg::saveParamSet> &, std::string &detail) {
    const std::string name(r.name);
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (!plainName(name)) return refuse(detail, Status::badValue, "bad parameter set name");
    // Saves the values the engine holds now, including changes made since loading, not those the
    // model file came with.
    if (!writeFile(paramSetPath(s, name), encodeParamSet(*s.app, s.engine->params())))
        return refuse(detail, Status::storageFailed, "cannot write parameter set " + name);
    return Status::ok;
}

Status handle(State &s, const msg::loadParamSet::Request &r, Answer<msg::loadParamSet> &, std::string &detail) {
    const std::string name(r.name);
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (!plainName(name)) return refuse(detail, Status::badValue, "bad parameter set name");
    std::vector<std::uint8_t> file;
    switch (readFile(paramSetPath(s, name), zelwire::kMaxPayload, file)) {
    case FileRead::missing: return refuse(detail, Status::paramSetMissing, "no parameter set " + name);
    case FileRead::failed: return refuse(detail, Status::storageFailed, "cannot read parameter set " + name);
    case FileRead::ok: break;
    }
    std::vector<ParamSetEntry> entries;
    // The whole file is decoded against the loaded application before the engine sees any of it,
    // so an invalid set changes no parameter.
    if (!decodeParamSet(*s.app, file, entries, detail)) return Status::badValue;
    std::vector<ParamChange> changes;
    for (const ParamSetEntry &e : entries) changes.push_back({e.index, e.values});
    // All entries go to the engine in one call, not one call per parameter, so it receives the set
    // as a unit.
    return s.engine->setParams(changes, detail) ? Status::ok : Status::badValue;
}

// ---- signals ---------------------------------------------------------------

Status handle(State &s, const msg::signalName::Request &r, Answer<msg::signalName> &answer, std::string &detail) {
    if (const Status st = signalAt(s, r.index, detail); st != Status::ok) return st;
    answer({s.app->signals[std::size_t(r.index)]});
    return Status::ok;
}

Status handle(State &s, const msg::signalIndex::Request &r, Answer<msg::signalIndex> &answer, std::string &detail) {
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    const auto index = s.app->signalIndex(std::string(r.name));
    if (!index) return Status::unknownSignal;
    answer({std::int32_t(*index)});
    return Status::ok;
}

// Every signal is one scalar element of a block's output.
Status handle(State &s, const msg::signalWidth::Request &r, Answer<msg::signalWidth> &answer, std::string &detail) {
    // The answer does not depend on the index, but a bad one must still be refused instead of
    // being given a width.
    if (const Status st = signalAt(s, r.index, detail); st != Status::ok) return st;
    answer({1});
    return Status::ok;
}

Status handle(State &s, const msg::getSignals::Request &r, Answer<msg::getSignals> &answer, std::string &detail) {
    const std::vector<std::int32_t> indices = r.indices.vector();
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    // Bounds the work of one read. An empty list passes and answers with no values.
    if (indices.size() > limits::kSignalsPerRead)
        return refuse(detail, Status::badValue, "more than " + std::to_string(limits::kSignalsPerRead) + " signals");
    // Every index is checked before anything is read, so the engine receives valid ones only and
    // one bad index refuses the whole request.
    for (std::int32_t i : indices)
        if (const Status st = signalAt(s, i, detail); st != Status::ok) return st;
    Values values;
    // A caller that can answer later must not be held up here. If the attempt to read fails, the
    // request is marked with later and returns ok without an answer, so the caller has to look at
    // that flag before it treats ok as a finished reply. Without such a context nobody could
    // answer afterwards, and readSignals has to supply the values in this call.
    if (s.context != nullptr && s.context->answersLater) {
        if (!s.engine->tryReadSignals(indices, values)) {
            s.context->later = true;
            return Status::ok;
        }
    } else {
        s.engine->readSignals(indices, values);
    }
    answer({values});
    return Status::ok;
}

// ---- logs ------------------------------------------------------------------

Status handle(State &s, const msg::getLog::Request &r, Answer<msg::getLog> &answer, std::string &detail) {
    const std::uint8_t kind = r.log;
    const std::int32_t index = r.index, first = r.first, count = r.count, decimation = r.decimation;
    // The byte is tested before it is cast to the enumeration. This relies on tet having the
    // highest code: a new kind above it would be refused here until the test is changed.
    if (kind > std::uint8_t(zelwire::LogKind::tet)) return refuse(detail, Status::badRequest, "no such log");
    if (const Status st = needApp(s, detail); st != Status::ok) return st;
    if (decimation < 1) return refuse(detail, Status::badValue, "decimation must be at least 1");
    // The ring numbers its columns in one row: time and tet, then the states from kFirstState,
    // then the outputs. With three states, state 2 is kFirstState + 2 and output 0 is kFirstState
    // + 3. For time and tet, columns stays 1, so their index must be 0.
    std::uint32_t column = 0;
    std::size_t columns = 1;
    switch (zelwire::LogKind(kind)) {
    case zelwire::LogKind::time: column = LogRing::kTime; break;
    case zelwire::LogKind::tet: column = LogRing::kTet; break;
    case zelwire::LogKind::state:
        // The index is not checked yet; a negative one wraps around in unsigned arithmetic, and
        // the test after the switch refuses it before the column is used.
        column = LogRing::kFirstState + std::uint32_t(index);
        columns = s.app->states;
        break;
    case zelwire::LogKind::output:
        column = LogRing::kFirstState + s.app->states + std::uint32_t(index);
        columns = s.app->outputs.size();
        break;
    }
    // Keeps an index inside its own kind. Without it, state 3 of an application with three states
    // would silently return the first output.
    if (index < 0 || std::size_t(index) >= columns)
        return refuse(detail, Status::indexRange, "no log column " + std::to_string(index));
    Values values;
    // The window is judged by the ring itself. No values are answered unless the read succeeded as
    // a whole; busy means samples were overwritten during the read, so the same request may
    // succeed when repeated.
    switch (s.engine->log().read(column, first, count, decimation, values)) {
    case LogRing::Read::ok: answer({values}); return Status::ok;
    case LogRing::Read::range:
        return refuse(detail, Status::indexRange, "window outside the " + std::to_string(s.engine->log().held()) +
                                                      " samples held");
    case LogRing::Read::busy: break;
    }
    return refuse(detail, Status::busy, "log overwritten while read");
}

// ---- text messages and string packets --------------------------------------

Status handle(State &s, const msg::sendMessage::Request &r, Answer<msg::sendMessage> &answer, std::string &detail) {
    std::string reply;
    const Status st = s.message(std::string(r.message), reply, detail);
    // The reply is sent only on ok; otherwise the detail from message() explains the refusal.
    if (st == Status::ok) answer({reply});
    return st;
}

Status handle(State &s, const msg::sendString::Request &r, Answer<msg::sendString> &answer, std::string &) {
    std::vector<std::uint8_t> reply;
    const Status st = s.packet(std::vector<std::uint8_t>(r.packet.begin(), r.packet.end()), reply);
    if (st == Status::ok) answer({reply});
    return st;
}

// The order matters. The engine stops before the scopes drop their runs, and the scopes, which
// keep pointers to both engine and application, let go before either is destroyed. The engine was
// built on *app, so it goes first. The name is echoed while app still exists, and the display is
// refreshed last, when both are gone.
void Service::State::unload() {
    // Counts even with nothing loaded, so dimensions read earlier no longer match.
    ++application;
    display.setApplication({}, nullptr);  // before the engine it reads goes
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
    // The second step after the one in unload(): with number 4 before, the new application gets 6,
    // and 5 stood for the time between.
    ++application;
    // Has to be in place before the engine is made, which takes *app.
    app = std::move(loaded);
    // The engine gets a plain pointer to the diagnostics echo. The shared pointer in options keeps
    // that object alive, so it must not be replaced while an engine exists.
    engine = std::make_unique<Engine>(
        *app, EngineOptions{.simulation = options.simulation,
                            .priority = options.priority,
                            .lockMemory = options.lockMemory,
                            .diagnostics = options.diagnostics.get()});
    // The new engine has not been started yet, as Scopes::install() requires.
    scopes.install(*engine, *app);
    showApplication();
    say("loaded " + app->name);
}

// Silent unless the echo property is on, so callers report their events without testing it.
void Service::State::say(const std::string &event) const {
    if (echo) output.say(event);
}

namespace {
// Fills in whichever shared objects the caller left out, so the rest of the service can use all
// three without a null test. Events go to standard output and diagnostics to standard error unless
// the caller chose otherwise.
ServiceOptions withShared(ServiceOptions options) {
    if (!options.display) options.display = std::make_shared<DisplaySettings>();
    if (!options.echo) options.echo = std::make_shared<Echo>(STDOUT_FILENO);
    if (!options.diagnostics) options.diagnostics = std::make_shared<Echo>(STDERR_FILENO);
    return options;
}
}  // namespace

Service::Service(const ServiceOptions &options) : state_(std::make_unique<State>(withShared(options))) {}

// Runs the orderly unload explicitly instead of leaving it to the order in which the members of
// State are destroyed.
Service::~Service() { state_->unload(); }

// Never null, thanks to withShared, and still the same object after a reboot, which carries the
// options over.
std::shared_ptr<Echo> Service::diagnostics() const { return state_->options.diagnostics; }

zelwire::Status Service::serve(zelwire::Msg type, zelwire::Reader &in, zelwire::Writer &out,
                               std::string &detail, ServeContext *context) {
    // Stays in force when the type matches no core kind, because the lambda below is then not run.
    Status status = Status::unknownRequest;
    // The link's offer holds for this request only, however it ends.
    struct Offered {
        State &state;
        ~Offered() { state.context = nullptr; }
    } offered{*state_};
    state_->context = context;
    // Turns the number of the request into a type K. The overload of handle() is chosen by
    // K::Request at compile time, so a kind added to the schema without a handler does not build.
    // A request that cannot be decoded never reaches its handler.
    zelwire::visitCoreKind(std::uint16_t(type), [&]<class K>() {
        typename K::Request request;
        if (!decode(in, request)) {
            status = Status::badRequest;
            return;
        }
        Answer<K> answer(out);
        status = handle(*state_, request, answer, detail);
    });
    return status;
}

// Must not be called from within serve(), whose guard still refers to the old State when it ends.
// Options and sinks are copied out first because they live in the State about to be replaced.
void Service::reboot() {
    const ServiceOptions options = state_->options;
    const auto sinks = state_->addedSinks;
    state_->unload();
    // Resets the settings object, not the shared pointer. The display is shared and outlives the
    // State, so it would otherwise carry its old settings into the new one.
    options.display->reset();
    state_ = std::make_unique<State>(options);
    // Sinks are registered again here, so whoever added them need not notice the reboot, but they
    // must stay alive as long as the service.
    for (const auto &s : sinks) state_->addSink(*s.sink, s.type);
}

// Ends only what belongs to the session, its open files; the application and the scopes carry on.
void Service::endSession() { state_->files.closeAll(); }

void Service::addScopeSink(ScopeSink &sink, int type) { state_->addSink(sink, type); }

std::string Service::State::identification() const {
    return std::string(kVersion) + (options.simulation ? " (simulation)" : " (real time)");
}

std::string Service::identification() const { return state_->identification(); }

}  // namespace zeltarget
