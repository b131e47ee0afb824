// zelgate(*args, nargout=None): the call of the module from Python.
#ifndef ZEL_HOST_PYTHON_SRC_GATEWAY_CALL_H
#define ZEL_HOST_PYTHON_SRC_GATEWAY_CALL_H

#include <pybind11/pybind11.h>

#include <string>

#include "host/runtime/host.h"

namespace zel {

// The module's name in the host, which is also how it calls itself.
inline const std::string kModuleName = "zelgate";

// The function object zelgate, a fast built-in of the extension module.
pybind11::object zelgateFunction(pybind11::module_ &extension);

// The module file loaded when ZEL_MODULE is not set.
void setDefaultModulePath(std::string path);

// Unloads the module as hostrt::unloadModule does; the next call loads it
// again. Every unloading of the front end's goes through here.
hostrt::UnloadResult unloadModule(bool force);

// The host runtime and the module serve one thread at a time. A turn is that
// thread's, taken with the GIL held: another thread's turn waits, without the
// GIL, until the thread that has it ends its own; the thread that has it may
// take it again (a host function calling the module). A host function that
// waits for another thread's call of the module waits forever.
class ModuleTurn {
public:
    ModuleTurn();
    ~ModuleTurn();
    ModuleTurn(const ModuleTurn &) = delete;
    ModuleTurn &operator=(const ModuleTurn &) = delete;
};

// True while a call of the module by this thread is running (a host function
// runs inside it).
bool callRunning();

}  // namespace zel

#endif
