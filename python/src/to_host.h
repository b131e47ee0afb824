// Python values to host values (the table is in the package's docstring).
#ifndef ZEL_PYTHON_TO_HOST_H
#define ZEL_PYTHON_TO_HOST_H

#include <Python.h>

#include "owned_value.h"

namespace zel {

// A new host value holding the Python value. Throws pybind11::type_error (or
// pybind11::error_already_set) for a value that has no host form.
OwnedValue toHost(PyObject *value);

}  // namespace zel

#endif
