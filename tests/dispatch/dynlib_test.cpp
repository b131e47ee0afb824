// The loading layer: a library loaded by its path from a directory of its own
// is found again by its file name alone, as binding expects, whatever name
// the library carries inside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "module/binding/dynlib.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using namespace zelgate;

TEST(Dynlib, ALibraryLoadedByPathIsFoundByItsFileName) {
    const fs::path directory = testfs::makeTempFolder("zelgate-dynlib-");
    struct Case {
        const char *library;
        const char *fileName;  // the name it is loaded under, found nowhere else
        const char *inside;
    } cases[] = {
#if defined(_WIN32)
        // A copy: the probe's own file is never loaded, so only the copy's
        // file name can find it. Inside, it keeps the name it was built with.
        {DYNLIB_PROBE_PLAIN, "zelprobe.dll", "its built name"},
#else
        {DYNLIB_PROBE_PLAIN, "libzelprobe.so", "no SONAME"},
        {DYNLIB_PROBE_VERSIONED, "libzelprobe_v.so", "a SONAME of another name"},
#endif
    };
    for (const Case &c : cases) {
        const fs::path path = directory / c.fileName;
#if defined(_WIN32)
        fs::copy_file(c.library, path);
#else
        fs::create_symlink(c.library, path);
#endif
        ASSERT_EQ(dynlib::loaded(c.fileName), nullptr) << c.inside;

        dynlib::Library library = dynlib::load(path.string().c_str());
        ASSERT_NE(library, nullptr) << c.inside;
        EXPECT_EQ(dynlib::loaded(c.fileName), library) << c.inside;
        EXPECT_EQ(dynlib::loaded(c.fileName + 3), nullptr) << c.inside;  // only the end of the name
        EXPECT_NE(dynlib::symbol(dynlib::loaded(c.fileName), "zel_probe"), nullptr) << c.inside;

        // The look-ups took no reference: the one unload unloads it.
        dynlib::unload(library);
        EXPECT_EQ(dynlib::loaded(c.fileName), nullptr) << c.inside;
    }
    fs::remove_all(directory);
}
