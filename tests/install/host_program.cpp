// A host built against nothing but an installed tree's headers and host
// runtime: it answers "zelroot" with ROOT and "getportfunc" with "no handle",
// loads the installed MODULE and has it list the registered targets, which
// binds the target API library from ROOT's zel/private/. Exits 1 on an error.
#include <cstdio>
#include <string>

#include "host/runtime/host.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: host_program MODULE ROOT\n");
        return 2;
    }
    const std::string root = argv[2];
    hostrt::registerFunction("zelroot", [root](int, kxArray *plhs[], int, const kxArray *[]) {
        plhs[0] = kxCreateString(root.c_str());
    });
    hostrt::registerFunction("getportfunc", [](int nlhs, kxArray *plhs[], int, const kxArray *[]) {
        plhs[0] = kxCreateDoubleScalar(0.0);
        if (nlhs > 1) plhs[1] = kxCreateDoubleScalar(0.0);
    });
    try {
        hostrt::loadModule(argv[1], "zelgate");
        kxArray *command = kxCreateString("listallconn");
        const hostrt::CallOutcome outcome = hostrt::tryCall("zelgate", 0, {command});
        kxDestroyArray(command);
        if (!outcome.ok) {
            std::fprintf(stderr, "zelgate: %s\n", outcome.error.c_str());
            return 1;
        }
        for (kxArray *output : outcome.outputs) kxDestroyArray(output);
        hostrt::unloadAllModules();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
