// The host runtime's public interface: what a program (a test, the Python
// front end, a tool) uses to host gateway modules. Values are made and read
// with the kx functions of module/kex/kex.h; this header adds what a host does around
// them: named host functions, modules, calls with call frames, errors and the
// console.
//
// Ownership. A value or block made inside a call (while a host function or a
// module runs) belongs to that call's frame and is reclaimed when the call
// ends, on success and on error, unless it was returned in an output slot,
// destroyed, freed, stored in a structure or cell, or made persistent. Outputs
// of a call pass to whoever made the call: to the enclosing frame for a nested
// call, to the program for a top-level call. A value made by the program
// outside every call is the program's: it destroys it with kxDestroyArray.
// kxDestroyArray, kxFree and kxRealloc act only on what the current call (or,
// outside every call, the program) owns, and on persistent blocks; anything
// else (a caller's input, a value inside a structure or cell) is left to its
// owner. A value stored in a structure or cell, or put in an output slot,
// that the current call does not own is stored or passed as a copy.
//
// The runtime is one per process and is not thread-safe: calls come from one
// thread, one at a time (nested calls are fine).
#ifndef ZEL_HOST_RUNTIME_HOST_H
#define ZEL_HOST_RUNTIME_HOST_H

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "module/kex/kex.h"

namespace hostrt {

// A host error: thrown by kexErrMsgTxt (and by the runtime for its own
// failures), carried through nested calls, and caught by call()/tryCall().
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string &message) : std::runtime_error(message) {}
};

// The host error of an allocation that cannot be made: a value or block
// larger than the machine's memory, or one the system refuses.
inline constexpr char kOutOfMemory[] = "Out of memory\n";

// A host function: same shape as a module's entry. nlhs may be 0; plhs always
// has room for at least one output.
using Function = std::function<void(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[])>;

// Named host functions. Registering a name again replaces the function.
// The built-ins "exist" and "fileparts" are registered from the start and may
// be replaced by the program.
//   "exist"(text) -> 1x1 double: 5 for a registered host function or loaded
//       module of that name, 2 for an existing regular file at that path,
//       7 for a directory, else 0.
//   "fileparts"(text) -> directory, name, extension as char rows: the
//       directory is the text before the last '/' (empty when none; "/" for a
//       file in the root), the extension starts at the last '.' of the rest
//       (empty when none), the name is what lies between.
void registerFunction(const std::string &name, Function function);
void unregisterFunction(const std::string &name);
// True for a registered function and for a loaded module of that name.
bool hasFunction(const std::string &name);

// Called for a name that no function or module answers; gives the function to
// run, or an empty Function when there is none ("Undefined function" is then
// raised). Lets a front end run its scripts by name. Empty resolver: none.
using Resolver = std::function<Function(const std::string &name)>;
void setResolver(Resolver resolver);

// ---- modules ---------------------------------------------------------------

// Loads the module file at path and registers it as the host function `name`
// (kexFunctionName reports that name). Throws HostError when the file cannot be
// loaded, has no kexFunction, or the name is taken by a loaded module.
void loadModule(const std::string &path, const std::string &name);

struct UnloadResult {
    bool unloaded = false;  // false: not loaded, or refused (locked, running)
    std::string error;      // text of an error raised by the exit handler
};
// Unloads a module: runs its exit handler (in a call frame of its own, so it
// may call kx functions and raise), then closes the file. Refused while the
// module is locked, unless force is set (as at process exit). A handler that
// raises does not keep the module loaded; its text is reported in `error`.
// A module that is running (a function it called asks) is never unloaded,
// forced or not. Exit handlers run in registration order; a handler the
// module registers again is kept once.
UnloadResult unloadModule(const std::string &name, bool force = false);
// Unloads every loaded module, forced, newest first. The runtime does this
// itself at process exit for the modules still loaded then.
void unloadAllModules();
bool isModuleLoaded(const std::string &name);
int lockCount(const std::string &name);  // 0 when not loaded

// ---- calls -----------------------------------------------------------------

// Calls the named function or module with nlhs outputs wanted. Returns the
// outputs that were set (a slot the callee left empty is nullptr; output 1 is
// returned when set even if nlhs is 0). The outputs are the caller's.
// Throws HostError with the error text; everything the call made is reclaimed.
std::vector<kxArray *> call(const std::string &name, int nlhs, const std::vector<const kxArray *> &args);
// The same with arrays, for a program that calls often: `outputs` has room
// for max(nlhs, 1) values and is filled when the call returns (a slot the
// callee left empty is nullptr); on an error it is left as it was.
void call(const std::string &name, int nlhs, kxArray *outputs[], int nrhs, const kxArray *inputs[]);

struct CallOutcome {
    bool ok = false;
    std::string error;               // the error text when !ok
    std::vector<kxArray *> outputs;  // as call() returns them, when ok
};
CallOutcome tryCall(const std::string &name, int nlhs, const std::vector<const kxArray *> &args);

// ---- handing data over -----------------------------------------------------

// Destroys a real value the program owns whose element data lies apart from
// it (any but a few bytes) and gives the data to the caller, who frees it
// with std::free: a large output changes hands without a copy. For any other
// value nullptr, and the value is left as it was.
void *takeData(kxArray *value);

// A real value of a numeric, logical or char class that the program owns,
// whose elements are the program's own memory, read in place: a large input
// of a call is handed over without a copy. The memory must stay alive and
// unchanged until the program destroys the value; nothing writes it through
// the value (a call's inputs are read-only to its callee, and a value stored
// or returned that the callee does not own is stored or passed as a copy).
// Only outside every call; throws HostError for a class without data or
// sizes that overflow.
kxArray *borrowData(kxClassID id, kxSize ndim, const kxSize *dims, const void *elements);
// True outside every call, where borrowData serves.
bool outsideEveryCall();

// ---- inputs kept across calls ------------------------------------------------

// A program that calls often may keep a value for each of a call's inputs and
// refill it for the next call, instead of making and destroying values on
// every call. A kept value is the program's for the life of the process and
// owned by no frame: no call reclaims it, kxDestroyArray leaves it,
// allocation() does not count it, and a callee that stores or returns it
// stores or passes a copy. A refill gives it the class, dimensions and
// elements of a value made anew: nothing of what it held before stays
// readable. Refill it only while no call it was passed to runs. Each refill
// throws HostError for a value that keepValue did not make.
kxArray *keepValue();  // a real 1x1 double 0
void refillDouble(kxArray *kept, double number);
// A char row of these characters, copied into the value's own bytes; false,
// and the value left as it was, for a row too long for them.
bool refillChars(kxArray *kept, const char *chars, std::size_t length);
// As borrowData, at any depth of calls (the value belongs to no frame); on a
// HostError the value is left as it was. Refill it with something else before
// the memory goes.
void refillBorrowed(kxArray *kept, kxClassID id, kxSize ndim, const kxSize *dims, const void *elements);

// ---- console ---------------------------------------------------------------

// Receives the text of kexPrintf. The default sink writes to stdout.
using PrintSink = std::function<void(std::string_view text)>;
void setPrintSink(PrintSink sink);

// ---- accounting ------------------------------------------------------------

// What is allocated now and owned by nobody but the runtime's frames or the
// program: live values (not inside another value) and live blocks. Persistent
// blocks are counted apart. Compare before and after a top-level call: on a
// call that returned its outputs (and after the program destroyed them) the
// counts are back where they were.
struct Allocation {
    std::size_t values = 0;
    std::size_t blocks = 0;
    std::size_t persistentBlocks = 0;
};
Allocation allocation();

// ---- testing ---------------------------------------------------------------

namespace testing {
// Plans the failure of the k-th allocation (k >= 1) of a value or block made
// within the next top-level call, counted from that call's start: that one
// allocation fails as one the system refuses (a value raises kOutOfMemory, a
// block comes back as nullptr), and the plan ends with the call. 0 cancels
// it. Nothing is counted while no failure is planned.
void failAllocation(std::size_t k);
// What the planned failure hit in the call it covered: nothing (the call made
// fewer allocations), a value or a block.
enum class Failed { nothing, value, block };
Failed failedAllocation();
}  // namespace testing

}  // namespace hostrt

#endif
