#include "baseline.h"

#include <pybind11/numpy.h>

namespace zel {

void defineBaseline(pybind11::module_ &extension) {
    extension.def(
        "bare_array",
        [] {
            pybind11::array_t<double> array({1, 1});
            *array.mutable_data() = 0.0;
            return array;
        },
        "A 1x1 numpy array, made by a bare pybind11 function.");
    extension.def("bare_none", [] {}, "None, from a bare pybind11 function.");
    extension.def(
        "bare_pair",
        [] {
            pybind11::array_t<double> first({1, 1}), second({1, 1});
            *first.mutable_data() = 0.0;
            *second.mutable_data() = 0.0;
            return pybind11::make_tuple(first, second);
        },
        "A tuple of two 1x1 numpy arrays, made by a bare pybind11 function.");
    extension.def(
        "bare_take", [](const pybind11::array &) {}, pybind11::arg("array").noconvert(),
        "Takes a numpy array and gives None: a bare pybind11 function of one array argument.");
}

}  // namespace zel
