// A small module for the front end's tests: the first input names what it
// does, the others are its inputs.
//   echo, v...      outputs are copies of v... (as many as asked, one at least)
//   describe, v     output: a double row [class id, complex, dim 1, dim 2, ...]
//   elements, v     output: a double row of v's doubles in storage order
//   raise, text     raises the text
//   print, text     prints the text
//   call, name, v...  calls the host function `name` with v... and the outputs
//   nooutput, [v]   has no outputs: asked for one, it raises as the gateway
//                   does; else hands v to the host anyway
//   any other name  output 1 (also when none is asked for): [outputs asked,
//                   calls of the module so far]
//   lock, unlock    lock or unlock the module
// A leading handle (a real 1x1 double) is passed over. At unload its exit handler prints "echo: exit\n".
#include <cstring>
#include <vector>

#include "module/kex/kex.h"

namespace {

using Inputs = const kxArray *const *;

void onExit() { kexPrintf("echo: exit\n"); }

kxArray *doubleRow(const std::vector<double> &numbers) {
    kxArray *row = kxCreateDoubleMatrix(1, numbers.size(), kxREAL);
    if (!numbers.empty()) std::memcpy(kxGetPr(row), numbers.data(), numbers.size() * sizeof(double));
    return row;
}

char *text(const kxArray *value) {
    char *chars = kxArrayToString(value);
    if (chars == nullptr) kexErrMsgTxt("echo: text expected\n");
    return chars;
}

void echo(int nlhs, kxArray *plhs[], int count, Inputs inputs) {
    for (int k = 0; k < count && k < (nlhs > 0 ? nlhs : 1); ++k) plhs[k] = kxDuplicateArray(inputs[k]);
}

void describe(int, kxArray *plhs[], int count, Inputs inputs) {
    if (count < 1) kexErrMsgTxt("echo: describe what?\n");
    std::vector<double> facts = {double(kxGetClassID(inputs[0])), kxIsComplex(inputs[0]) ? 1.0 : 0.0};
    const kxSize *dims = kxGetDimensions(inputs[0]);
    for (kxSize d = 0; d < kxGetNumberOfDimensions(inputs[0]); ++d) facts.push_back(double(dims[d]));
    plhs[0] = doubleRow(facts);
}

void elements(int, kxArray *plhs[], int count, Inputs inputs) {
    if (count < 1 || kxGetClassID(inputs[0]) != kxDOUBLE_CLASS) kexErrMsgTxt("echo: elements of a double\n");
    const double *first = kxGetPr(inputs[0]);
    plhs[0] = doubleRow(std::vector<double>(first, first + kxGetNumberOfElements(inputs[0])));
}

void raise(int, kxArray *[], int count, Inputs inputs) {
    if (count < 1) kexErrMsgTxt("echo: raise what?\n");
    kexErrMsgTxt(text(inputs[0]));
}

void print(int, kxArray *[], int count, Inputs inputs) {
    if (count < 1) kexErrMsgTxt("echo: print what?\n");
    kexPrintf("%s", text(inputs[0]));
}

void call(int nlhs, kxArray *plhs[], int count, Inputs inputs) {
    if (count < 1) kexErrMsgTxt("echo: call what?\n");
    kexCallTAVRIN(nlhs, plhs, count - 1, const_cast<const kxArray **>(inputs + 1), text(inputs[0]));
}

void noOutput(int nlhs, kxArray *plhs[], int count, Inputs inputs) {
    if (nlhs > 0) kexErrMsgTxt("Too many output arguments, 0 expected\n");
    if (count > 0) plhs[0] = kxDuplicateArray(inputs[0]);
}

void lock(int, kxArray *[], int, Inputs) { kexLock(); }
void unlock(int, kxArray *[], int, Inputs) { kexUnlock(); }

struct Command {
    const char *name;
    void (*run)(int nlhs, kxArray *plhs[], int count, Inputs inputs);
};

constexpr Command kCommands[] = {
    {"echo", echo},   {"describe", describe}, {"elements", elements}, {"raise", raise}, {"print", print},
    {"call", call},   {"nooutput", noOutput}, {"lock", lock},         {"unlock", unlock},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void kexFunction(int nlhs, kxArray *plhs[], int nrhs,
                                                                   const kxArray *prhs[]) {
    static int calls = 0;
    ++calls;
    kexAtExit(onExit);
    // A leading real 1x1 double is a handle, passed over as the gateway does.
    if (nrhs > 1 && kxGetClassID(prhs[0]) == kxDOUBLE_CLASS && !kxIsComplex(prhs[0]) &&
        kxGetNumberOfElements(prhs[0]) == 1) {
        --nrhs;
        ++prhs;
    }
    if (nrhs < 1) kexErrMsgTxt("echo: no command\n");
    const char *name = text(prhs[0]);
    for (const Command &command : kCommands) {
        if (std::strcmp(command.name, name) == 0) {
            command.run(nlhs, plhs, nrhs - 1, prhs + 1);
            return;
        }
    }
    plhs[0] = doubleRow({double(nlhs), double(calls)});
}
