// Loaded modules, as the calls see them.
#ifndef ZEL_HOST_RUNTIME_MODULES_H
#define ZEL_HOST_RUNTIME_MODULES_H

#include "host/runtime/runtime.h"

namespace hostrt::detail {

Module *findModule(const std::string &name);

// Marks a module as running for the time of its entry (or its exit handlers):
// the kex services act on the innermost one.
class Running {
public:
    explicit Running(Module &module) : entry_{&module, runtime().running} { runtime().running = &entry_; }
    ~Running() { runtime().running = entry_.outer; }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    RunningModule entry_;
};

}  // namespace hostrt::detail

#endif
