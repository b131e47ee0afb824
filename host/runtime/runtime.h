// The runtime's state, one per process, shared by its parts.
#ifndef ZEL_HOST_RUNTIME_RUNTIME_H
#define ZEL_HOST_RUNTIME_RUNTIME_H

#include "host/runtime/exports.h"

#include <memory>
#include <unordered_map>

#include "host/runtime/owned_list.h"

namespace hostrt::detail {

struct Block;

// What one call (or the program, outside every call) owns: its top-level
// values and its blocks. Values inside a structure or cell are not listed.
// An empty frame holds no memory of its own.
struct Frame {
    OwnedList<kxArray> values;
    OwnedList<Block> blocks;
    Frame *caller = nullptr;  // the enclosing call's frame, or the program's; nullptr for the program's
};

// A queue linked through the values' next.
struct SpareValues {
    kxArray *oldest = nullptr;
    kxArray *newest = nullptr;
};

struct Module {
    std::string name;
    void *handle = nullptr;
    kexEntryPoint entry = nullptr;
    int locks = 0;
    std::vector<void (*)()> exitHandlers;  // in registration order, each once
};

// A module whose entry (or exit handlers) runs, on the stack of the call.
struct RunningModule {
    Module *module;
    RunningModule *outer;  // the module running around it, nullptr for none
};

// What answers a name: a host function, else a module. Neither is owned: a
// registered function stays alive while any call runs (Runtime::retired).
struct Callee {
    const Function *function = nullptr;
    Module *module = nullptr;
    // The function's own pointer when it holds a plain function (as most
    // built-in host functions are), called without the wrapper.
    kexEntryPoint plain = nullptr;
};

// The callees of the names called lately, by the address of the name's text:
// a module names the functions it calls with the same literal on every call.
// The text is compared too, as the address may since hold another name.
// Forgotten whenever a function or module comes or goes.
struct CalleeCache {
    struct Entry {
        const char *address = nullptr;  // of the name's first character
        std::string name;
        Callee callee;
    };
    static constexpr std::size_t kSize = 8;
    Entry entries[kSize];
    std::size_t next = 0;  // the entry replaced next
};

// An allocation a test makes fail (hostrt::testing::failAllocation).
struct AllocationFault {
    std::size_t planned = 0;    // k, for the next top-level call
    std::size_t countdown = 0;  // allocations to the one that fails; 0: none planned
    testing::Failed failed = testing::Failed::nothing;
};

struct Runtime {
    Runtime();

    std::unordered_map<std::string, std::shared_ptr<const Function>> functions;
    // Functions replaced or removed while a call runs, which may be running
    // one of them: kept until the outermost call ends.
    std::vector<std::shared_ptr<const Function>> retired;
    Resolver resolver;
    std::vector<std::unique_ptr<Module>> modules;  // in load order
    RunningModule *running = nullptr;              // the innermost, linked to the ones it runs in
    CalleeCache callees;

    Frame program;
    // The innermost call's frame, linked to its callers' and ending at
    // `program`: the program's own when no call runs.
    Frame *current = &program;

    OwnedList<Block> persistentBlocks;
    // Values given back, kept for reuse and never freed: a stale handle still
    // points at a value of the runtime, which reads as dead. Reused oldest
    // first, so that a handle reads as dead for as long as can be.
    SpareValues spareValues;

    AllocationFault allocationFault;

    PrintSink sink;
    // Set while modules are unloaded at process exit: the program's functions
    // and sink may already be gone then (a Python front end is finalized).
    bool exiting = false;
};

// Made when the runtime's library is loaded, before any program or module
// that uses it runs; never destroyed, so that it still serves the unloading
// at process exit. A plain pointer: it is read many times in every call.
extern Runtime *const runtimeInstance;
inline Runtime &runtime() { return *runtimeInstance; }

// The frame that owns what is made now.
inline Frame &currentFrame() { return *runtime().current; }

// Forgets the cached callees; called when the functions or modules change.
void forgetCallees();

void registerBuiltins(Runtime &rt);

}  // namespace hostrt::detail

#endif
