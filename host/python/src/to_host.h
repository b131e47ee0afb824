// Python values to host values (the table is in the package's docstring).
#ifndef ZEL_PYTHON_TO_HOST_H
#define ZEL_PYTHON_TO_HOST_H

#include <Python.h>

#include "owned_value.h"

namespace zel {

// Dicts, lists and tuples nested deeper than this are refused.
inline constexpr int kDeepestNesting = 1000;

// A new host value holding the Python value. Throws pybind11::type_error for
// a value that has no host form, pybind11::value_error for a value nested too
// deep, pybind11::error_already_set (OverflowError) for an int beyond the
// range of a double, or for a failure of Python's own.
OwnedValue toHost(PyObject *value);

}  // namespace zel

#endif
