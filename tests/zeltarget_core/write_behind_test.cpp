// The target's file system writes the hosts' chunks behind their replies: a
// write the system refuses after its reply is still reported, and a file
// written afresh that lost one is given up; temporary files that a killed
// target left are removed when the next one starts.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "zeltarget/core/fs/file_system.h"

namespace {

namespace fsys = std::filesystem;
using zeltarget::fs::FileSystem;
using zeltarget::fs::FsError;

std::string fileText(const fsys::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names(const fsys::path &folder) {
    std::set<std::string> found;
    for (const auto &e : fsys::recursive_directory_iterator(folder))
        found.insert(fsys::relative(e.path(), folder).string());
    return found;
}

// The system's write, but the disk is full from the second chunk on.
std::atomic<int> gChunks{0};
int fullFromTheSecond(int fd, const std::uint8_t *bytes, std::size_t n, off_t at, bool append) {
    if (++gChunks >= 2) return ENOSPC;
    return zeltarget::fs::writeChunkNow(fd, bytes, n, at, append);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

class WriteBehindTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fsys::temp_directory_path() / ("zel-write-behind-" + std::to_string(::getpid()));
        fsys::remove_all(folder_);
        fsys::create_directories(folder_);
        gChunks = 0;
    }
    void TearDown() override { fsys::remove_all(folder_); }
    fsys::path folder_;
};

// Each write's reply comes before the disk refuses it: the failure is told
// by the close (or by a later write), never lost. A file written afresh keeps
// the old one's name; any other keeps the chunks that reached it.
TEST_F(WriteBehindTest, AWriteRefusedBehindItsReplyIsReportedAtTheClose) {
    struct Case {
        std::string mode, after, detail;
    };
    for (const Case &c : {Case{"w", "old", "not written whole, so not kept: /f"}, Case{"a", "oldone", "a write failed: /f"},
                          Case{"r+", "one", "a write failed: /f"}}) {
        SCOPED_TRACE(c.mode);
        std::ofstream(folder_ / "f", std::ios::binary) << "old";
        gChunks = 0;
        FileSystem files(folder_, 1 << 20, fullFromTheSecond);
        std::string detail;
        std::int32_t h = 0;
        ASSERT_EQ(files.open("f", c.mode, h, detail), FsError::none) << detail;
        EXPECT_EQ(files.write(h, bytesOf("one"), detail), FsError::none);
        // Taken: the disk refuses it only once it is written.
        EXPECT_EQ(files.write(h, bytesOf("two"), detail), FsError::none);
        EXPECT_EQ(files.close(h, detail), FsError::noSpace);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(fileText(folder_ / "f"), c.after);
        EXPECT_EQ(names(folder_), std::set<std::string>{"f"});
    }
}

// A later write on the handle says so, and the close then leaves the failure
// told; the chunks after the failed one never reach the file (a gap).
TEST_F(WriteBehindTest, AWriteAfterOneRefusedBehindSaysSo) {
    std::ofstream(folder_ / "f", std::ios::binary) << "old";
    FileSystem files(folder_, 1 << 20, fullFromTheSecond);
    std::string detail;
    std::int32_t h = 0, other = 0;
    ASSERT_EQ(files.open("f", "a", h, detail), FsError::none);
    EXPECT_EQ(files.write(h, bytesOf("one"), detail), FsError::none);
    EXPECT_EQ(files.write(h, bytesOf("two"), detail), FsError::none);
    // A read waits for the writes taken before it.
    ASSERT_EQ(files.open("f", "r", other, detail), FsError::none);
    std::uint8_t read[16];
    std::uint32_t got = 0;
    EXPECT_EQ(files.read(other, 0, 16, read, got, detail), FsError::none);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(read), got), "oldone");
    EXPECT_EQ(files.write(h, bytesOf("three"), detail), FsError::noSpace);
    EXPECT_EQ(detail, "an earlier write failed: /f");
    EXPECT_EQ(files.close(h, detail), FsError::none);
    EXPECT_EQ(fileText(folder_ / "f"), "oldone");
}

// A target killed while it wrote leaves its temporary files; the next target
// on the root removes them, and leaves alone those of live processes and
// names of another form.
TEST_F(WriteBehindTest, TheNextTargetRemovesWhatAKilledOneLeft) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child), live = std::to_string(::getpid());
    fsys::create_directories(folder_ / "sub");
    for (const std::string &name : {".zel" + gone + "-1.part", "sub/.zel" + gone + "-7.part", ".zel" + live + "-3.part",
                                   ".zel" + gone + "-x.part", ".zel" + gone + "-2.partial", std::string("keep")})
        std::ofstream(folder_ / name) << "x";
    FileSystem files(folder_, 1 << 20);
    EXPECT_EQ(names(folder_), (std::set<std::string>{"sub", ".zel" + live + "-3.part", ".zel" + gone + "-x.part",
                                                     ".zel" + gone + "-2.partial", "keep"}));
}

}  // namespace
