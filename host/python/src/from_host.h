// Host values to Python values (the table is in the package's docstring).
#ifndef ZEL_HOST_PYTHON_SRC_FROM_HOST_H
#define ZEL_HOST_PYTHON_SRC_FROM_HOST_H

#include <pybind11/pybind11.h>

#include "module/kex/kex.h"

namespace zel {

// A new Python value holding a copy of the host value; None for nullptr.
// Throws pybind11::type_error for a value of an unknown class.
pybind11::object fromHost(const kxArray *value);

// The same for an output of a call, which the program owns: a large real
// numeric array hands its data to the numpy array instead of a copy, and
// the value is destroyed (set to nullptr); any other is converted as by
// fromHost and left to the caller.
pybind11::object fromHostOutput(kxArray *&value);

}  // namespace zel

#endif
