// The fake as a library: what each build exports, and that loading a link to
// it from a private directory with the gateway's loading layer meets the
// instance the test linked.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "elf_dynamic.h"
#include "fake_control.h"
#include "module/binding/dynlib.h"
#include "tests/temp_folder.h"

namespace {

const std::set<std::string> kEntryNames{
#define ZEL_ENTRY(name, ret, params, args) #name,
#include "api/zelapi_entries.def"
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
        EXPECT_EQ(info.soname, kZelApiFileName);
        std::set<std::string> missing;
        for (const std::string &name : kEntryNames)
            if (!info.exports.contains(name)) missing.insert(name);
        EXPECT_EQ(missing, build.leftOut);
        EXPECT_TRUE(info.exports.contains("_ZN7zelfake5resetEv"));  // the control API, from the same object
    }
}

TEST(FakeLibrary, LoadingALinkInAPrivateDirectorySharesTheLinkedInstance) {
    const auto root = testfs::makeTempFolder("fake_zelapi.");
    const std::string privateDir = root.string() + kPrivateDirectory;
    std::filesystem::create_directories(privateDir);
    const std::string link = privateDir + kZelApiFileName;
    testfs::linkLibrary(ZELFAKE_PATH, link);

    zelgate::dynlib::Library handle = zelgate::dynlib::load(link.c_str());
    ASSERT_NE(handle, nullptr);
    // The gateway finds the loaded library by its bare name.
    EXPECT_EQ(zelgate::dynlib::loaded(kZelApiFileName), handle);

    zelfake::reset();
    zelfake::setResult("ZelGetNumParams", 5);
    const auto getNumParams = reinterpret_cast<ZelGetNumParams_fn>(zelgate::dynlib::symbol(handle, "ZelGetNumParams"));
    ASSERT_NE(getNumParams, nullptr);
    EXPECT_EQ(getNumParams(3), 5);
    EXPECT_EQ(zelfake::count("ZelGetNumParams"), 1u);
    zelfake::reset();

    zelgate::dynlib::unload(handle);
    testfs::removeFolder(root);
}

}  // namespace
