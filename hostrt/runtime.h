// The runtime's state, one per process, shared by its parts.
#ifndef ZEL_HOSTRT_RUNTIME_H
#define ZEL_HOSTRT_RUNTIME_H

#include "hostrt/exports.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace hostrt::detail {

// What one call (or the program, outside every call) owns: its top-level
// values and its blocks. Values inside a structure or cell are not listed.
struct Frame {
    std::unordered_set<kxArray *> values;
    std::unordered_set<void *> blocks;
};

struct Block {
    std::size_t size = 0;
    Frame *owner = nullptr;  // nullptr: persistent, freed only by kxFree
};

struct Module {
    std::string name;
    void *handle = nullptr;
    kexEntryPoint entry = nullptr;
    int locks = 0;
    std::vector<void (*)()> exitHandlers;  // in registration order, each once
};

struct Runtime {
    Runtime();

    std::unordered_map<std::string, std::shared_ptr<const Function>> functions;
    Resolver resolver;
    std::vector<std::unique_ptr<Module>> modules;  // in load order
    std::vector<Module *> running;                 // innermost last

    Frame program;
    std::vector<Frame *> frames;  // innermost last; none: the program's turn

    std::unordered_set<const kxArray *> values;  // every live value, contained ones too
    std::unordered_map<void *, Block> blocks;     // every live block

    PrintSink sink;
    // Set while modules are unloaded at process exit: the program's functions
    // and sink may already be gone then (a Python front end is finalized).
    bool exiting = false;
};

// Never destroyed, so that it still serves the unloading at process exit.
Runtime &runtime();

// The frame that owns what is made now.
Frame &currentFrame();

void registerBuiltins(Runtime &rt);

}  // namespace hostrt::detail

#endif
