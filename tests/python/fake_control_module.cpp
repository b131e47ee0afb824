// fake_control: the fake target API library's control side for Python tests
// and the benchmark (the same library instance the gateway binds).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <variant>

#include "fake_control.h"

namespace py = pybind11;

namespace {

py::object toPython(const zelfake::Value &value) {
    return std::visit(
        [](const auto &v) -> py::object {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned> || std::is_same_v<T, double>)
                return py::cast(v);
            else if constexpr (std::is_same_v<T, zelfake::Text>)
                return v ? py::object(py::bytes(*v).attr("decode")("latin-1")) : py::object(py::none());
            else if constexpr (std::is_same_v<T, void *>)
                return py::cast(reinterpret_cast<std::uintptr_t>(v));
            else
                return py::none();  // no result, and records the tests do not read here
        },
        value);
}

zelfake::Value fromPython(const py::object &value) {
    if (py::isinstance<py::str>(value)) return zelfake::Text(value.cast<std::string>());
    if (py::isinstance<py::float_>(value)) return value.cast<double>();
    return value.cast<int>();
}

}  // namespace

PYBIND11_MODULE(fake_control, m) {
    m.doc() = "Scripts the fake target API library and reads its recorded calls.";
    m.def("reset", &zelfake::reset);
    m.def("set_recording", &zelfake::setRecording);
    m.def(
        "names",
        [](bool withLastError) {
            return zelfake::names(withLastError ? zelfake::Filter::all : zelfake::Filter::skipLastError);
        },
        py::arg("with_last_error") = false, "The entries called, in order.");
    m.def("count", [](const std::string &entry) { return zelfake::count(entry); });
    m.def(
        "calls_to",
        [](const std::string &entry) {
            py::list calls;
            for (const zelfake::Call &call : zelfake::callsTo(entry)) {
                py::list args;
                for (const zelfake::Value &arg : call.args()) args.append(toPython(arg));
                calls.append(py::tuple(args));
            }
            return calls;
        },
        "The arguments of every call of the entry, as tuples.");
    m.def("set_result", [](const std::string &entry, const py::object &value) { zelfake::setResult(entry, fromPython(value)); });
    m.def("set_error", [](const std::string &entry, int code) { zelfake::setError(entry, code); });
    m.def("set_write_text", [](const std::string &entry, std::size_t k, const std::string &text) {
        zelfake::setWriteText(entry, k, text);
    });
}
