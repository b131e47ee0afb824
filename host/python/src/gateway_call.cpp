#include "gateway_call.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <stdexcept>
#include <thread>

#include "from_host.h"
#include "host/runtime/host.h"
#include "module/dispatch/command_rows.h"
#include "native_functions.h"
#include "python_functions.h"
#include "small_array.h"
#include "to_host.h"

namespace py = pybind11;

namespace zel {
namespace {

constexpr int kDefaultOutputs = -1;

std::string defaultModulePath;

// Whether this front end loaded the module and has not unloaded it since: the
// module comes and goes only through callModule and unloadModule (and at
// process exit, after the interpreter's end), so a call need not ask the
// runtime. Read and changed in the module's turn only.
bool moduleLoaded = false;

// Whose turn it is and how deeply it is taken, and how many threads wait for
// it: read and changed with the GIL held only, so that a free turn is taken
// without an atomic operation. A waiting thread sleeps without the GIL until
// the end of a turn moves turnEnds on.
int depth = 0;
std::thread::id turnHolder;
int waiting = 0;
std::atomic<std::uint32_t> turnEnds{0};

// Kept host values for the inputs of a call, refilled call by call, so that
// the common arguments (numbers, a command's name, an array read in place)
// need no value made and given back. One call has them at a time: a call made
// while another runs (from a host function written in Python) makes its own.
// Used in the module's turn only.
struct KeptInputs {
    static constexpr std::size_t kCount = 8;
    kxArray *slots[kCount] = {};
    bool taken = false;
};
KeptInputs keptInputs;

// The inputs of one call, owned until it ends; `kept` holds what a value
// read in place reads, and is let go after the values.
class Inputs {
public:
    explicit Inputs(Py_ssize_t count)
        : kept_(static_cast<std::size_t>(count)),
          values_(static_cast<std::size_t>(count)),
          pooled_(keptInputs.taken ? 0 : std::min(values_.size(), KeptInputs::kCount)) {
        if (pooled_ > 0) keptInputs.taken = true;
    }
    ~Inputs() {
        for (std::size_t k = 0; k < made_; ++k) {
            auto *value = const_cast<kxArray *>(values_[k]);
            if (k >= pooled_ || value != keptInputs.slots[k]) kxDestroyArray(value);
            else if (kept_[k]) hostrt::refillDouble(value, 0.0);  // reads nothing of `kept` any more
        }
        if (pooled_ > 0) keptInputs.taken = false;
    }
    Inputs(const Inputs &) = delete;
    Inputs &operator=(const Inputs &) = delete;

    // One by one: those made before a failure are given back.
    void make(PyObject *const *args) {
        for (; made_ < values_.size(); ++made_) {
            kxArray *slot = made_ < pooled_ ? keptSlot(made_) : nullptr;
            values_[made_] = slot != nullptr && refillInput(args[made_], slot, kept_[made_])
                                 ? slot
                                 : toHostInput(args[made_], kept_[made_]).release();
        }
    }

    std::size_t size() const { return values_.size(); }
    const kxArray *operator[](std::size_t k) const { return values_[k]; }
    const kxArray **data() { return values_.data(); }

private:
    static kxArray *keptSlot(std::size_t k) {
        kxArray *&slot = keptInputs.slots[k];
        if (slot == nullptr) slot = hostrt::keepValue();
        return slot;
    }

    SmallArray<py::object> kept_;
    SmallArray<const kxArray *> values_;
    std::size_t pooled_;  // the first arguments, which have kept values
    std::size_t made_ = 0;
};

// The outputs of one call (nargout is 2 at most), owned until they are
// handed to Python.
struct Outputs {
    kxArray *values[2] = {nullptr, nullptr};

    Outputs() = default;
    Outputs(const Outputs &) = delete;
    Outputs &operator=(const Outputs &) = delete;
    ~Outputs() {
        for (kxArray *value : values)
            if (value != nullptr) kxDestroyArray(value);
    }
    // Mostly none, for a command without outputs.
    py::object take(std::size_t k) { return values[k] == nullptr ? py::none() : fromHostOutput(values[k]); }
};

// Whether a keyword's name is "nargout". The names a call gives in its text
// come interned, so mostly the one object is compared.
bool isNargout(PyObject *name) {
    static PyObject *const interned = PyUnicode_InternFromString("nargout");  // kept for good
    return name == interned || PyUnicode_CompareWithASCIIString(name, "nargout") == 0;
}

// nargout: None (kDefaultOutputs), 0, 1 or 2; no other keyword.
int outputsWanted(PyObject *const *keywordValues, PyObject *keywordNames) {
    const Py_ssize_t count = keywordNames == nullptr ? 0 : PyTuple_GET_SIZE(keywordNames);
    int wanted = kDefaultOutputs;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject *name = PyTuple_GET_ITEM(keywordNames, k);
        if (!isNargout(name))
            throw py::type_error("zelgate() got an unexpected keyword argument '" + py::str(name).cast<std::string>() + "'");
        PyObject *value = keywordValues[k];
        if (value == Py_None) continue;
        // Any integer (a numpy one too), but not a bool; an int at once.
        const Py_ssize_t number = PyLong_CheckExact(value)                       ? PyLong_AsSsize_t(value)
                                  : PyIndex_Check(value) && !PyBool_Check(value) ? PyNumber_AsSsize_t(value, nullptr)
                                                                                 : -1;
        if (number < 0 || number > 2) {
            PyErr_Clear();
            throw py::value_error("zelgate(): nargout must be None, 0, 1 or 2");
        }
        wanted = static_cast<int>(number);
    }
    return wanted;
}

// The GIL let go for a scope, as py::gil_scoped_release does, without its
// look-up of pybind11's internals on every call.
class GilReleased {
public:
    GilReleased() : state_(PyEval_SaveThread()) {}
    ~GilReleased() { PyEval_RestoreThread(state_); }
    GilReleased(const GilReleased &) = delete;
    GilReleased &operator=(const GilReleased &) = delete;

private:
    PyThreadState *state_;
};

// Runs without the GIL: other Python threads go on while the module waits on
// a target. Host functions written in Python take it back while they run.
void callModule(int nlhs, Inputs &inputs, Outputs &outputs) {
    const GilReleased unlocked;
    if (!moduleLoaded) {
        const char *setting = std::getenv("ZEL_MODULE");
        hostrt::loadModule(setting != nullptr && *setting != '\0' ? setting : defaultModulePath, kModuleName);
        moduleLoaded = true;
    }
    hostrt::call(kModuleName, nlhs, outputs.values, static_cast<int>(inputs.size()), inputs.data());
}

// By default one output is asked for, and none when the module's command
// table gives the command none: so the module is called once, with a count it
// takes. A name outside the table (a script the module runs by name, or an
// unknown one) is asked for one. A float's host value is a handle and a str
// of 8-bit characters is its own characters, so those are read as they are.
int defaultOutputs(PyObject *const *args, const Inputs &inputs) {
    static zelgate::RecentCommand recent;  // used with the GIL held
    const std::size_t at = inputs.size() > 0 && (PyFloat_CheckExact(args[0]) || isHandle(inputs[0])) ? 1 : 0;
    if (at >= inputs.size()) return 1;
    PyObject *name = args[at];
    const zelgate::CommandEntry *row = nullptr;
    if (PyUnicode_CheckExact(name) && PyUnicode_KIND(name) == PyUnicode_1BYTE_KIND)
        row = recent.find(reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(name)),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(name)));
    else if (kxGetClassID(inputs[at]) == kxCHAR_CLASS)
        row = recent.find(static_cast<const char *>(kxGetData(inputs[at])), kxGetNumberOfElements(inputs[at]));
    return row == nullptr ? 1 : std::min(1, zelgate::flags::maxOutputs(row->flags));
}

py::object call(PyObject *const *args, Py_ssize_t nargs, PyObject *keywordNames) {
    const int wanted = outputsWanted(args + nargs, keywordNames);
    Inputs inputs(nargs);
    inputs.make(args);
    Outputs outputs;
    callModule(wanted == kDefaultOutputs ? defaultOutputs(args, inputs) : wanted, inputs, outputs);
    // Output 1 is there also when none was asked for but the command gave it.
    if (wanted == 2) return py::make_tuple(outputs.take(0), outputs.take(1));
    return outputs.take(0);
}

void raiseCurrentException() {
    try {
        throw;
    } catch (const hostrt::HostError &error) {
        raiseHostError(error.what());
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (const py::builtin_exception &error) {
        error.set_error();
    } catch (const std::bad_alloc &) {
        raiseHostError(hostrt::kOutOfMemory);
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
}

PyObject *zelgate(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *keywordNames) {
    // Held until the call's error is Python's, which the next turn may replace.
    const ModuleTurn turn;
    try {
        return call(args, nargs, keywordNames).release().ptr();
    } catch (...) {
        raiseCurrentException();
        return nullptr;
    }
}

PyMethodDef zelgateDefinition = {
    "zelgate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(zelgate)),
    METH_FASTCALL | METH_KEYWORDS,
    "zelgate(*args, nargout=None)\n--\n\n"
    "Calls the gateway module with the arguments: a command name, or a handle\n"
    "and a command name, then the command's arguments. See the zel package's\n"
    "documentation for the values and the outputs.",
};

}  // namespace

py::object zelgateFunction(py::module_ &extension) {
    return py::reinterpret_steal<py::object>(PyCFunction_NewEx(&zelgateDefinition, nullptr, extension.attr("__name__").ptr()));
}

void setDefaultModulePath(std::string path) { defaultModulePath = std::move(path); }

hostrt::UnloadResult unloadModule(bool force) {
    hostrt::UnloadResult result = hostrt::unloadModule(kModuleName, force);
    if (result.unloaded) moduleLoaded = false;
    return result;
}

ModuleTurn::ModuleTurn() {
    const std::thread::id self = std::this_thread::get_id();
    if (depth > 0 && turnHolder == self) {
        ++depth;
        return;
    }
    while (depth > 0) {
        // Read with the GIL held: a turn that ends after it is let go has
        // moved turnEnds on, and the wait returns at once.
        const std::uint32_t seen = turnEnds.load(std::memory_order_relaxed);
        ++waiting;
        {
            const py::gil_scoped_release unlocked;
            turnEnds.wait(seen);
        }
        --waiting;
    }
    turnHolder = self;
    depth = 1;
}

ModuleTurn::~ModuleTurn() {
    if (--depth > 0) return;
    turnHolder = {};
    if (waiting > 0) {
        turnEnds.fetch_add(1);
        turnEnds.notify_all();
    }
}

bool callRunning() { return depth > 0 && turnHolder == std::this_thread::get_id(); }

}  // namespace zel
