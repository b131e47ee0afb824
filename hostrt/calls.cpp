// Named host functions, and calls of them and of modules.
#include "hostrt/exports.h"

#include <algorithm>

#include "hostrt/frames.h"
#include "hostrt/modules.h"
#include "hostrt/value.h"

namespace hostrt {
namespace {

using detail::Module;
using detail::Runtime;

// What answers a name: a host function, else a module.
struct Callee {
    // Shared with the function table, so the function outlives the removal or replacement of its
    // entry during the call.
    std::shared_ptr<const Function> function;
    // Not owned here; null when a function answers.
    Module *module = nullptr;
};

// Asks the registered functions first, then the modules, then the resolver, so a registered
// function hides a module of the same name. What the resolver returns is not put in the table, so
// it is asked again at the next call.
Callee resolve(const std::string &name) {
    Runtime &rt = detail::runtime();
    // At process exit the program's functions may refer to what is gone.
    const bool programAvailable = !rt.exiting;
    if (programAvailable) {
        auto it = rt.functions.find(name);
        if (it != rt.functions.end()) return {it->second, nullptr};
    }
    if (Module *module = detail::findModule(name)) return {nullptr, module};
    if (programAvailable && rt.resolver) {
        if (Function function = rt.resolver(name))
            return {std::make_shared<const Function>(std::move(function)), nullptr};
    }
    if (!programAvailable) throw HostError("Function '" + name + "' is not available while the process exits\n");
    throw HostError("Undefined function '" + name + "'\n");
}

// Runs the callee in a frame of its own; the outputs (max(nlhs, 1) slots) are
// the caller's when it returns.
std::vector<kxArray *> invoke(const std::string &name, int nlhs, int nrhs, const kxArray *prhs[]) {
    // Negative counts are taken as 0.
    nlhs = std::max(nlhs, 0);
    nrhs = std::max(nrhs, 0);
    for (int i = 0; i < nrhs; ++i) {
        if (!detail::isLive(prhs[i]))
            throw HostError("Argument " + std::to_string(i + 1) + " of '" + name + "' is not a value\n");
    }

    // One slot exists even for nlhs 0, so that a callee may leave an answer nobody asked for.
    std::vector<kxArray *> slots(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
    detail::CallFrame frame;
    detail::withHostErrors([&] {
        // Held for the call, so that the function may replace itself.
        const Callee callee = resolve(name);
        if (callee.module != nullptr) {
            // Scoped to this branch, so it ends with the entry point whether that returns or
            // throws.
            detail::Running running(*callee.module);
            callee.module->entry(nlhs, slots.data(), nrhs, prhs);
        } else {
            (*callee.function)(nlhs, slots.data(), nrhs, prhs);
        }
        // Reached only when the callee returns normally; an exception skips the handover.
        frame.passOutputs(slots.data(), slots.size(), name);
    });
    return slots;
}

}  // namespace

void registerFunction(const std::string &name, Function function) {
    detail::runtime().functions[name] = std::make_shared<const Function>(std::move(function));
}

void unregisterFunction(const std::string &name) { detail::runtime().functions.erase(name); }

// A name that only the resolver knows gives false here, although a call of it may succeed.
bool hasFunction(const std::string &name) {
    return detail::runtime().functions.contains(name) || detail::findModule(name) != nullptr;
}

void setResolver(Resolver resolver) { detail::runtime().resolver = std::move(resolver); }

std::vector<kxArray *> call(const std::string &name, int nlhs, const std::vector<const kxArray *> &args) {
    std::vector<const kxArray *> inputs = args;
    std::vector<kxArray *> outputs = invoke(name, nlhs, static_cast<int>(inputs.size()), inputs.data());
    // With no outputs requested, a null in the single slot means that the callee produced nothing,
    // and the caller gets an empty list.
    if (nlhs <= 0 && outputs[0] == nullptr) outputs.clear();
    return outputs;
}

CallOutcome tryCall(const std::string &name, int nlhs, const std::vector<const kxArray *> &args) {
    CallOutcome outcome;
    try {
        // Only a HostError becomes a failed outcome; other exceptions pass through to the caller.
        outcome.outputs = call(name, nlhs, args);
        outcome.ok = true;
    } catch (const HostError &error) {
        outcome.error = error.what();
    }
    return outcome;
}

}  // namespace hostrt

extern "C" {

void kexErrMsgTxt(const char *message) { throw hostrt::HostError(message == nullptr ? "" : message); }

int kexCallTAVRIN(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[], const char *name) {
    if (name == nullptr) throw hostrt::HostError("Undefined function ''\n");
    const std::vector<kxArray *> outputs = hostrt::invoke(name, nlhs, nrhs, prhs);
    // A non-null plhs needs room for max(nlhs, 1) entries, since one slot is written even when
    // nlhs is 0.
    if (plhs != nullptr) std::copy(outputs.begin(), outputs.end(), plhs);
    return 0;
}

}  // extern "C"
