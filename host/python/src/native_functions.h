// The host functions the front end answers in C++: "getportfunc" runs on every
// call of the module, so it must be cheap; "exist" and the script resolver
// serve the module's fallback to scripts in the private directory.
#ifndef ZEL_HOST_PYTHON_SRC_NATIVE_FUNCTIONS_H
#define ZEL_HOST_PYTHON_SRC_NATIVE_FUNCTIONS_H

#include <pybind11/pybind11.h>

#include "module/kex/kex.h"

namespace zel {

// What "getportfunc" takes for a handle: a real 1x1 double.
bool isHandle(const kxArray *value);

// Registers "getportfunc" and "exist".
void registerNativeFunctions();

// Lets the host run scripts by name: for a plain name (a letter, then
// letters, digits and underscores) that no function answers, `finder(name)`
// gives a Python callable for the script, or None when there is none.
void setScriptFinder(pybind11::object finder);

}  // namespace zel

#endif
