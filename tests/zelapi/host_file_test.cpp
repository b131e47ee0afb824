// A host file written whole or not at all, with system calls that fail at
// each step of the way: a full disk while writing or flushing, a file that
// cannot be made, closed or renamed. Each failure tells the system's reason,
// leaves no file under a temporary name, and an older file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "zelapi/host_file.h"

namespace {

namespace fsys = std::filesystem;
using zelapi::HostFileOut;
using zelapi::HostWrites;
using zelapi::kSystemHostWrites;

enum class Step { none, create, write, flush, close, replace };

// The system's calls, but for the one step that fails with `error`; a write
// that fails first writes what the disk still had room for.
namespace failing {
Step at = Step::none;
std::errc error = std::errc::no_space_on_device;
std::size_t room = 0;  // bytes the disk takes before a failing write fails

std::error_code fail() { return std::make_error_code(error); }
std::error_code createNew(const std::string &path, std::intptr_t &handle, bool &taken) {
    return at == Step::create ? fail() : kSystemHostWrites.createNew(path, handle, taken);
}
std::error_code write(std::intptr_t handle, const std::uint8_t *bytes, std::size_t n) {
    if (at != Step::write) return kSystemHostWrites.write(handle, bytes, n);
    const std::size_t fits = std::min(n, room);
    room -= fits;
    if (const std::error_code e = kSystemHostWrites.write(handle, bytes, fits)) return e;
    return fits == n ? std::error_code() : fail();
}
std::error_code flush(std::intptr_t handle) { return at == Step::flush ? fail() : kSystemHostWrites.flush(handle); }
std::error_code close(std::intptr_t handle) {
    const std::error_code closed = kSystemHostWrites.close(handle);  // a failed close still closes
    return at == Step::close ? fail() : closed;
}
std::error_code replace(const std::string &from, const std::string &to) {
    return at == Step::replace ? fail() : kSystemHostWrites.replace(from, to);
}
const HostWrites kWrites{createNew,          write, kSystemHostWrites.startWriteBack, flush, close, replace,
                         kSystemHostWrites.remove, kSystemHostWrites.processId,   kSystemHostWrites.fromPipe};
}  // namespace failing

std::string contents(const fsys::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> names(const fsys::path &folder) {
    std::vector<std::string> found;
    for (const auto &entry : fsys::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    return found;
}

class HostFileWrite : public ::testing::Test {
protected:
    void SetUp() override { folder_ = testfs::makeTempFolder("zelapi_host_file_"); }
    void TearDown() override {
        failing::at = Step::none;
        testfs::removeFolder(folder_);
    }

    // Writes "hello, " and "world" to `name` and commits: whether every step went through.
    bool writeFile(const std::string &name, std::string &reason) {
        HostFileOut out((folder_ / name).string(), failing::kWrites);
        const auto bytes = [](const char *text) { return reinterpret_cast<const std::uint8_t *>(text); };
        const bool whole = out.opened() && out.write(bytes("hello, "), 7) && out.write(bytes("world"), 5) && out.commit();
        reason = out.reason();
        return whole;
    }

    fsys::path folder_;
};

TEST_F(HostFileWrite, AWholeFileTakesItsNameAndLeavesNothingElse) {
    std::string reason;
    for (const bool older : {false, true}) {
        if (older) std::ofstream(folder_ / "out.dat") << "older";
        ASSERT_TRUE(writeFile("out.dat", reason)) << reason;
        EXPECT_EQ(contents(folder_ / "out.dat"), "hello, world");
        EXPECT_EQ(names(folder_), std::vector<std::string>{"out.dat"});
    }
}

TEST_F(HostFileWrite, AFailureAtAnyStepLeavesTheOlderFileAndTellsWhy) {
    const struct {
        Step step;
        std::errc error;
        std::size_t room;
    } cases[] = {
        {Step::create, std::errc::permission_denied, 0},
        {Step::write, std::errc::no_space_on_device, 0},   // the disk full from the start
        {Step::write, std::errc::no_space_on_device, 9},   // full within the second write
        {Step::flush, std::errc::no_space_on_device, 0},   // space the system gave out on the flush
        {Step::close, std::errc::io_error, 0},
        {Step::replace, std::errc::permission_denied, 0},
    };
    for (const auto &c : cases)
        for (const bool older : {false, true}) {
            const std::string what = "step " + std::to_string(int(c.step)) + (older ? " over an older file" : "");
            fsys::remove_all(folder_ / "out.dat");
            if (older) std::ofstream(folder_ / "out.dat") << "older";
            failing::at = c.step;
            failing::error = c.error;
            failing::room = c.room;
            std::string reason;
            EXPECT_FALSE(writeFile("out.dat", reason)) << what;
            EXPECT_EQ(reason, std::make_error_code(c.error).message()) << what;
            if (older) {
                EXPECT_EQ(names(folder_), std::vector<std::string>{"out.dat"}) << what;
                EXPECT_EQ(contents(folder_ / "out.dat"), "older") << what;
            } else {
                EXPECT_EQ(names(folder_), std::vector<std::string>{}) << what;
            }
        }
}

}  // namespace
