#include "python_functions.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "from_host.h"
#include "to_host.h"

namespace py = pybind11;

namespace zel {
namespace {

PyObject *errorClass = nullptr;

// The Python exception behind the host error now unwinding, with its text, so
// that the ZelError raised in Python can name its cause.
struct PendingCause {
    py::object exception;
    std::string text;
};
// Never destroyed: at process exit the interpreter is gone.
PendingCause &pendingCause() {
    static auto *const pending = new PendingCause;
    return *pending;
}

std::string latin1(const py::handle &text) {
    py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "latin-1", "replace"));
    if (!bytes) throw py::error_already_set();
    return {PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

// A ZelError keeps the host's text exactly; any other exception gives its
// str(), or its type's name when that is empty.
std::string hostErrorText(const py::handle &exception) {
    const std::string typeName = Py_TYPE(exception.ptr())->tp_name;
    try {
        if (PyObject_IsInstance(exception.ptr(), errorClass) == 1) return latin1(exception.attr("message"));
        std::string text = latin1(py::str(exception));
        return text.empty() ? typeName : text;
    } catch (py::error_already_set &) {
        return typeName;  // an exception whose str() fails
    }
}

void setOutputs(const py::object &result, int nlhs, kxArray *plhs[]) {
    if (result.is_none()) return;
    if (!PyTuple_Check(result.ptr())) {
        plhs[0] = toHost(result.ptr()).release();
        return;
    }
    // plhs has room for max(nlhs, 1) outputs; further values are not asked for.
    const auto room = static_cast<std::size_t>(std::max(nlhs, 1));
    const auto tuple = py::reinterpret_borrow<py::tuple>(result);
    for (std::size_t k = 0; k < std::min(room, tuple.size()); ++k) {
        if (!tuple[k].is_none()) plhs[k] = toHost(tuple[k].ptr()).release();
    }
}

void callPython(PyObject *callable, int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    py::tuple args(nrhs);
    for (int k = 0; k < nrhs; ++k) args[static_cast<std::size_t>(k)] = fromHost(prhs[k]);
    py::dict keywords;
    keywords["nargout"] = nlhs;
    py::object result = py::reinterpret_steal<py::object>(PyObject_Call(callable, args.ptr(), keywords.ptr()));
    if (!result) throw py::error_already_set();
    setOutputs(result, nlhs, plhs);
}

}  // namespace

HeldObject hold(py::object object) {
    // The runtime may drop its last copy during a call, without the GIL.
    return {object.release().ptr(), [](PyObject *held) {
                if (!Py_IsInitialized()) return;
                const PyGILState_STATE state = PyGILState_Ensure();
                Py_DECREF(held);
                PyGILState_Release(state);
            }};
}

std::string hostErrorOfCurrentException() {
    try {
        throw;
    } catch (py::error_already_set &error) {
        std::string text = hostErrorText(error.value());
        pendingCause() = {py::reinterpret_borrow<py::object>(error.value()), text};
        return text;
    } catch (const std::exception &error) {
        pendingCause() = {};
        return error.what();
    }
}

void setErrorClass(py::object errorClassObject) { errorClass = errorClassObject.release().ptr(); }

hostrt::Function pythonFunction(py::object callable) {
    return [held = hold(std::move(callable))](int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
        // Called inside a call of the module, which runs without the GIL.
        const py::gil_scoped_acquire locked;
        std::string text;
        try {
            callPython(held.get(), nlhs, plhs, nrhs, prhs);
            return;
        } catch (...) {
            text = hostErrorOfCurrentException();
        }
        // Raised here, with no Python object of this frame left alive.
        kexErrMsgTxt(text.c_str());
    };
}

void raiseHostError(const std::string &text) {
    PendingCause cause = std::exchange(pendingCause(), {});
    // The cause is this error's only when the text reaching Python is its own.
    const bool caused = cause.exception && cause.text == text;
    if (caused && PyObject_IsInstance(cause.exception.ptr(), PyExc_Exception) != 1) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(cause.exception.ptr())), cause.exception.ptr());
        return;
    }
    py::object message = py::reinterpret_steal<py::object>(PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallOneArg(errorClass, message.ptr()));
    if (!error) return;  // the call's own error stands
    if (caused) PyException_SetCause(error.ptr(), cause.exception.release().ptr());
    PyErr_SetObject(errorClass, error.ptr());
}

}  // namespace zel
