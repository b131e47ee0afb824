#include "baseline.h"

#include <pybind11/numpy.h>

namespace py = pybind11;

namespace zel {
namespace {

py::array_t<double> scalarArray() {
    py::array_t<double> array({1, 1});
    *array.mutable_data() = 0.0;
    return array;
}

py::object nothing() { return py::none(); }
py::object oneArray() { return scalarArray(); }
py::object twoArrays() { return py::make_tuple(scalarArray(), scalarArray()); }

// Each result twice: from a function of no arguments, and from one that takes
// whatever zelgate is given (any arguments, any keywords) and does nothing
// with it. Keywords taken as a dict cost pybind11 half what a named nargout
// does, so the cheaper is the yardstick.
struct Shape {
    const char *name;
    const char *withArguments;
    py::object (*make)();
    const char *doc;
};

constexpr Shape kShapes[] = {
    {"bare_none", "bare_none_args", nothing, "None"},
    {"bare_array", "bare_array_args", oneArray, "A 1x1 numpy array"},
    {"bare_pair", "bare_pair_args", twoArrays, "A tuple of two 1x1 numpy arrays"},
};

}  // namespace

void defineBaseline(py::module_ &extension) {
    for (const Shape &shape : kShapes) {
        const std::string doc(shape.doc);
        extension.def(shape.name, shape.make, (doc + ", from a bare pybind11 function.").c_str());
        extension.def(
            shape.withArguments, [make = shape.make](const py::args &, const py::kwargs &) { return make(); },
            (doc + ", from a bare pybind11 function that takes any arguments and keywords and ignores them.")
                .c_str());
    }
    extension.def(
        "bare_take", [](const py::array &) {}, py::arg("array").noconvert(),
        "Takes a numpy array and gives None: a bare pybind11 function of one array argument.");
}

}  // namespace zel
