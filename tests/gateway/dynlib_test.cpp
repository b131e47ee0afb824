// The loading layer: a library loaded by its path from a directory of its own
// is found again by its file name alone, as binding expects, whatever name
// the library carries inside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "link/dynlib.h"

namespace fs = std::filesystem;
using namespace zelgate;

TEST(Dynlib, ALibraryLoadedByPathIsFoundByItsFileName) {
    char pattern[] = "/tmp/zelgate-dynlib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path directory = pattern;
    struct Case {
        const char *library;
        const char *fileName;  // the name it is loaded under, found nowhere else
        const char *inside;
    } cases[] = {
        {DYNLIB_PROBE_PLAIN, "libzelprobe.so", "no SONAME"},
        {DYNLIB_PROBE_VERSIONED, "libzelprobe_v.so", "a SONAME of another name"},
    };
    for (const Case &c : cases) {
        const fs::path path = directory / c.fileName;
        fs::create_symlink(c.library, path);
        ASSERT_EQ(dynlib::loaded(c.fileName), nullptr) << c.inside;

        dynlib::Library library = dynlib::load(path.c_str());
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
