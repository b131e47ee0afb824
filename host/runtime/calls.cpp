// Named host functions, and calls of them and of modules.
#include "host/runtime/exports.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "host/runtime/frames.h"
#include "host/runtime/modules.h"
#include "host/runtime/value.h"

namespace hostrt {
namespace {

using detail::Callee;
using detail::CalleeCache;
using detail::Module;
using detail::Runtime;

// A registered function or a loaded module: what the cache may keep.
Callee lookUp(const std::string &name) {
    Runtime &rt = detail::runtime();
    auto it = rt.functions.find(name);
    if (it != rt.functions.end()) {
        const Function &function = *it->second;
        const kexEntryPoint *plain = function.target<kexEntryPoint>();
        return {&function, nullptr, plain != nullptr ? *plain : nullptr};
    }
    return {nullptr, detail::findModule(name)};
}

// `resolved` holds a function the resolver makes, for the time of the call.
Callee resolve(std::string_view name, Function &resolved) {
    Runtime &rt = detail::runtime();
    // At process exit the program's functions may refer to what is gone.
    if (rt.exiting) {
        if (Module *module = detail::findModule(std::string(name))) return {nullptr, module};
        throw HostError("Function '" + std::string(name) + "' is not available while the process exits\n");
    }
    CalleeCache &cache = rt.callees;
    for (const CalleeCache::Entry &entry : cache.entries)
        if (entry.address == name.data() && entry.name == name) return entry.callee;

    const std::string key(name);
    Callee callee = lookUp(key);
    if (callee.function != nullptr || callee.module != nullptr) {
        CalleeCache::Entry &entry = cache.entries[cache.next];
        entry.address = nullptr;  // stays unused if the copy of the name fails
        entry.name = key;
        entry.callee = callee;
        entry.address = name.data();
        cache.next = (cache.next + 1) % CalleeCache::kSize;
        return callee;
    }
    // The resolver is asked every time: what it answers may change.
    if (rt.resolver) {
        resolved = rt.resolver(key);
        if (resolved) return {&resolved, nullptr};
    }
    throw HostError("Undefined function '" + key + "'\n");
}

// Empty output slots for a call: on the stack for the common few.
class Slots {
public:
    explicit Slots(std::size_t count) : count_(count) {
        if (count > kInline) heap_ = std::make_unique<kxArray *[]>(count);
        data_ = heap_ ? heap_.get() : inline_;
    }
    kxArray **data() { return data_; }
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kInline = 8;
    std::size_t count_;
    kxArray *inline_[kInline] = {};
    std::unique_ptr<kxArray *[]> heap_;
    kxArray **data_;
};

// A planned allocation failure covers the allocations of one top-level call
// (and of the calls it makes), from its start to its end.
class FaultWindow {
public:
    FaultWindow() : fault_(detail::runtime().allocationFault), top_(detail::runtime().current == &detail::runtime().program) {
        if (!top_ || fault_.planned == 0) return;
        fault_.countdown = fault_.planned;
        fault_.planned = 0;
        fault_.failed = testing::Failed::nothing;
    }
    ~FaultWindow() {
        if (top_) fault_.countdown = 0;
    }
    FaultWindow(const FaultWindow &) = delete;
    FaultWindow &operator=(const FaultWindow &) = delete;

private:
    detail::AllocationFault &fault_;
    bool top_;
};

// Runs the callee in a frame of its own. When it returns, its outputs
// (max(nlhs, 1) slots) are in plhs and are the caller's; on an error plhs is
// left as it was.
void invoke(std::string_view name, int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    nlhs = std::max(nlhs, 0);
    nrhs = std::max(nrhs, 0);
    for (int i = 0; i < nrhs; ++i) {
        if (!detail::isLive(prhs[i]))
            throw HostError("Argument " + std::to_string(i + 1) + " of '" + std::string(name) + "' is not a value\n");
    }

    FaultWindow window;
    Slots slots(static_cast<std::size_t>(std::max(nlhs, 1)));
    detail::CallFrame frame;
    Function resolved;
    detail::withHostErrors([&] {
        const Callee callee = resolve(name, resolved);
        if (callee.module != nullptr) {
            detail::Running running(*callee.module);
            callee.module->entry(nlhs, slots.data(), nrhs, prhs);
        } else if (callee.plain != nullptr) {
            callee.plain(nlhs, slots.data(), nrhs, prhs);
        } else {
            (*callee.function)(nlhs, slots.data(), nrhs, prhs);
        }
        frame.passOutputs(slots.data(), slots.size(), name);
    });
    std::copy(slots.data(), slots.data() + slots.size(), plhs);
}

}  // namespace

namespace detail {

void forgetCallees() {
    CalleeCache &cache = runtime().callees;
    for (CalleeCache::Entry &entry : cache.entries) entry = {};
}

}  // namespace detail

namespace {

// A function taken out of the table while a call runs may be the one running.
void retire(std::shared_ptr<const Function> function) {
    Runtime &rt = detail::runtime();
    if (function != nullptr && rt.current != &rt.program) rt.retired.push_back(std::move(function));
}

}  // namespace

void registerFunction(const std::string &name, Function function) {
    auto made = std::make_shared<const Function>(std::move(function));
    std::shared_ptr<const Function> &slot = detail::runtime().functions[name];
    retire(std::exchange(slot, std::move(made)));
    detail::forgetCallees();
}

void unregisterFunction(const std::string &name) {
    Runtime &rt = detail::runtime();
    auto it = rt.functions.find(name);
    if (it == rt.functions.end()) return;
    retire(std::move(it->second));
    rt.functions.erase(it);
    detail::forgetCallees();
}

bool hasFunction(const std::string &name) {
    return detail::runtime().functions.contains(name) || detail::findModule(name) != nullptr;
}

void setResolver(Resolver resolver) { detail::runtime().resolver = std::move(resolver); }

void call(const std::string &name, int nlhs, kxArray *outputs[], int nrhs, const kxArray *inputs[]) {
    invoke(name, nlhs, outputs, nrhs, inputs);
}

std::vector<kxArray *> call(const std::string &name, int nlhs, const std::vector<const kxArray *> &args) {
    std::vector<const kxArray *> inputs = args;
    std::vector<kxArray *> outputs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
    invoke(name, nlhs, outputs.data(), static_cast<int>(inputs.size()), inputs.data());
    if (nlhs <= 0 && outputs[0] == nullptr) outputs.clear();
    return outputs;
}

CallOutcome tryCall(const std::string &name, int nlhs, const std::vector<const kxArray *> &args) {
    CallOutcome outcome;
    try {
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
    if (plhs != nullptr) {
        hostrt::invoke(name, nlhs, plhs, nrhs, prhs);
        return 0;
    }
    // Without slots of the caller's, the outputs go to slots of our own and
    // stay with the caller's frame, which reclaims them.
    hostrt::Slots unwanted(static_cast<std::size_t>(std::max(nlhs, 1)));
    hostrt::invoke(name, nlhs, unwanted.data(), nrhs, prhs);
    return 0;
}

}  // extern "C"
