// The benchmark's yardstick: the cheapest pybind11 call that returns a value
// like the module's, a 1x1 numpy array.
#ifndef ZEL_PYTHON_BASELINE_H
#define ZEL_PYTHON_BASELINE_H

#include <pybind11/pybind11.h>

namespace zel {
void defineBaseline(pybind11::module_ &extension);
}

#endif
