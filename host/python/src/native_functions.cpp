#include "native_functions.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "host/runtime/host.h"
#include "python_functions.h"

namespace py = pybind11;

namespace zel {

bool isHandle(const kxArray *value) {
    return kxGetClassID(value) == kxDOUBLE_CLASS && !kxIsComplex(value) && kxGetNumberOfElements(value) == 1;
}

namespace {

// getportfunc(inputs...) -> [port value, flag]: a leading real 1x1 double is
// a handle (flag 1, port value its double with its bits unchanged); anything
// else gives port value 0 and flag 0.
void getPortFunc(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    const bool handle = nrhs > 0 && isHandle(prhs[0]);
    plhs[0] = kxCreateDoubleScalar(0.0);
    if (handle) std::memcpy(kxGetPr(plhs[0]), kxGetPr(prhs[0]), sizeof(double));
    if (nlhs > 1) plhs[1] = kxCreateDoubleScalar(handle ? 1.0 : 0.0);
}

bool isRegularFile(const std::string &path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// exist(text) -> 2 when <text>.py or <text> is a regular file (a script of
// the private directory), else as the runtime's own: 5 for a function or
// module, 7 for a directory, 0.
void exist(int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    char *text = nrhs > 0 ? kxArrayToString(prhs[0]) : nullptr;
    if (text == nullptr) kexErrMsgTxt("exist: the argument must be text\n");
    const std::string name(text, kxGetNumberOfElements(prhs[0]));
    kxFree(text);
    double answer = 0;
    std::error_code error;
    if (name.find('\0') != std::string::npos) answer = hostrt::hasFunction(name) ? 5 : 0;
    else if (isRegularFile(name + ".py") || isRegularFile(name)) answer = 2;
    else if (hostrt::hasFunction(name)) answer = 5;
    else if (std::filesystem::is_directory(name, error)) answer = 7;
    plhs[0] = kxCreateDoubleScalar(answer);
}

bool isPlainName(const std::string &name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

}  // namespace

void registerNativeFunctions() {
    hostrt::registerFunction("getportfunc", getPortFunc);
    hostrt::registerFunction("exist", exist);
}

void setScriptFinder(py::object finder) {
    hostrt::setResolver([finder = hold(std::move(finder))](const std::string &name) -> hostrt::Function {
        if (!isPlainName(name)) return {};
        const py::gil_scoped_acquire locked;
        std::string error;
        try {
            py::object script = py::reinterpret_borrow<py::object>(finder.get())(name);
            if (script.is_none()) return {};
            return pythonFunction(std::move(script));
        } catch (...) {
            error = hostErrorOfCurrentException();
        }
        kexErrMsgTxt(error.c_str());
    });
}

}  // namespace zel
