// Python callables as host functions, and Python errors as host errors.
//
// A host function written in Python is called as f(*args, nargout=n) with the
// inputs mapped to Python; it returns None (no output), a value (output 1) or
// a tuple of values (outputs 1, 2, ...). A Python exception it raises becomes
// a host error with the exception's text.
#ifndef ZEL_HOST_PYTHON_SRC_PYTHON_FUNCTIONS_H
#define ZEL_HOST_PYTHON_SRC_PYTHON_FUNCTIONS_H

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "host/runtime/host.h"

namespace zel {

// A reference that the host runtime may keep past the interpreter's end (its
// functions are never destroyed): released only while Python runs.
using HeldObject = std::shared_ptr<PyObject>;
HeldObject hold(pybind11::object object);

hostrt::Function pythonFunction(pybind11::object callable);

// In a catch block: the host error text of the exception being handled (a
// Python error, or a value the host cannot take), remembered as the cause of
// the ZelError that raiseHostError makes of it.
std::string hostErrorOfCurrentException();

// Raises the Python error for a host error that reached Python: a zel.ZelError
// with the text, chained to the Python exception that caused it when a Python
// host function raised it; an interrupt (KeyboardInterrupt, SystemExit) is
// raised again as it was.
void raiseHostError(const std::string &text);

// The class zel.ZelError, looked up when the extension is imported.
void setErrorClass(pybind11::object errorClass);

}  // namespace zel

#endif
