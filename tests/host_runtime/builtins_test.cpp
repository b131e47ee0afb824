// The built-in host functions and the console.
#include <filesystem>
#include <fstream>

#include "host_test.h"
#include "tests/temp_folder.h"

namespace {

// Each test gets its own temporary folder with a small file.txt in it, so exist has a real file
// and a real directory to find.
class Builtins : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        dir = testfs::makeTempFolder("hostrt-test-").string();
        std::ofstream(dir + "/file.txt") << "x";
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        HostTest::TearDown();
    }
    // Both the name and the result are kept, so TearDown destroys them; at(0) throws if the call
    // gives no output instead of reading past the end.
    double exist(const std::string &name) {
        return kxGetScalar(keep(hostrt::call("exist", 1, {keep(kxCreateString(name.c_str()))})).at(0));
    }

    std::string dir;
};

TEST_F(Builtins, ExistTellsFunctionsFilesAndDirectoriesApart) {
    define("known", [](int, kxArray *[], int, const kxArray *[]) {});
    EXPECT_EQ(exist("known"), 5);
    EXPECT_EQ(exist("fileparts"), 5);
    EXPECT_EQ(exist(dir + "/file.txt"), 2);
    EXPECT_EQ(exist(dir), 7);
    EXPECT_EQ(exist(dir + "/missing"), 0);
    EXPECT_EQ(exist(""), 0);
    EXPECT_EQ(hostrt::tryCall("exist", 1, {keep(kxCreateDoubleScalar(1))}).error, "exist: the argument must be text\n");
}

TEST_F(Builtins, FilepartsSplitsDirectoryNameAndExtension) {
    struct Case {
        const char *path, *directory, *name, *extension;
    };
    // The extension starts at the last dot after the last separator: /x.tar.gz gives x.tar and
    // .gz, while the dot in a.b/c belongs to the directory and leaves the extension empty.
    const Case cases[] = {
        {"a/b/c.txt", "a/b", "c", ".txt"}, {"/x.tar.gz", "/", "x.tar", ".gz"}, {"file", "", "file", ""},
        {"dir/.hidden", "dir", "", ".hidden"}, {"a.b/c", "a.b", "c", ""},   {"a/b/", "a/b", "", ""},
        {"", "", "", ""},
#ifdef _WIN32
        // Windows paths take either separator; a drive's root keeps its own.
        {"C:\\apps\\sine.zelapp", "C:\\apps", "sine", ".zelapp"}, {"C:\\x.e", "C:\\", "x", ".e"},
        {"\\x.e", "\\", "x", ".e"}, {"a\\b/c.d", "a\\b", "c", ".d"},
#else
        {"a\\b.c", "", "a\\b", ".c"},  // a backslash is a name's character
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<kxArray *> parts = keep(hostrt::call("fileparts", 3, {keep(kxCreateString(c.path))}));
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(text(parts[0]), c.directory);
        EXPECT_EQ(text(parts[1]), c.name);
        EXPECT_EQ(text(parts[2]), c.extension);
        // An empty extension still has one row, as for the path "file".
        EXPECT_EQ(kxGetM(parts[2]), 1u);
    }
    // With no output wanted the first one is still returned, here the directory d.
    EXPECT_EQ(text(keep(hostrt::call("fileparts", 0, {keep(kxCreateString("d/n.e"))})).at(0)), "d");
}

TEST_F(Builtins, PrintGoesToTheSinkInFullOrElseToStandardOutput) {
    std::string printed;
    hostrt::setPrintSink([&](std::string_view text) { printed += text; });
    // Long enough to show a cut-off at a smaller buffer: 10000 characters, the bar and two digits
    // make the 10003 returned.
    const std::string longText(10000, 'y');
    EXPECT_EQ(kexPrintf("%s|%d", longText.c_str(), 42), 10003);
    EXPECT_EQ(printed, longText + "|42");

    // Without a sink, printing goes back to standard output.
    hostrt::setPrintSink(nullptr);
    testing::internal::CaptureStdout();
    kexPrintf("to stdout %c", '!');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout !");
}

}  // namespace
