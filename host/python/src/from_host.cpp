#include "from_host.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/runtime/host.h"
#include "numeric_classes.h"
#include "numpy_api.h"

namespace py = pybind11;

namespace zel {
namespace {

py::object steal(PyObject *object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

// An uninitialised numpy array of the host value's shape, column-major, so
// that the host's element order is numpy's memory order.
py::object newArray(const kxArray *value, int typenum, int itemsize = 0) {
    const auto ndim = static_cast<int>(kxGetNumberOfDimensions(value));
    const kxSize *dims = kxGetDimensions(value);
    std::vector<npy_intp> shape(dims, dims + ndim);
    return steal(PyArray_New(&PyArray_Type, ndim, shape.data(), typenum, nullptr, nullptr, itemsize,
                             NPY_ARRAY_F_CONTIGUOUS, nullptr));
}

void *arrayData(const py::object &array) { return PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())); }

bool isScalar(const kxArray *value) {
    return kxGetNumberOfDimensions(value) == 2 && kxGetNumberOfElements(value) == 1;
}

bool isRow(const kxArray *value) { return kxGetNumberOfDimensions(value) == 2 && kxGetM(value) <= 1; }

py::object numericValue(const kxArray *value) {
    const NumericClass *cls = numericClass(kxGetClassID(value));
    if (cls == nullptr) throw py::type_error("zelgate got a host value of unknown class " + std::to_string(kxGetClassID(value)));
    const bool complex = kxIsComplex(value);
    // A real double scalar is a float: getters give numbers, handles keep
    // their bits.
    if (cls->id == kxDOUBLE_CLASS && isScalar(value)) {
        if (!complex) return steal(PyFloat_FromDouble(*kxGetPr(value)));
        return steal(PyComplex_FromDoubles(*kxGetPr(value), *kxGetPi(value)));
    }
    if (complex && cls->complexTypenum < 0)
        throw py::type_error("zelgate got a complex host value of a class that numpy has no complex type for");

    py::object array = newArray(value, complex ? cls->complexTypenum : cls->typenum);
    const std::size_t count = kxGetNumberOfElements(value);
    const auto size = static_cast<std::size_t>(cls->size);
    auto *target = static_cast<char *>(arrayData(array));
    if (!complex) {
        std::memcpy(target, kxGetData(value), count * size);
        return array;
    }
    const auto *real = static_cast<const char *>(kxGetData(value));
    const auto *imag = reinterpret_cast<const char *>(kxGetPi(value));
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(target + 2 * k * size, real + k * size, size);
        std::memcpy(target + (2 * k + 1) * size, imag + k * size, size);
    }
    return array;
}

// A char row (or an empty char matrix) is a str; any other char array a
// numpy array of single characters ('U1') of its shape.
py::object charValue(const kxArray *value) {
    const auto *chars = static_cast<const unsigned char *>(kxGetData(value));
    const std::size_t count = kxGetNumberOfElements(value);
    if (isRow(value) || (count == 0 && kxGetNumberOfDimensions(value) == 2))
        return steal(PyUnicode_DecodeLatin1(reinterpret_cast<const char *>(chars), static_cast<Py_ssize_t>(count), nullptr));
    py::object array = newArray(value, NPY_UNICODE, sizeof(Py_UCS4));
    auto *codes = static_cast<Py_UCS4 *>(arrayData(array));
    for (std::size_t k = 0; k < count; ++k) codes[k] = chars[k];
    return array;
}

// One element of a structure as a dict, fields in the structure's order.
py::dict structElement(const kxArray *value, kxSize index, const std::vector<const char *> &names) {
    py::dict element;
    for (const char *name : names) element[name] = fromHost(kxGetField(value, index, name));
    return element;
}

// A 1x1 structure is a dict; any other structure array a list of dicts in
// the host's element order.
py::object structValue(const kxArray *value) {
    std::vector<const char *> names;
    const int fields = kxGetNumberOfFields(value);
    for (int f = 0; f < fields; ++f) names.push_back(kxGetFieldNameByNumber(value, f));
    if (isScalar(value)) return structElement(value, 0, names);
    const kxSize count = kxGetNumberOfElements(value);
    py::list elements(count);
    for (kxSize k = 0; k < count; ++k) elements[k] = structElement(value, k, names);
    return elements;
}

// A cell is a list of its elements in the host's element order.
py::object cellValue(const kxArray *value) {
    const kxSize count = kxGetNumberOfElements(value);
    py::list elements(count);
    for (kxSize k = 0; k < count; ++k) elements[k] = fromHost(kxGetCell(value, k));
    return elements;
}

// Data handed over by the host runtime, freed with the array that holds it.
constexpr const char *kHandedData = "zel host data";

void freeHandedData(PyObject *capsule) { std::free(PyCapsule_GetPointer(capsule, kHandedData)); }

}  // namespace

py::object fromHost(const kxArray *value) {
    if (value == nullptr) return py::none();
    switch (kxGetClassID(value)) {
    case kxCHAR_CLASS:
        return charValue(value);
    case kxSTRUCT_CLASS:
        return structValue(value);
    case kxCELL_CLASS:
        return cellValue(value);
    default:
        return numericValue(value);
    }
}

py::object fromHostOutput(kxArray *&value) {
    const NumericClass *cls = value == nullptr ? nullptr : numericClass(kxGetClassID(value));
    if (cls == nullptr || kxIsComplex(value) || (cls->id == kxDOUBLE_CLASS && isScalar(value))) return fromHost(value);
    const auto ndim = static_cast<int>(kxGetNumberOfDimensions(value));
    const kxSize *dims = kxGetDimensions(value);
    std::vector<npy_intp> shape(dims, dims + ndim);
    void *data = hostrt::takeData(value);
    if (data == nullptr) return fromHost(value);  // kept in the value itself: a copy of a few bytes
    value = nullptr;
    PyObject *owner = PyCapsule_New(data, kHandedData, freeHandedData);
    if (owner == nullptr) {
        std::free(data);
        throw py::error_already_set();
    }
    const py::object base = steal(owner);
    py::object array = steal(PyArray_New(&PyArray_Type, ndim, shape.data(), cls->typenum, nullptr, data, 0,
                                         NPY_ARRAY_FARRAY, nullptr));
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(array.ptr()), base.inc_ref().ptr()) != 0)
        throw py::error_already_set();
    return array;
}

}  // namespace zel
