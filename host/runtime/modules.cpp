// Modules: loading, unloading, and the kex services of the running module.
#include "host/runtime/exports.h"

#include <algorithm>
#include <cstdlib>

#include "host/runtime/frames.h"
#include "host/runtime/module_files.h"
#include "host/runtime/modules.h"

namespace hostrt {
namespace {

using detail::Module;
using detail::Runtime;

bool isRunning(const Module &module) {
    for (const detail::RunningModule *running = detail::runtime().running; running != nullptr; running = running->outer)
        if (running->module == &module) return true;
    return false;
}

// Process exit runs these in reverse order of registration, and a module's own
// static destructors were registered while it was opened: registering after
// every load lets the exit handlers run while the module is still whole.
void unloadAtExit() {
    Runtime &rt = detail::runtime();
    if (rt.modules.empty()) return;
    rt.exiting = true;
    try {
        unloadAllModules();
    } catch (...) {
        // Nothing is left to report to at exit.
    }
    rt.exiting = false;
}

// The exit handlers, in a frame of their own with the module running; the
// first error raised is reported, the other handlers still run.
std::string runExitHandlers(Module &module) {
    std::string error;
    detail::CallFrame frame;
    detail::Running running(module);
    const std::vector<void (*)()> handlers = module.exitHandlers;
    for (void (*handler)() : handlers) {
        try {
            detail::withHostErrors(handler);
        } catch (const HostError &raised) {
            if (error.empty()) error = raised.what();
        }
    }
    return error;
}

}  // namespace

void loadModule(const std::string &path, const std::string &name) {
    Runtime &rt = detail::runtime();
    if (detail::findModule(name) != nullptr) throw HostError("A module named '" + name + "' is already loaded\n");
    const detail::ModuleFile file = detail::openModuleFile(path);
    auto module = std::make_unique<Module>();
    module->name = name;
    module->handle = file.handle;
    module->entry = reinterpret_cast<kexEntryPoint>(file.entry);
    rt.modules.push_back(std::move(module));
    detail::forgetCallees();
    std::atexit(unloadAtExit);
}

UnloadResult unloadModule(const std::string &name, bool force) {
    UnloadResult result;
    Module *module = detail::findModule(name);
    // A running module's code is still on the stack: it is never closed.
    if (module == nullptr || isRunning(*module) || (module->locks > 0 && !force)) return result;
    result.error = runExitHandlers(*module);

    // The handlers may have loaded or unloaded other modules.
    auto &modules = detail::runtime().modules;
    auto it = std::find_if(modules.begin(), modules.end(), [&](const auto &m) { return m.get() == module; });
    if (it == modules.end()) return result;
    detail::closeModuleFile(module->handle);
    modules.erase(it);
    detail::forgetCallees();
    result.unloaded = true;
    return result;
}

void unloadAllModules() {
    auto &modules = detail::runtime().modules;
    std::vector<std::string> names;
    for (const auto &module : modules) names.push_back(module->name);
    for (auto name = names.rbegin(); name != names.rend(); ++name) unloadModule(*name, true);
}

bool isModuleLoaded(const std::string &name) { return detail::findModule(name) != nullptr; }

int lockCount(const std::string &name) {
    const Module *module = detail::findModule(name);
    return module == nullptr ? 0 : module->locks;
}

namespace detail {

Module *findModule(const std::string &name) {
    for (const auto &module : runtime().modules)
        if (module->name == name) return module.get();
    return nullptr;
}

}  // namespace detail
}  // namespace hostrt

namespace {

hostrt::detail::Module *runningModule() {
    const hostrt::detail::RunningModule *running = hostrt::detail::runtime().running;
    return running == nullptr ? nullptr : running->module;
}

}  // namespace

extern "C" {

const char *kexFunctionName(void) {
    const hostrt::detail::Module *module = runningModule();
    return module == nullptr ? "" : module->name.c_str();
}

// A module commonly registers its handler on every call: it is kept once, so
// that it runs once at unload.
int kexAtExit(void (*handler)(void)) {
    hostrt::detail::Module *module = runningModule();
    if (module == nullptr || handler == nullptr) return 1;
    auto &handlers = module->exitHandlers;
    if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(handler);
    return 0;
}

void kexLock(void) {
    if (hostrt::detail::Module *module = runningModule()) ++module->locks;
}

void kexUnlock(void) {
    hostrt::detail::Module *module = runningModule();
    if (module != nullptr && module->locks > 0) --module->locks;
}

bool kexIsLocked(void) {
    const hostrt::detail::Module *module = runningModule();
    return module != nullptr && module->locks > 0;
}

}  // extern "C"
