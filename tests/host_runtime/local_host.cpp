// A host that is itself loaded RTLD_LOCAL, the way a Python extension and the
// runtime it links come into the process. Reports what the test module says
// its name is, or the error text.
#include <string>

#include "module/dispatch/export.h"
#include "host/runtime/host.h"

extern "C" ZEL_EXPORT const char *nameFromModule(const char *path) {
    static std::string answer;
    try {
        hostrt::loadModule(path, "localmod");
        kxArray *command = kxCreateString("name");
        const hostrt::CallOutcome outcome = hostrt::tryCall("localmod", 1, {command});
        kxDestroyArray(command);
        hostrt::unloadModule("localmod", true);
        if (!outcome.ok) return (answer = outcome.error).c_str();
        char *name = kxArrayToString(outcome.outputs.at(0));
        answer = name;
        kxFree(name);
        kxDestroyArray(outcome.outputs[0]);
    } catch (const hostrt::HostError &error) {
        answer = error.what();
    }
    return answer.c_str();
}
