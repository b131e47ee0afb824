// The extension zel._zel: zelgate, and what the package needs to set up the
// host and to unload the module.
#define ZEL_NUMPY_IMPORT
#include "numpy_api.h"

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <utility>

#include "baseline.h"
#include "gateway_call.h"
#include "host/runtime/host.h"
#include "native_functions.h"
#include "python_functions.h"

namespace py = pybind11;

void zel::importNumpy() {
    if (_import_array() < 0) throw py::error_already_set();
}

namespace {

// kexPrintf's text goes to sys.stdout, looked up at each print so that a
// replaced stream (a test's capture, a redirection) gets it.
void printToStdout(std::string_view text) {
    const py::gil_scoped_acquire locked;  // the module prints without it
    PyObject *out = PySys_GetObject("stdout");
    if (out == nullptr || out == Py_None) return;
    PyObject *chunk = PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    PyObject *written = chunk == nullptr ? nullptr : PyObject_CallMethod(out, "write", "O", chunk);
    Py_XDECREF(chunk);
    // The module is printing: a failing stream must not end its call.
    if (written == nullptr) PyErr_WriteUnraisable(out);
    Py_XDECREF(written);
}

}  // namespace

PYBIND11_MODULE(_zel, m) {
    m.doc() = "The zel package's extension: the host runtime and the call of the module.";
    zel::importNumpy();
    zel::setErrorClass(py::module_::import("zel._errors").attr("ZelError"));
    zel::registerNativeFunctions();
    hostrt::setPrintSink(printToStdout);

    // Whatever touches the host runtime takes the module's turn (gateway_call.h).
    m.add_object("zelgate", zel::zelgateFunction(m));
    m.def(
        "set_default_module",
        [](std::string path) {
            const zel::ModuleTurn turn;
            zel::setDefaultModulePath(std::move(path));
        },
        "The module file loaded when ZEL_MODULE is not set.");
    m.def(
        "register_function",
        [](const std::string &name, py::object function) {
            const zel::ModuleTurn turn;
            hostrt::registerFunction(name, zel::pythonFunction(std::move(function)));
        },
        "Registers a Python callable as the host function of that name.");
    m.def(
        "set_script_finder",
        [](py::object finder) {
            const zel::ModuleTurn turn;
            zel::setScriptFinder(std::move(finder));
        },
        "finder(name) -> the script's callable or None.");
    m.def("is_loaded", [] {
        const zel::ModuleTurn turn;
        return hostrt::isModuleLoaded(zel::kModuleName);
    });
    m.def("lock_count", [] {
        const zel::ModuleTurn turn;
        return hostrt::lockCount(zel::kModuleName);
    });
    m.def("call_running", &zel::callRunning);
    m.def(
        "allocation",
        [] {
            const zel::ModuleTurn turn;
            const hostrt::Allocation counts = hostrt::allocation();
            return py::make_tuple(counts.values, counts.blocks, counts.persistentBlocks);
        },
        "What the host runtime holds: (values, blocks, persistent blocks).");
    m.def(
        "unload_module",
        [](bool force) {
            const zel::ModuleTurn turn;
            const hostrt::UnloadResult result = zel::unloadModule(force);
            return py::make_tuple(result.unloaded, py::bytes(result.error).attr("decode")("latin-1"));
        },
        "Unloads the module: (unloaded, the error text its exit handler raised or '').");
    zel::defineBaseline(m);
}
