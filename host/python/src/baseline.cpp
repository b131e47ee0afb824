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
}

}  // namespace zel
