// numpy's C API for the extension's files: one table of API pointers, filled
// once by importNumpy() when the extension is imported.
#ifndef ZEL_HOST_PYTHON_SRC_NUMPY_API_H
#define ZEL_HOST_PYTHON_SRC_NUMPY_API_H

#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL zel_numpy_api
#ifndef ZEL_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace zel {
// Fills the API table; throws pybind11::error_already_set when numpy is missing.
void importNumpy();
}  // namespace zel

#endif
