// What a shared object offers the dynamic linker, read from its file without
// loading it: loading a second object with the SONAME of one already loaded
// would confuse this process's later look-ups by that name.
#ifndef ZEL_TESTS_FAKE_ZELAPI_ELF_DYNAMIC_H
#define ZEL_TESTS_FAKE_ZELAPI_ELF_DYNAMIC_H

#include <set>
#include <string>

struct DynamicInfo {
    std::string soname;
    std::set<std::string> exports;  // defined global symbols of default visibility
};

// A 64-bit ELF file; on Windows a DLL of this build, whose export directory
// gives the exports and its name for itself in soname (pe_exports.cpp).
// Throws std::runtime_error when the file is not one.
DynamicInfo readDynamicInfo(const std::string &path);

#endif
