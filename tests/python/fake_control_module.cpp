// fake_control: the fake target API library's control side for Python tests
// and the benchmark (the same library instance the gateway binds).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "fake_control.h"

namespace py = pybind11;

namespace {

// Visits the variant and picks the Python type at compile time by the alternative held. Text
// without a value becomes None; otherwise its bytes are decoded as latin-1, which maps every byte
// value to a character, so the decoding cannot fail. A pointer is handed over as its address in an
// integer.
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

// The Python type picks the alternative: "a" becomes Text, 1.0 a double and 1 an int. Strings and
// floats are tested first because whatever remains is cast to int, and that cast throws when the
// value does not fit or is no integer.
zelfake::Value fromPython(const py::object &value) {
    if (py::isinstance<py::str>(value)) return zelfake::Text(value.cast<std::string>());
    if (py::isinstance<py::float_>(value)) return value.cast<double>();
    return value.cast<int>();
}

// A record argument or result in Python: a LogMode as (mode, increment), a
// ScopeRecord as a dict of its fields in the record's order, signals as the
// list before the -1 (the reserved words left out).
py::object recordToPython(const zelfake::Value &value) {
    if (const auto *mode = std::get_if<LogMode>(&value)) return py::make_tuple(mode->mode, mode->increment);
    if (const auto *record = std::get_if<ScopeRecord>(&value)) {
        py::list signals;
        // The slot count bounds the loop for a record with no -1 in it. Slots holding 4, 7, -1
        // give [4, 7].
        for (int k = 0; k < kScopeRecordSignalSlots && record->signals[k] != -1; ++k) signals.append(record->signals[k]);
        py::dict fields;
        fields["scopeno"] = record->scopeno;
        fields["scopetype"] = record->scopetype;
        fields["state"] = record->state;
        fields["signals"] = signals;
        fields["nosamples"] = record->nosamples;
        fields["interleave"] = record->interleave;
        fields["triggermode"] = record->triggermode;
        fields["noprepostsamples"] = record->noprepostsamples;
        fields["triggersignal"] = record->triggersignal;
        fields["triggerscope"] = record->triggerscope;
        fields["triggerlevel"] = record->triggerlevel;
        fields["triggerslope"] = record->triggerslope;
        return fields;
    }
    // Values other than the two records take the plain conversion, so a call mixing records and
    // numbers converts in one pass.
    return toPython(value);
}

// A ScopeRecord from a dict of its fields; a field not given is 0, the
// signals list is ended by -1.
ScopeRecord scopeRecordOf(const py::dict &fields) {
    // Zeroes the whole record first, so signal slots past the -1 and any field not set below read
    // as 0.
    ScopeRecord record{};
    // A field that is present but does not convert to a 32-bit integer throws instead of falling
    // back to 0.
    const auto number = [&](const char *name) {
        return fields.contains(name) ? fields[name].cast<std::int32_t>() : 0;
    };
    record.scopeno = number("scopeno");
    record.scopetype = number("scopetype");
    record.state = number("state");
    const auto signals = fields.contains("signals") ? fields["signals"].cast<std::vector<std::int32_t>>()
                                                    : std::vector<std::int32_t>{};
    // The test is >= rather than > because one slot must stay free for the closing -1. It has to
    // come before the copy, which does no bounds check of its own.
    if (signals.size() >= static_cast<std::size_t>(kScopeRecordSignalSlots))
        throw std::invalid_argument("fake_control: a ScopeRecord holds at most 19 signals");
    std::copy(signals.begin(), signals.end(), record.signals);
    // Signals [4, 7] fill slots 0 and 1 and put -1 in slot 2; an empty or missing list puts -1 in
    // slot 0, which recordToPython reads back as an empty list.
    record.signals[signals.size()] = -1;
    record.nosamples = number("nosamples");
    record.interleave = number("interleave");
    record.triggermode = number("triggermode");
    record.noprepostsamples = number("noprepostsamples");
    record.triggersignal = number("triggersignal");
    record.triggerscope = number("triggerscope");
    record.triggerlevel = fields.contains("triggerlevel") ? fields["triggerlevel"].cast<double>() : 0.0;
    record.triggerslope = number("triggerslope");
    return record;
}

// Turns the Python side's `once` flag into the library's enum for set_write and set_scope_record.
zelfake::Times timesOf(bool once) { return once ? zelfake::Times::once : zelfake::Times::always; }

// The arguments of every call of the entry, one tuple a call, each argument
// made a Python value by `convert`.
py::list callsOf(const std::string &entry, py::object (*convert)(const zelfake::Value &)) {
    py::list calls;
    for (const zelfake::Call &call : zelfake::callsTo(entry)) {
        py::list args;
        for (const zelfake::Value &arg : call.args()) args.append(convert(arg));
        calls.append(py::tuple(args));
    }
    return calls;
}

}  // namespace

PYBIND11_MODULE(fake_control, m) {
    m.doc() = "Scripts the fake target API library and reads its recorded calls.";
    m.def("reset", &zelfake::reset);
    m.def("set_recording", &zelfake::setRecording);
    // By default the last-error entries are filtered out, so a test comparing the order of calls
    // need not list them.
    m.def(
        "names",
        [](bool withLastError) {
            return zelfake::names(withLastError ? zelfake::Filter::all : zelfake::Filter::skipLastError);
        },
        py::arg("with_last_error") = false, "The entries called, in order.");
    m.def("count", [](const std::string &entry) { return zelfake::count(entry); });
    // A record argument comes out as None here; calls_with_records gives its fields.
    m.def(
        "calls_to",
        [](const std::string &entry) { return callsOf(entry, toPython); },
        "The arguments of every call of the entry, as tuples.");
    // The value goes through fromPython, so its Python type matters: pass 2.0, not 2, for an entry
    // whose result is a double.
    m.def("set_result", [](const std::string &entry, const py::object &value) { zelfake::setResult(entry, fromPython(value)); });
    m.def("set_error", [](const std::string &entry, int code) { zelfake::setError(entry, code); });
    m.def("set_write_text", [](const std::string &entry, std::size_t k, const std::string &text) {
        zelfake::setWriteText(entry, k, text);
    });
    m.def(
        "set_results",
        [](const std::string &entry, const py::iterable &values) {
            // Each value is registered as a one-time result in the order given. Conversion happens
            // one at a time, so a value that cannot be converted throws after the earlier ones
            // were already set. The iteration yields plain handles, and reinterpret_borrow takes a
            // reference of its own for fromPython.
            for (const py::handle value : values)
                zelfake::setResult(entry, fromPython(py::reinterpret_borrow<py::object>(value)), zelfake::Times::once);
        },
        "Results of the entry's next calls, one each in order, before any set_result.");
    m.def(
        "set_write",
        [](const std::string &entry, std::size_t k, const py::bytes &data, bool once) {
            // The string is built from the bytes object with its length, so zero bytes inside the
            // data are kept and do not end it.
            const std::string bytes = data;
            zelfake::setWrite(entry, k, std::vector<unsigned char>(bytes.begin(), bytes.end()), timesOf(once));
        },
        py::arg("entry"), py::arg("k"), py::arg("data"), py::arg("once") = false,
        "Bytes written as they are into pointer parameter k (0-based) at the entry's calls.");
    m.def(
        "set_scope_record",
        [](const std::string &entry, const py::dict &fields, bool once) {
            // The record is built before setResult is called, so a list with too many signals
            // raises in Python and leaves the entry's results unchanged.
            zelfake::setResult(entry, scopeRecordOf(fields), timesOf(once));
        },
        py::arg("entry"), py::arg("fields"), py::arg("once") = false,
        "A ScopeRecord result from a dict of its fields (missing ones 0, signals a list).");
    m.def(
        "set_log_mode",
        [](const std::string &entry, int mode, double increment) {
            zelfake::setResult(entry, LogMode{mode, increment});
        },
        "A LogMode result.");
    // Reads back what set_scope_record takes: the dict has the same field names, and signals again
    // come without the closing -1.
    m.def(
        "calls_with_records",
        [](const std::string &entry) { return callsOf(entry, recordToPython); },
        "As calls_to, with a LogMode argument as (mode, increment) and a ScopeRecord as a dict.");
}
