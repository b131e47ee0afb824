// The host functions every host has: "exist" and "fileparts".
#include "hostrt/exports.h"

#include <sys/stat.h>

#include <algorithm>

#include "hostrt/value.h"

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
    // Functions and modules win over files, so a name that is both a function and a file answers
    // 5. The resolver is not asked: a name only it could supply goes on to the file test.
    if (hasFunction(name)) answer = 5;
    // A name with an embedded zero names no file.
    else if (name.find('\0') == std::string::npos && stat(name.c_str(), &status) == 0)
        answer = S_ISREG(status.st_mode) ? 2 : S_ISDIR(status.st_mode) ? 7 : 0;
    plhs[0] = kxCreateDoubleScalar(answer);
}

void fileparts(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    const std::string path = textArgument("fileparts", nrhs, prhs);
    const std::size_t slash = path.rfind('/');
    std::string directory, file = path;
    if (slash != std::string::npos) {
        // A slash at position 0 is kept, or "/file" would give the same empty directory as plain
        // "file".
        directory = slash == 0 ? "/" : path.substr(0, slash);
        file = path.substr(slash + 1);
    }
    const std::size_t dot = file.rfind('.');
    // Taken before the name is cut below. "/a/b.tar.gz" gives "/a", "b.tar" and ".gz"; ".profile"
    // gives an empty name and the extension ".profile".
    const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
    if (dot != std::string::npos) file.resize(dot);

    const std::string *parts[] = {&directory, &file, &extension};
    // With nlhs 0 the directory is still returned, as invoke provides one slot even then. Slots
    // past the third are left untouched.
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
