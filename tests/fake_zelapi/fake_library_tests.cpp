// The fake as a library: what each build exports, and that a dlopen of a
// symlink to it, as the gateway makes, meets the instance the test linked.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "elf_dynamic.h"
#include "fake_control.h"

namespace {

const std::set<std::string> kEntryNames{
#define ZEL_ENTRY(name, ret, params, args) #name,
#include "link/zelapi_entries.def"
};

TEST(FakeLibrary, EachBuildExportsEveryEntryButTheOneItLeavesOut) {
    const struct {
        const char *path;
        std::set<std::string> leftOut;
    } builds[] = {
        {ZELFAKE_PATH, {}},
        {ZELFAKE_MISSING_PATH, {"ZelSendString"}},
        {ZELFAKE_NOBUFFER_PATH, {"ZelFSBufferInfo"}},
    };
    for (const auto &build : builds) {
        SCOPED_TRACE(build.path);
        const DynamicInfo info = readDynamicInfo(build.path);
        EXPECT_EQ(info.soname, "libzelapi.so");
        std::set<std::string> missing;
        for (const std::string &name : kEntryNames)
            if (!info.exports.contains(name)) missing.insert(name);
        EXPECT_EQ(missing, build.leftOut);
        EXPECT_TRUE(info.exports.contains("_ZN7zelfake5resetEv"));  // the control API, from the same object
    }
}

TEST(FakeLibrary, DlopenOfASymlinkSharesTheLinkedInstance) {
    const auto root = std::filesystem::temp_directory_path() / ("fake_zelapi." + std::to_string(getpid()));
    std::filesystem::create_directories(root / "zel" / "private");
    const auto link = root / "zel" / "private" / "libzelapi.so";
    std::filesystem::create_symlink(ZELFAKE_PATH, link);

    void *handle = dlopen(link.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The gateway finds the loaded library by its bare name.
    void *byName = dlopen("libzelapi.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(byName, handle);

    zelfake::reset();
    zelfake::setResult("ZelGetNumParams", 5);
    const auto getNumParams = reinterpret_cast<ZelGetNumParams_fn>(dlsym(handle, "ZelGetNumParams"));
    ASSERT_NE(getNumParams, nullptr);
    EXPECT_EQ(getNumParams(3), 5);
    EXPECT_EQ(zelfake::count("ZelGetNumParams"), 1u);
    zelfake::reset();

    if (byName) dlclose(byName);
    dlclose(handle);
    std::filesystem::remove_all(root);
}

}  // namespace
