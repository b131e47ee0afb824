// The scopes of the loaded application as the I/O thread keeps them: their
// numbers, types, signals and settings, the run each was last started with,
// and the finished acquisition the host reads. A small worker thread takes
// the finished acquisitions of target and file scopes out of their runs and
// hands them to the registered sinks; the real-time loop never calls a sink.
//
// Every member but addSink is for the I/O thread; the worker shares with it
// only what m_ guards (the map of scopes, the sinks, the removals to tell).
#ifndef ZEL_TARGET_CORE_SCOPES_SCOPES_H
#define ZEL_TARGET_CORE_SCOPES_SCOPES_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/zelapi_types.h"
#include "proto/messages.h"
#include "zeltarget/loop/engine.h"
#include "zeltarget/core/model.h"
#include "zeltarget/core/scope_sink.h"
#include "zeltarget/core/scopes/bank.h"
#include "zeltarget/core/scopes/run.h"

namespace zeltarget::scopes {

inline constexpr std::int32_t kMaxSamples = 100000;     // samples of one acquisition
inline constexpr std::size_t kMaxValues = 4000000;      // doubles the buffers of all started scopes hold
inline constexpr std::int32_t kDefaultSamples = 1000;

// What the host sets; a start copies them into the run.
struct Settings {
    std::vector<std::int32_t> signals;
    std::int32_t samples = kDefaultSamples;
    std::int32_t prePost = 0;
    std::int32_t decimation = 1;
    std::int32_t triggerMode = 0;
    std::int32_t triggerSignal = 0;
    std::int32_t triggerScope = 0;
    std::int32_t triggerScopeSample = 0;
    double triggerLevel = 0.0;
    std::int32_t triggerSlope = 0;
    std::int32_t autorestart = 0;
};

class Scopes {
public:
    using Status = zelwire::Status;

    // Told on the I/O thread of every scope defined (true) and gone (false).
    using DefinitionWatch = std::function<void(std::int32_t scope, zelwire::ScopeType type, bool defined)>;
    explicit Scopes(DefinitionWatch watch = {});
    ~Scopes();
    Scopes(const Scopes &) = delete;
    Scopes &operator=(const Scopes &) = delete;

    // Any thread. `type` is a ScopeType code; the sink must outlive this.
    void addSink(ScopeSink &sink, int type);
    struct SinkEntry {
        ScopeSink *sink;
        int type;
    };
    std::vector<SinkEntry> sinks() const;

    // The application: install() with its engine stopped, unload() after the
    // engine stopped (every scope goes), beforeStart() before each start.
    void install(Engine &engine, const Application &app);
    void unload();
    void beforeStart();

    Status add(std::int32_t type, std::int32_t number, std::string &detail);
    Status remove(std::int32_t number, std::string &detail);
    std::vector<std::int32_t> list() const;  // ascending
    std::size_t count(zelwire::ScopeType type) const;
    Status addSignal(std::int32_t number, std::int32_t signal, std::string &detail);
    Status removeSignal(std::int32_t number, std::int32_t signal, std::string &detail);
    Status signals(std::int32_t number, std::vector<std::int32_t> &out, std::string &detail);
    // A scope's signals and sample count at once; with definitions(), what a
    // host may keep of it.
    Status shape(std::int32_t number, std::vector<std::int32_t> &signals, std::int32_t &samples, std::string &detail);
    // The number of the scopes' definitions: random at the start, and new at
    // every change of any scope's signals or settings, a scope added or
    // removed, an application installed or unloaded. Never 0.
    std::uint32_t definitions() const { return definitions_; }
    Status start(std::int32_t number, std::string &detail);
    Status stop(std::int32_t number, std::string &detail);
    Status trigger(std::int32_t number, std::string &detail);
    // Samples first, first + step, ... (count of them) of one signal of the
    // acquisition the host sees: where they are, valid until the next
    // request on the scopes.
    struct Window {
        const double *values = nullptr;  // the signal's first sample
        std::size_t first = 0, count = 0, step = 1;
    };
    Status data(std::int32_t number, std::int32_t signal, std::int32_t first, std::int32_t count,
                std::int32_t step, Window &out, std::string &detail);
    // The same window of every signal of that acquisition: the acquisition
    // itself and the number the host's view of it has, which a new view of
    // any scope changes. An acquisition is never changed once taken out of
    // its run (a new one is a new object), so a reply may be written from
    // its columns for as long as it holds this reference.
    struct Columns {
        std::shared_ptr<const Acquisition> acquisition;
        std::uint32_t view = 0;
        std::size_t first = 0, count = 0, step = 1;
    };
    Status columns(std::int32_t number, std::int32_t first, std::int32_t count, std::int32_t step, Columns &out,
                   std::string &detail);
    // What a run could not keep: the samples it lost and the acquisitions it
    // completed so far, and the samples lost before the acquisition the host
    // reads now ended (0 without one), all counted from the scope's start.
    struct Counts {
        std::uint64_t lost = 0, completed = 0, lostBeforeView = 0;
    };
    Status counts(std::int32_t number, Counts &out, std::string &detail);
    Status record(std::int32_t number, ScopeRecord &out, std::string &detail);
    Status setRecord(const ScopeRecord &record, std::string &detail);
    Status get(zelwire::Prop prop, std::int32_t number, std::vector<double> &out, std::string &detail);
    Status set(zelwire::Prop prop, std::int32_t number, const std::vector<double> &values, std::string &detail);

private:
    struct Scope {
        std::int32_t number = 0;
        zelwire::ScopeType type = zelwire::ScopeType::host;
        std::size_t slot = 0;
        Settings settings;
        std::unique_ptr<Run> run;
        // The acquisition the host reads, and whether it has read from it.
        std::shared_ptr<const Acquisition> view;
        bool viewRead = false;
        std::uint32_t viewNumber = 0;  // changes with every new view
        // Target and file scopes: the last one the worker handed over (m_).
        std::shared_ptr<const Acquisition> latest;
    };
    struct Retired {
        std::unique_ptr<Run> run;
        std::uint64_t mark;
    };
    struct Removal {
        std::int32_t scope;
        zelwire::ScopeType type;
    };

    Status find(std::int32_t number, Scope *&scope, std::string &detail);
    // The acquisition the host views, once the window is checked against it.
    Status viewWindow(std::int32_t number, std::int32_t first, std::int32_t count, std::int32_t step,
                      std::uint32_t most, Scope *&scope, std::string &detail);
    Status check(const Settings &settings, std::string &detail) const;
    bool loopRunning() const { return engine_ && engine_->running(); }
    zelwire::ScopeState state(const Scope &scope) const;
    void changed();             // the definitions moved on
    void retire(Scope &scope);  // under m_
    void reclaim();
    void collect(Scope &scope);
    void moveOn(Scope &scope);
    static std::shared_ptr<const Acquisition> takeOut(const Scope &scope, Buffer &buffer);
    void work();

    DefinitionWatch watch_;
    Engine *engine_ = nullptr;
    const Application *app_ = nullptr;
    ScopeBank bank_;
    std::vector<Retired> retired_;

    mutable std::mutex m_;
    std::condition_variable wake_;
    std::map<std::int32_t, Scope> scopes_;
    std::vector<SinkEntry> sinks_;
    std::vector<Removal> removals_;
    // The worker's own copies of a round's work, kept from one round to the
    // next so that a round in steady state allocates nothing; no other
    // thread touches them.
    struct Delivery {
        std::shared_ptr<const Acquisition> acquisition;
        std::uint64_t run;
    };
    std::vector<Removal> workerRemovals_;
    std::vector<Delivery> workerDeliveries_;
    std::vector<SinkEntry> workerSinks_;
    std::uint32_t views_ = 0;    // views handed to the host, over every scope
    std::uint32_t definitions_ = std::random_device{}() | 1u;
    std::uint64_t changes_ = 0;  // runs started, scopes gone: what wakes the worker
    bool quit_ = false;
    std::thread worker_;
};

}  // namespace zeltarget::scopes

#endif
