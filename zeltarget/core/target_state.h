// What the virtual target holds behind its services: the loaded application
// and its engine, its scopes, the target's settings and an open bulk
// parameter update.
// Only the I/O thread touches it; the engine's loop has its own data.
#ifndef ZEL_TARGET_CORE_TARGET_STATE_H
#define ZEL_TARGET_CORE_TARGET_STATE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zeltarget/core/display_settings.h"
#include "zeltarget/core/echo.h"
#include "zeltarget/loop/engine.h"
#include "zeltarget/core/fs/file_scopes.h"
#include "zeltarget/core/fs/file_system.h"
#include "zeltarget/core/model.h"
#include "zeltarget/core/refusal.h"
#include "zeltarget/core/scopes/scopes.h"
#include "zeltarget/service.h"

namespace zeltarget {

using zelwire::Reader;
using zelwire::Status;
using zelwire::Writer;

// The text "nolegalmessage": the target does not accept the message.
inline constexpr std::string_view kRejected = "nolegalmessage";

struct Service::State {
    explicit State(const ServiceOptions &o) : options(o), display(*options.display) {
        scopes.addSink(fileScopes, int(zelwire::ScopeType::file));
    }

    ServiceOptions options;
    // What the link serving the request at hand offers; none between requests.
    ServeContext *context = nullptr;
    DisplaySettings &display;
    std::chrono::steady_clock::time_point booted = std::chrono::steady_clock::now();
    // The file system under <root>/fs, and the file scopes that write there:
    // declared before the scopes, whose hand-over thread writes through them.
    fs::FileSystem files{options.root.empty() ? options.root : options.root / fs::kFolder, options.fsQuota};
    fs::FileScopes fileScopes{files};
    // Declared before the engine, so that it outlives the engine, whose loop
    // calls the scopes' hook. The display draws the target scopes; the file
    // scopes' settings come and go with their scopes.
    scopes::Scopes scopes{[this](std::int32_t scope, zelwire::ScopeType type, bool defined) {
        if (type == zelwire::ScopeType::target) {
            if (defined)
                display.addScope(scope);
            else
                display.removeScope(scope);
        } else if (type == zelwire::ScopeType::file) {
            if (defined)
                fileScopes.added(scope);
            else
                fileScopes.removed(scope);
        }
    }};
    std::unique_ptr<Application> app;
    std::unique_ptr<Engine> engine;
    // Names the loaded application to a host that keeps its parameters'
    // dimensions: a new value at every load and unload, and a random start at
    // boot, so that a host's table from before a reboot or a restart does not
    // match by chance either.
    std::uint32_t application = std::random_device{}();
    bool echo = false;
    Echo &output{*options.echo};  // what echo says, from a thread of its own
    // The sinks registered through Service::addScopeSink, kept across a reboot.
    std::vector<scopes::Scopes::SinkEntry> addedSinks;
    void addSink(ScopeSink &sink, int type) {
        addedSinks.push_back({&sink, type});
        scopes.addSink(sink, type);
    }

    // The bulk parameter update between its start and end messages.
    struct Bulk {
        bool open = false;
        std::int32_t expected = 0;
        std::vector<std::int32_t> values;
    } bulk;

    double sessionTime() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - booted).count();
    }
    // The engine after a loop that ended by itself has been joined.
    Engine *settled() {
        if (engine) engine->settle();
        showApplication();
        return engine.get();
    }
    // Tells the display the application's name and whether it runs.
    void showApplication() {
        display.setApplication(app ? app->name : std::string(), engine ? &engine->runningFlag() : nullptr);
    }
    void unload();
    void install(std::unique_ptr<Application> loaded);
    void say(const std::string &event) const;  // a line on stdout while echo is on, never waited for
    std::string identification() const;

    // sendMessage and sendString
    Status message(const std::string &text, std::string &reply, std::string &detail);
    Status packet(const std::vector<std::uint8_t> &in, std::vector<std::uint8_t> &reply);
};

// What a request that needs an application asks first: ok, with a loop that
// ended by itself joined, or noApplication.
inline Status needApp(Service::State &s, std::string &detail) {
    if (!s.app) return refuse(detail, Status::noApplication, "no application loaded");
    s.settled();
    return Status::ok;
}

}  // namespace zeltarget

#endif
