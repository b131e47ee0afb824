// Python values to host values (the table is in the package's docstring).
#ifndef ZEL_HOST_PYTHON_SRC_TO_HOST_H
#define ZEL_HOST_PYTHON_SRC_TO_HOST_H

#include <pybind11/pybind11.h>

#include "owned_value.h"

namespace zel {

// Dicts, lists and tuples nested deeper than this are refused.
inline constexpr int kDeepestNesting = 1000;

// A new host value holding the Python value. Throws pybind11::type_error for
// a value that has no host form, pybind11::value_error for a value nested too
// deep, pybind11::error_already_set (OverflowError) for an int beyond the
// range of a double, or for a failure of Python's own.
OwnedValue toHost(PyObject *value);

// The same for an argument of a call of the module: outside every call, a
// bytes object or a real numeric or logical numpy array is handed over
// without a copy, its elements read in place by the host through `kept` (the
// array itself, or its copy in column-major order and the host's element type
// when it is not already), which must outlive the value. The module reads its inputs only; numpy
// refuses to resize an array that `kept` references; an array that another
// thread writes during the call is read as it changes, as numpy's own
// functions read an array while they let other threads run.
OwnedValue toHostInput(PyObject *value, pybind11::object &kept);

// The same into `slot`, a kept value (hostrt::keepValue), for an argument of
// a form that one takes: a float, an int, a str of a few characters, and what
// toHostInput reads in place. False, with the slot and `kept` left as they
// were, for any other argument. A slot that reads in place must be refilled
// with something else before `kept` is let go.
bool refillInput(PyObject *value, kxArray *slot, pybind11::object &kept);

}  // namespace zel

#endif
