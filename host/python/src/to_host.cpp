#include "to_host.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "numeric_classes.h"
#include "numpy_api.h"
#include "host/runtime/host.h"

namespace py = pybind11;

namespace zel {
namespace {

[[noreturn]] void refuse(PyObject *value, const std::string &why) {
    throw py::type_error("zelgate cannot pass a " + std::string(Py_TYPE(value)->tp_name) + " to the host: " + why);
}

const char *const kBeyondLatin1 = "its text has a character beyond the 8-bit range (latin-1)";

// Structures and cells nest, and their conversion recurses once per level: a
// deeper value is refused before it can exhaust the stack.
int nesting = 0;

class NestingLevel {
public:
    explicit NestingLevel(PyObject *value) {
        if (nesting == kDeepestNesting)
            throw py::value_error("zelgate cannot pass a " + std::string(Py_TYPE(value)->tp_name) +
                                  " to the host: it nests more than " + std::to_string(kDeepestNesting) +
                                  " dicts, lists or tuples deep");
        ++nesting;
    }
    ~NestingLevel() { --nesting; }
    NestingLevel(const NestingLevel &) = delete;
    NestingLevel &operator=(const NestingLevel &) = delete;
};

// An int that no double holds is refused, as Python's float() refuses it,
// and never rounded to an infinity: as a count, an index or a handle that
// would mean something else.
[[noreturn]] void refuseHugeInt(PyObject *value) {
    const std::string why = "zelgate cannot pass an " + std::string(Py_TYPE(value)->tp_name) +
                            " to the host: it is beyond the range of a double";
    PyErr_SetString(PyExc_OverflowError, why.c_str());
    throw py::error_already_set();
}

// The host's dimensions of a numpy shape: a scalar is 1x1, a vector a row.
struct HostDims {
    std::size_t count;
    kxSize sizes[NPY_MAXDIMS];  // the first `count` are set

    std::size_t size() const { return count; }
    const kxSize *data() const { return sizes; }
};

HostDims hostDims(int ndim, const npy_intp *shape) {
    HostDims dims;
    if (ndim < 2) {
        dims.count = 2;
        dims.sizes[0] = 1;
        dims.sizes[1] = ndim == 1 ? static_cast<kxSize>(shape[0]) : 1;
        return dims;
    }
    dims.count = static_cast<std::size_t>(ndim);
    std::copy(shape, shape + ndim, dims.sizes);
    return dims;
}

// The host stores the double's bytes as they are: a handle's bit pattern may
// be a NaN.
OwnedValue doubleScalar(double number) { return OwnedValue(kxCreateDoubleScalar(number)); }

double intToDouble(PyObject *value) {
    const double number = PyLong_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        refuseHugeInt(value);
    }
    return number;
}

OwnedValue complexScalar(PyObject *number) {
    OwnedValue out(kxCreateDoubleMatrix(1, 1, kxCOMPLEX));
    *kxGetPr(out.get()) = PyComplex_RealAsDouble(number);
    *kxGetPi(out.get()) = PyComplex_ImagAsDouble(number);
    return out;
}

OwnedValue charArray(std::size_t ndim, const kxSize *dims, const char *chars) {
    OwnedValue out(kxCreateCharArray(ndim, dims));
    std::memcpy(kxGetData(out.get()), chars, kxGetNumberOfElements(out.get()));
    return out;
}

// A str is a char row of its characters, each one 8-bit character (latin-1).
OwnedValue charRow(PyObject *text) {
    // CPython stores a str in one byte per character exactly when every
    // character is below 256.
    if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND)
        refuse(text, kBeyondLatin1);
    const kxSize dims[2] = {1, static_cast<kxSize>(PyUnicode_GET_LENGTH(text))};
    return charArray(2, dims, reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text)));
}

OwnedValue uint8Row(const char *bytes, Py_ssize_t length) {
    OwnedValue out(kxCreateNumericMatrix(1, static_cast<kxSize>(length), kxUINT8_CLASS, kxREAL));
    std::memcpy(kxGetData(out.get()), bytes, static_cast<std::size_t>(length));
    return out;
}

// The array in column-major order, aligned, in the machine's byte order, with
// elements of the given type (descr is stolen).
py::object fortranArray(PyObject *array, PyArray_Descr *descr) {
    PyObject *converted = PyArray_FromAny(array, descr, 0, 0, NPY_ARRAY_FARRAY_RO, nullptr);
    if (converted == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(converted);
}

OwnedValue numericArray(PyArrayObject *array, const NumericClass &cls, bool complex) {
    py::object ordered = fortranArray(reinterpret_cast<PyObject *>(array),
                                      PyArray_DescrFromType(complex ? cls.complexTypenum : cls.typenum));
    auto *f = reinterpret_cast<PyArrayObject *>(ordered.ptr());
    const HostDims dims = hostDims(PyArray_NDIM(f), PyArray_SHAPE(f));
    OwnedValue out(kxCreateNumericArray(dims.size(), dims.data(), cls.id, complex ? kxCOMPLEX : kxREAL));
    const auto count = static_cast<std::size_t>(PyArray_SIZE(f));
    const auto *source = static_cast<const char *>(PyArray_DATA(f));
    if (!complex) {
        std::memcpy(kxGetData(out.get()), source, count * static_cast<std::size_t>(cls.size));
        return out;
    }
    // numpy interleaves the parts; the host keeps them apart.
    auto *real = static_cast<char *>(kxGetData(out.get()));
    auto *imag = reinterpret_cast<char *>(kxGetPi(out.get()));
    const auto size = static_cast<std::size_t>(cls.size);
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(real + k * size, source + 2 * k * size, size);
        std::memcpy(imag + k * size, source + (2 * k + 1) * size, size);
    }
    return out;
}

// An array of single characters: 'S1' (bytes) or 'U1' (each below 256).
OwnedValue charArrayOf(PyArrayObject *array) {
    const PyArray_Descr *descr = PyArray_DESCR(array);
    const bool unicode = descr->kind == 'U';
    if (descr->elsize != (unicode ? 4 : 1))
        refuse(reinterpret_cast<PyObject *>(array), "a text array must hold single characters (dtype 'U1' or 'S1')");
    py::object ordered = fortranArray(reinterpret_cast<PyObject *>(array),
                                      PyArray_DescrNewByteorder(PyArray_DESCR(array), NPY_NATIVE));
    auto *f = reinterpret_cast<PyArrayObject *>(ordered.ptr());
    const HostDims dims = hostDims(PyArray_NDIM(f), PyArray_SHAPE(f));
    const auto count = static_cast<std::size_t>(PyArray_SIZE(f));
    if (!unicode) return charArray(dims.size(), dims.data(), static_cast<const char *>(PyArray_DATA(f)));
    std::string chars(count, '\0');
    const auto *codes = static_cast<const Py_UCS4 *>(PyArray_DATA(f));
    for (std::size_t k = 0; k < count; ++k) {
        if (codes[k] > 0xFF) refuse(ordered.ptr(), kBeyondLatin1);
        chars[k] = static_cast<char>(codes[k]);
    }
    return charArray(dims.size(), dims.data(), chars.data());
}

OwnedValue fromNumpy(PyArrayObject *array) {
    const PyArray_Descr *descr = PyArray_DESCR(array);
    if (descr->kind == 'U' || descr->kind == 'S') return charArrayOf(array);
    const NumericClass *cls = numericClass(descr->kind, descr->elsize);
    if (cls == nullptr) refuse(reinterpret_cast<PyObject *>(array), "the host has no class for its element type");
    return numericArray(array, *cls, descr->kind == 'c');
}

bool isNumber(PyObject *item) {
    return PyFloat_Check(item) || PyLong_Check(item) || PyComplex_Check(item) ||
           PyArray_IsScalar(item, Number) || PyArray_IsScalar(item, Bool);
}

// A list of numbers is a double row (complex when one of them is).
OwnedValue doubleRow(Py_ssize_t length, PyObject **items) {
    bool complex = false;
    for (Py_ssize_t k = 0; k < length; ++k) complex = complex || PyComplex_Check(items[k]) || PyArray_IsScalar(items[k], ComplexFloating);
    OwnedValue out(kxCreateDoubleMatrix(1, static_cast<kxSize>(length), complex ? kxCOMPLEX : kxREAL));
    double *real = kxGetPr(out.get());
    double *imag = kxGetPi(out.get());
    for (Py_ssize_t k = 0; k < length; ++k) {
        const Py_complex number = PyComplex_AsCComplex(items[k]);
        if (PyErr_Occurred()) {
            if (!PyLong_Check(items[k]) || !PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
            PyErr_Clear();
            refuseHugeInt(items[k]);
        }
        real[k] = number.real;
        if (complex) imag[k] = number.imag;
    }
    return out;
}

// The field names of a dict, in its order; every key must be a str.
std::vector<std::string> fieldNames(PyObject *dict) {
    std::vector<std::string> names;
    PyObject *key = nullptr;
    PyObject *item = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(dict, &position, &key, &item)) {
        if (!PyUnicode_Check(key)) refuse(dict, "a structure's field names (the dict's keys) must be str");
        Py_ssize_t size = 0;
        const char *name = PyUnicode_AsUTF8AndSize(key, &size);
        if (name == nullptr) throw py::error_already_set();
        names.emplace_back(name, static_cast<std::size_t>(size));
    }
    return names;
}

// A structure array of 1 x n elements, one per dict; all have the fields of
// the first, in its order.
OwnedValue structRow(Py_ssize_t length, PyObject **dicts) {
    const std::vector<std::string> names = fieldNames(dicts[0]);
    std::vector<const char *> pointers;
    for (const std::string &name : names) pointers.push_back(name.c_str());
    OwnedValue out(kxCreateStructMatrix(1, static_cast<kxSize>(length), static_cast<int>(names.size()), pointers.data()));
    for (Py_ssize_t k = 0; k < length; ++k) {
        if (PyDict_Size(dicts[k]) != static_cast<Py_ssize_t>(names.size()))
            refuse(dicts[k], "the dicts of a structure array must have the same keys");
        for (const std::string &name : names) {
            PyObject *field = PyDict_GetItemString(dicts[k], name.c_str());
            if (field == nullptr) refuse(dicts[k], "the dicts of a structure array must have the same keys");
            kxSetField(out.get(), static_cast<kxSize>(k), name.c_str(), toHost(field).release());
        }
    }
    return out;
}

OwnedValue cellRow(Py_ssize_t length, PyObject **items) {
    OwnedValue out(kxCreateCellMatrix(1, static_cast<kxSize>(length)));
    for (Py_ssize_t k = 0; k < length; ++k) kxSetCell(out.get(), static_cast<kxSize>(k), toHost(items[k]).release());
    return out;
}

OwnedValue fromSequence(PyObject *sequence) {
    const Py_ssize_t length = PySequence_Fast_GET_SIZE(sequence);
    PyObject **items = PySequence_Fast_ITEMS(sequence);
    bool numbers = true;
    bool dicts = length > 0;
    for (Py_ssize_t k = 0; k < length; ++k) {
        numbers = numbers && isNumber(items[k]);
        dicts = dicts && PyDict_Check(items[k]);
    }
    if (numbers) return doubleRow(length, items);
    if (dicts) return structRow(length, items);
    return cellRow(length, items);
}

// The class of a numpy array whose elements the host may read in place: a
// real numeric or logical one. nullptr for anything else.
const NumericClass *borrowableClass(PyObject *value) {
    if (!PyArray_Check(value)) return nullptr;
    const PyArray_Descr *descr = PyArray_DESCR(reinterpret_cast<PyArrayObject *>(value));
    return descr->kind == 'c' ? nullptr : numericClass(descr->kind, descr->elsize);
}

// Hands `borrow` (borrowData or refillBorrowed) the elements of a bytes object
// or of an array of borrowableClass, read in place through `kept`: the bytes,
// or the one array of the right order and type, which is the array itself
// when it is already so (as numpy's conversion would give it back).
template <typename Borrow>
auto borrowed(PyObject *value, const NumericClass *cls, py::object &kept, Borrow borrow) {
    if (cls == nullptr) {
        kept = py::reinterpret_borrow<py::object>(value);
        const kxSize dims[2] = {1, static_cast<kxSize>(PyBytes_GET_SIZE(value))};
        return borrow(kxUINT8_CLASS, 2, dims, PyBytes_AS_STRING(value));
    }
    auto *array = reinterpret_cast<PyArrayObject *>(value);
    if (PyArray_TYPE(array) == cls->typenum && PyArray_CHKFLAGS(array, NPY_ARRAY_FARRAY_RO) && PyArray_ISNOTSWAPPED(array))
        kept = py::reinterpret_borrow<py::object>(value);
    else
        kept = fortranArray(value, PyArray_DescrFromType(cls->typenum));
    auto *f = reinterpret_cast<PyArrayObject *>(kept.ptr());
    const HostDims dims = hostDims(PyArray_NDIM(f), PyArray_SHAPE(f));
    return borrow(cls->id, dims.size(), dims.data(), PyArray_DATA(f));
}

}  // namespace

OwnedValue toHostInput(PyObject *value, py::object &kept) {
    // The common arguments, a number or a command's name, are made at once.
    if (PyFloat_CheckExact(value) || PyUnicode_CheckExact(value) || PyLong_CheckExact(value)) return toHost(value);
    // Inside a call (a host function written in Python calling the module
    // again) nothing is borrowed: the value is a copy, as toHost makes it.
    const NumericClass *cls = borrowableClass(value);
    if ((cls != nullptr || PyBytes_Check(value)) && hostrt::outsideEveryCall())
        return borrowed(value, cls, kept, [](kxClassID id, std::size_t ndim, const kxSize *dims, const void *elements) {
            return OwnedValue(hostrt::borrowData(id, ndim, dims, elements));
        });
    return toHost(value);
}

namespace {

// Apart from the numbers and names, which come far more often and need less.
[[gnu::noinline]] bool refillReadInPlace(PyObject *value, kxArray *slot, py::object &kept) {
    const NumericClass *cls = borrowableClass(value);
    if (cls == nullptr && !PyBytes_Check(value)) return false;
    borrowed(value, cls, kept, [slot](kxClassID id, std::size_t ndim, const kxSize *dims, const void *elements) {
        hostrt::refillBorrowed(slot, id, ndim, dims, elements);
    });
    return true;
}

}  // namespace

bool refillInput(PyObject *value, kxArray *slot, py::object &kept) {
    if (PyFloat_CheckExact(value)) {
        hostrt::refillDouble(slot, PyFloat_AS_DOUBLE(value));
        return true;
    }
    if (PyUnicode_CheckExact(value))
        return PyUnicode_KIND(value) == PyUnicode_1BYTE_KIND &&
               hostrt::refillChars(slot, reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(value)),
                                   static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
    if (PyLong_CheckExact(value)) {
        hostrt::refillDouble(slot, intToDouble(value));
        return true;
    }
    return refillReadInPlace(value, slot, kept);
}

OwnedValue toHost(PyObject *value) {
    // The common arguments first: numbers and texts. No type is two of
    // these; the cheaper tests (of type flags) come first.
    if (PyUnicode_Check(value)) return charRow(value);
    if (PyFloat_CheckExact(value)) return doubleScalar(PyFloat_AS_DOUBLE(value));
    if (PyLong_Check(value)) return doubleScalar(intToDouble(value));
    if (PyFloat_Check(value)) return doubleScalar(PyFloat_AS_DOUBLE(value));
    if (PyComplex_Check(value)) return complexScalar(value);
    if (PyBytes_Check(value)) return uint8Row(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value));
    if (PyByteArray_Check(value)) return uint8Row(PyByteArray_AS_STRING(value), PyByteArray_GET_SIZE(value));
    if (PyArray_Check(value)) return fromNumpy(reinterpret_cast<PyArrayObject *>(value));
    if (PyArray_IsScalar(value, Generic)) {
        py::object array = py::reinterpret_steal<py::object>(PyArray_FromScalar(value, nullptr));
        if (!array) throw py::error_already_set();
        return fromNumpy(reinterpret_cast<PyArrayObject *>(array.ptr()));
    }
    if (PyDict_Check(value)) {
        const NestingLevel level(value);
        return structRow(1, &value);
    }
    if (PyList_Check(value) || PyTuple_Check(value)) {
        const NestingLevel level(value);
        return fromSequence(value);
    }
    refuse(value, "it is none of the mapped types (see the zel package's documentation)");
}

}  // namespace zel
