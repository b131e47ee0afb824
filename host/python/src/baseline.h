// The benchmark's yardsticks: the cheapest pybind11 calls of the shapes of the
// module's calls (no output, a 1x1 numpy array, two of them, an array
// argument), without arguments and with zelgate's arguments.
#ifndef ZEL_HOST_PYTHON_SRC_BASELINE_H
#define ZEL_HOST_PYTHON_SRC_BASELINE_H

#include <pybind11/pybind11.h>

namespace zel {
void defineBaseline(pybind11::module_ &extension);
}

#endif
