// The host functions every host has: "exist" and "fileparts".
#include "host/runtime/exports.h"

#include <sys/stat.h>

#include <algorithm>

#include "host/runtime/value.h"

namespace hostrt::detail {
namespace {

std::string textArgument(const char *function, int nrhs, const kxArray *prhs[]) {
    if (nrhs < 1 || prhs[0]->classId != kxCHAR_CLASS)
        throw HostError(std::string(function) + ": the argument must be text\n");
    return text(*prhs[0]);
}

void exist(int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    const std::string name = textArgument("exist", nrhs, prhs);
    double answer = 0;
    struct stat status;
    if (hasFunction(name)) answer = 5;
    // A name with an embedded zero names no file.
    else if (name.find('\0') == std::string::npos && stat(name.c_str(), &status) == 0)
        answer = S_ISREG(status.st_mode) ? 2 : S_ISDIR(status.st_mode) ? 7 : 0;
    plhs[0] = kxCreateDoubleScalar(answer);
}

// The separators of the platform's paths: Windows takes both.
#ifdef _WIN32
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

// The directory of a path whose last separator is at `slash`: a root keeps
// its separator ("/"; on Windows also a lone backslash, and one after a
// drive such as "C:").
std::string directoryPart(const std::string &path, std::size_t slash) {
    const bool root = slash == 0
#ifdef _WIN32
                      || (slash == 2 && path[1] == ':')
#endif
        ;
    return path.substr(0, root ? slash + 1 : slash);
}

void fileparts(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    const std::string path = textArgument("fileparts", nrhs, prhs);
    const std::size_t slash = path.find_last_of(kSeparators);
    std::string directory, file = path;
    if (slash != std::string::npos) {
        directory = directoryPart(path, slash);
        file = path.substr(slash + 1);
    }
    const std::size_t dot = file.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
    if (dot != std::string::npos) file.resize(dot);

    const std::string *parts[] = {&directory, &file, &extension};
    const int wanted = std::min(std::max(nlhs, 1), 3);
    for (int i = 0; i < wanted; ++i) {
        const std::string &part = *parts[i];
        plhs[i] = makeData(kxCHAR_CLASS, Dims(1, part.size()), kxREAL);
        part.copy(reinterpret_cast<char *>(plhs[i]->real), part.size());
    }
}

}  // namespace

void registerBuiltins(Runtime &rt) {
    rt.functions["exist"] = std::make_shared<const Function>(exist);
    rt.functions["fileparts"] = std::make_shared<const Function>(fileparts);
}

}  // namespace hostrt::detail
