// zelgate(*args, nargout=None): the call of the module from Python.
#ifndef ZEL_PYTHON_GATEWAY_CALL_H
#define ZEL_PYTHON_GATEWAY_CALL_H

#include <pybind11/pybind11.h>

#include <string>

namespace zel {

// The module's name in the host, which is also how it calls itself.
inline const std::string kModuleName = "zelgate";

// The function object zelgate, a fast built-in of the extension module.
pybind11::object zelgateFunction(pybind11::module_ &extension);

// The module file loaded when ZEL_MODULE is not set.
void setDefaultModulePath(std::string path);

// True while a call of the module is running (a host function runs inside it).
bool callRunning();

}  // namespace zel

#endif
