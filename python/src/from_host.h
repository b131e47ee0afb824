// Host values to Python values (the table is in the package's docstring).
#ifndef ZEL_PYTHON_FROM_HOST_H
#define ZEL_PYTHON_FROM_HOST_H

#include <pybind11/pybind11.h>

#include "host/kex.h"

namespace zel {

// A new Python value holding a copy of the host value; None for nullptr.
// Throws pybind11::type_error for a value of an unknown class.
pybind11::object fromHost(const kxArray *value);

}  // namespace zel

#endif
