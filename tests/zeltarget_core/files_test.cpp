// The target's file system through its requests: confinement to <root>/fs
// whatever form a path takes, handles and their bound, reading and writing,
// directories and their listing, and the error codes.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

#include "proto/fs_errors.h"
#include "tests/eventually.h"
#include "target_fixture.h"

namespace {

namespace fsys = std::filesystem;
using zelwire::FsError;

// File system codes travel in the same status number as the general ones, so casting lets a test
// compare either kind with Reply::status.
Status fsStatus(FsError e) { return Status(std::int32_t(e)); }

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Reads the disk directly, past the target, so a test sees what was really stored. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string fileText(const fsys::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Requests go through the target, and their effect is then checked on disk with std::filesystem.
// The file system and the outside folder are siblings under root_, so one ".." too many from the
// root, followed by "outside", is a real way out and not just a missing name.
class FilesTest : public TargetTest {
protected:
    void SetUp() override {
        TargetTest::SetUp();
        fsRoot_ = root_ / "fs";
        outside_ = root_ / "outside";
        fsys::create_directories(outside_);
        std::ofstream(outside_ / "secret") << "keep";
        call(Msg::fsPwd);  // the file system exists once the target does
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works
        // on a directory that is not there.
        ASSERT_TRUE(fsys::is_directory(fsRoot_));
    }

    // Serves the requests whose payload is a single string; K picks the message and the braces
    // build its payload from p.
    template <class K>
    Reply path(const std::string &p) { return ask<K>({p}); }
    Reply open(const std::string &name, const std::string &mode) {
        return ask<zelwire::msg::fsOpen>({name, mode});
    }
    // A failed open is recorded but does not stop the test, and 0 comes back. The target answers 0
    // with badHandle, so later calls fail visibly instead of reaching another file.
    std::int32_t opened(const std::string &name, const std::string &mode) {
        const Reply r = open(name, mode);
        EXPECT_EQ(r.status, Status::ok) << name << " " << mode << ": " << r.detail;
        return r.status == Status::ok ? r.reader().i32() : 0;
    }
    // A write names no offset, unlike a read: the handle keeps its own position, so "12" followed
    // by "34" leaves "1234".
    Reply write(std::int32_t handle, std::string_view text) {
        return ask<zelwire::msg::fsWrite>({handle, bytesOf(text)});
    }
    Reply read(std::int32_t handle, std::int32_t offset, std::int32_t count) {
        return ask<zelwire::msg::fsRead>({handle, offset, count});
    }
    // The count is an upper bound: near the end of the file the text comes back shorter, and at or
    // past the end it is empty with status ok.
    std::string readText(std::int32_t handle, std::int32_t offset, std::int32_t count) {
        const Reply r = read(handle, offset, count);
        EXPECT_EQ(r.status, Status::ok) << r.detail;
        const std::vector<std::uint8_t> b = r.reader().bytes();
        return {b.begin(), b.end()};
    }
    // The status is not looked at, so the handle must be one known to be open.
    std::int32_t size(std::int32_t handle) { return ask<zelwire::msg::fsSize>({handle}).reader().i32(); }
    Reply close(std::int32_t handle) { return ask<zelwire::msg::fsClose>({handle}); }
    std::string pwd() { return call(Msg::fsPwd).reader().text(); }
    std::string listing(const std::string &p) {
        const Reply r = path<zelwire::msg::fsDir>(p);
        EXPECT_EQ(r.status, Status::ok) << r.detail;
        const std::vector<std::uint8_t> b = r.reader().bytes();
        return {b.begin(), b.end()};
    }
    // The close belongs to the writing, since a file opened with "w" gets its name only then. The
    // ASSERTs leave this helper alone, so the calling test runs on after a failure.
    void put(const std::string &name, std::string_view text) {
        const std::int32_t h = opened(name, "w");
        ASSERT_EQ(write(h, text).status, Status::ok);
        ASSERT_EQ(close(h).status, Status::ok);
    }
    // The outside folder holds exactly what SetUp put there.
    void expectOutsideUntouched() {
        // Comparing whole sets catches a name added as well as one lost; the text below catches a
        // write into the file that was there.
        std::set<std::string> names;
        for (const auto &e : fsys::directory_iterator(outside_)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"secret"});
        EXPECT_EQ(fileText(outside_ / "secret"), "keep");
    }

    fsys::path fsRoot_, outside_;
};

// The links are laid straight on disk, then every request that takes a path is tried on each way
// out.
TEST_F(FilesTest, NoPathLeavesTheFileSystem) {
    fsys::create_directories(fsRoot_ / "a" / "b");
    fsys::create_directory_symlink(outside_, fsRoot_ / "absolute");
    fsys::create_directory_symlink("../outside", fsRoot_ / "relative");
    // A relative link starts from the directory that holds it: from fs/a/b the three ".." lead to
    // a, fs and root_, where "outside" lies.
    fsys::create_directory_symlink("../../../outside", fsRoot_ / "a" / "b" / "deep");
    fsys::create_symlink(outside_ / "secret", fsRoot_ / "secretlink");
    // The target of this link does not exist. An open for writing that followed it would create
    // outside/new, which the check of the outside folder would find.
    fsys::create_symlink("../outside/new", fsRoot_ / "dangling");
    // On Linux this link leads to the root directory of the process itself, and the kernel jumps
    // there without walking a path, so looking at the link's text is not enough to judge it.
    fsys::create_directory_symlink("/proc/self/root", fsRoot_ / "magic");
    // The list mixes ".." past the root, backslashes as separators, and links in the middle and at
    // the end of a path. "absolute/x/y" names nothing that exists, yet the answer must be outside
    // and not notFound, so a reply does not tell what lies beyond.
    const std::vector<std::string> escapes = {
        "..", "../outside/secret", "/../outside/secret", "a/../../outside/secret", "a/b/../../../outside",
        "\\..\\outside\\secret", "absolute/secret", "relative/secret", "a/b/deep/secret", "secretlink",
        "dangling", "magic/etc", "absolute/x/y", "relative"};
    for (const std::string &p : escapes) {
        SCOPED_TRACE(p);
        EXPECT_EQ(open(p, "r").status, fsStatus(FsError::outside));
        EXPECT_EQ(open(p, "w").status, fsStatus(FsError::outside));
        EXPECT_EQ(open(p, "a+").status, fsStatus(FsError::outside));
        EXPECT_EQ(path<zelwire::msg::fsCd>(p).status, fsStatus(FsError::outside));
        EXPECT_EQ(path<zelwire::msg::fsDir>(p).status, fsStatus(FsError::outside));
        EXPECT_EQ(path<zelwire::msg::fsDirSize>(p).status, fsStatus(FsError::outside));
        // Making and removing act on the last name of a path and do not follow it when it is a
        // link, as the removals at the end of this test show. A further name is appended so that p
        // itself has to be walked through.
        EXPECT_EQ(path<zelwire::msg::fsMkdir>(p + "/new").status, fsStatus(FsError::outside));
        EXPECT_EQ(path<zelwire::msg::fsRemove>(p + "/secret").status, fsStatus(FsError::outside));
        EXPECT_EQ(path<zelwire::msg::fsRmdir>(p + "/x").status, fsStatus(FsError::outside));
        // A refused change of directory must leave the current one alone, or the relative paths
        // after it would start elsewhere.
        EXPECT_EQ(pwd(), "/");
    }
    expectOutsideUntouched();
    // A link itself is an entry of the file system: removing it leaves its target alone.
    EXPECT_EQ(path<zelwire::msg::fsRemove>("secretlink").status, Status::ok);
    // A link to a directory is removed as a file is, with fsRemove, because the entry is the link
    // and not the directory behind it.
    EXPECT_EQ(path<zelwire::msg::fsRemove>("absolute").status, Status::ok);
    expectOutsideUntouched();
}

// The current directory is /d during the writes, so the three names tell the cases apart: a
// leading slash goes back to the root, a plain name stays in d, and ".." climbs one level.
TEST_F(FilesTest, AbsolutePathsStartAtTheFileSystemsRoot) {
    ASSERT_EQ(path<zelwire::msg::fsMkdir>("/d").status, Status::ok);
    ASSERT_EQ(path<zelwire::msg::fsCd>("d").status, Status::ok);
    put("/top.txt", "top");
    put("here.txt", "here");
    put("../up.txt", "up");
    EXPECT_EQ(fileText(fsRoot_ / "top.txt"), "top");
    EXPECT_EQ(fileText(fsRoot_ / "d" / "here.txt"), "here");
    EXPECT_EQ(fileText(fsRoot_ / "up.txt"), "up");
    // Links that stay inside are followed.
    fsys::create_directory_symlink("d", fsRoot_ / "alias");
    // The link's text "d" is resolved beside the link, so /alias/./here.txt is the file written
    // above as /d/here.txt.
    const std::int32_t h = opened("/alias/./here.txt", "r");
    EXPECT_EQ(readText(h, 0, 100), "here");
}

// The current directory is kept as a name and walked anew for each request. A check made at fsCd
// therefore does not cover the requests after it, which have to be confined themselves.
TEST_F(FilesTest, ALinkSwappedInAfterACheckLeadsNowhere) {
    ASSERT_EQ(path<zelwire::msg::fsMkdir>("d").status, Status::ok);
    ASSERT_EQ(path<zelwire::msg::fsCd>("d").status, Status::ok);
    put("x", "inside");
    // Between two requests the directory becomes a link to the outside.
    fsys::rename(fsRoot_ / "d", fsRoot_ / "d.old");
    // The directory had to be renamed first, as a link cannot be created under a name still in
    // use.
    fsys::create_directory_symlink(outside_, fsRoot_ / "d");
    EXPECT_EQ(pwd(), "/d");
    EXPECT_EQ(open("secret", "r").status, fsStatus(FsError::outside));
    // No "x" exists in the outside folder, so an open that followed the link would create one
    // there.
    EXPECT_EQ(open("x", "w").status, fsStatus(FsError::outside));
    // An empty path stands for the current directory, which now leads outside.
    EXPECT_EQ(path<zelwire::msg::fsDir>("").status, fsStatus(FsError::outside));
    EXPECT_EQ(path<zelwire::msg::fsRemove>("secret").status, fsStatus(FsError::outside));
    EXPECT_EQ(path<zelwire::msg::fsMkdir>("new").status, fsStatus(FsError::outside));
    expectOutsideUntouched();
    // An open file stays the file that was opened.
    ASSERT_EQ(path<zelwire::msg::fsCd>("/d.old").status, Status::ok);
    // "r+" writes into the existing file, where a "w" mode would write beside it until the close.
    // The handle has to be open before the name is swapped below.
    const std::int32_t h = opened("x", "r+");
    fsys::remove(fsRoot_ / "d.old" / "x");
    fsys::create_symlink(outside_ / "secret", fsRoot_ / "d.old" / "x");
    // The bytes go to the file that lost its name. Were the path opened again for the write,
    // "keep" in the outside folder would turn into "changed".
    EXPECT_EQ(write(h, "changed").status, Status::ok);
    expectOutsideUntouched();
}

// This is the reverse of a swapped link: the directory itself moves away while it is the current
// one. A target that held on to the directory instead of its name would create files wherever it
// went.
TEST_F(FilesTest, ACurrentDirectoryMovedOutsideIsNotFollowed) {
    ASSERT_EQ(path<zelwire::msg::fsMkdir>("d").status, Status::ok);
    ASSERT_EQ(path<zelwire::msg::fsCd>("d").status, Status::ok);
    fsys::rename(fsRoot_ / "d", outside_ / "d");
    EXPECT_EQ(open("new", "w").status, fsStatus(FsError::notFound));
    EXPECT_EQ(path<zelwire::msg::fsMkdir>("sub").status, fsStatus(FsError::notFound));
    // An empty directory proves that neither the open nor the mkdir reached it at its new place.
    EXPECT_TRUE(fsys::is_empty(outside_ / "d"));
    // The moved directory has to go first, since the check after it accepts no name but "secret"
    // in the outside folder.
    fsys::remove(outside_ / "d");
    expectOutsideUntouched();
    // Renamed within the file system, the current directory keeps its name.
    fsys::create_directory(fsRoot_ / "e");
    ASSERT_EQ(path<zelwire::msg::fsCd>("/e").status, Status::ok);
    fsys::rename(fsRoot_ / "e", fsRoot_ / "f");
    EXPECT_EQ(pwd(), "/e");
    EXPECT_EQ(open("x", "w").status, fsStatus(FsError::notFound));
    // The ".." is worked out on the name: /e no longer exists, yet "/e" with "../f" gives "/f", so
    // a host can find its way out of a directory that has vanished.
    EXPECT_EQ(path<zelwire::msg::fsCd>("../f").status, Status::ok);
    EXPECT_EQ(pwd(), "/f");
}

// Sixteen files may be open at once. The test fills the table, frees one place and uses it again,
// then checks that a reboot empties the whole table.
TEST_F(FilesTest, HandlesAreBoundedDistinctAndClosedAtReboot) {
    std::set<std::int32_t> handles;
    for (int i = 0; i < 16; ++i) handles.insert(opened('f' + std::to_string(i), "w"));
    // Equal handles would fall together in the set, so a size of 16 shows that they all differ.
    EXPECT_EQ(handles.size(), 16u);
    EXPECT_EQ(open("one-more", "w").status, fsStatus(FsError::tooManyOpen));
    EXPECT_FALSE(fsys::exists(fsRoot_ / "one-more"));
    const std::int32_t first = *handles.begin();
    ASSERT_EQ(close(first).status, Status::ok);
    EXPECT_EQ(close(first).status, fsStatus(FsError::badHandle));
    const std::int32_t again = opened("one-more", "w");
    // The set still holds the handle closed above, so this also rules out that one. A host that
    // goes on using a stale handle then gets badHandle and not somebody else's file.
    EXPECT_EQ(handles.count(again), 0u) << "a closed handle is not given out again at once";
    for (std::int32_t bad : {0, -1, 12345})
        EXPECT_EQ(ask<zelwire::msg::fsSize>({bad}).status, fsStatus(FsError::badHandle));

    target_->reboot();
    EXPECT_EQ(write(again, "x").status, fsStatus(FsError::badHandle));
    // Sixteen more opens fit only if the reboot released every place; a single one left over would
    // end in tooManyOpen.
    for (int i = 0; i < 16; ++i) opened('g' + std::to_string(i), "w");
}

TEST_F(FilesTest, ModesReadWriteAndSize) {
    put("f", "hello world");
    std::int32_t h = opened("f", "r");
    EXPECT_EQ(size(h), 11);
    EXPECT_EQ(readText(h, 0, 5), "hello");
    // From offset 6 of the 11 bytes only 5 are left, so 100 asked for give "world".
    EXPECT_EQ(readText(h, 6, 100), "world");
    EXPECT_EQ(readText(h, 11, 10), "");
    EXPECT_EQ(readText(h, 50, 10), "");
    EXPECT_EQ(write(h, "x").status, fsStatus(FsError::notWritable));
    // The bad ranges are a negative offset, a negative count and one byte more than a chunk may
    // hold. An offset past the end is not among them: that reads as empty.
    for (auto [offset, count] : {std::pair{-1, 1}, {0, -1}, {0, std::int32_t(zelwire::kMaxFileChunk) + 1}})
        EXPECT_EQ(read(h, offset, count).status, fsStatus(FsError::badRange));
    close(h);

    h = opened("f", "a");
    EXPECT_EQ(read(h, 0, 1).status, fsStatus(FsError::notReadable));
    write(h, "!");
    close(h);
    // Writing starts at offset 0 and cuts nothing off: with the "!" appended before, the file has
    // 12 bytes, and "J" replaces the "h".
    h = opened("f", "r+b");
    write(h, "J");
    EXPECT_EQ(readText(h, 0, 100), "Jello world!");
    close(h);
    h = opened("f", "rb+");
    EXPECT_EQ(size(h), 12);
    close(h);
    // The new content starts empty, and the handle can read back what it wrote before the close
    // gives the file its name.
    h = opened("f", "w+");
    EXPECT_EQ(size(h), 0);
    write(h, "new");
    EXPECT_EQ(readText(h, 0, 10), "new");
    close(h);
    // Append mode creates the missing file, and the second write follows the first: "1234", of
    // which two bytes from offset 1 are "23".
    h = opened("g", "ab+");
    write(h, "12");
    write(h, "34");
    EXPECT_EQ(readText(h, 1, 2), "23");
    close(h);

    // A mode needs exactly one of r, w and a in front, then at most one "+" and one "b" in either
    // order. These break that by an absent, doubled, repeated or capital letter.
    for (const char *mode : {"", "x", "rw", "r++", "bb", "b", "wr", "R"})
        EXPECT_EQ(open("f", mode).status, fsStatus(FsError::badMode)) << mode;
    EXPECT_EQ(fileText(fsRoot_ / "f"), "new");  // a refused mode touched nothing
    EXPECT_EQ(open("missing", "r").status, fsStatus(FsError::notFound));
    EXPECT_EQ(open("missing", "r+").status, fsStatus(FsError::notFound));
    // Opening for writing creates a file but not the directories leading to it.
    EXPECT_EQ(open("no/such/dir", "w").status, fsStatus(FsError::notFound));
    fsys::create_directory(fsRoot_ / "dir");
    EXPECT_EQ(open("dir", "r").status, fsStatus(FsError::isDirectory));
    EXPECT_EQ(open("/", "w").status, fsStatus(FsError::isDirectory));
    EXPECT_EQ(open("f/x", "w").status, fsStatus(FsError::notDirectory));
    // Opening a FIFO for writing normally blocks until a reader comes, and none does here, so a
    // plain open would hang the target.
    ASSERT_EQ(::mkfifo((fsRoot_ / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(open("fifo", "w").status, fsStatus(FsError::notRegular));  // refused, never waited on
    EXPECT_EQ(open("bad\nname", "w").status, fsStatus(FsError::badName));
    EXPECT_EQ(open(std::string(2000, 'a'), "w").status, fsStatus(FsError::pathTooLong));
    // Here a single name is too long, beyond the 255 bytes that common Linux file systems allow;
    // it gets the same code as a path too long as a whole.
    EXPECT_EQ(open(std::string(300, 'a'), "w").status, fsStatus(FsError::pathTooLong));
}

// A file opened with a w mode is written beside its name and takes it only
// when closed: a write cut short leaves the name as it was, and no remains.
TEST_F(FilesTest, AFileWrittenAfreshTakesItsNameOnlyWhenClosed) {
    // The file a new one replaced goes behind the close's reply: waited for.
    const auto leftovers = [this] {
        // Looks at the directory again and again until nothing but "f" is left. The list is
        // cleared before each look, and the last one is returned, so a failing test prints the
        // names that stayed.
        std::vector<std::string> names;
        zeltest::eventually([&] {
            names.clear();
            for (const auto &e : fsys::directory_iterator(fsRoot_))
                if (e.path().filename() != "f") names.push_back(e.path().filename().string());
            return names.empty();
        });
        return names;
    };
    put("f", "old");
    std::int32_t h = opened("f", "w");
    write(h, "new and whole");
    // Two contents exist at this point: the name still gives "old", while the handle already
    // counts the 13 bytes of the new one.
    EXPECT_EQ(fileText(fsRoot_ / "f"), "old");
    EXPECT_EQ(size(h), 13);
    close(h);
    EXPECT_EQ(fileText(fsRoot_ / "f"), "new and whole");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // The host goes mid-write, or the target reboots: nothing takes the name.
    for (const bool reboot : {false, true}) {
        SCOPED_TRACE(reboot);
        // One handle replaces an existing file and the other makes a new one. If "g" took its name
        // after all, leftovers() would report it, since it passes over "f" alone.
        h = opened("f", "w+");
        const std::int32_t fresh = opened("g", "w");
        write(h, "cut short");
        write(fresh, "cut short");
        if (reboot)
            target_->reboot();
        else
            target_->endSession();
        // The old handle is dead, so a late close cannot put the half-written file in place.
        EXPECT_EQ(ask<zelwire::msg::fsClose>({h}).status, fsStatus(FsError::badHandle));
        EXPECT_EQ(fileText(fsRoot_ / "f"), "new and whole");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A host sends a few chunks ahead of their replies: once a write on a
// handle fails, the ones after it would leave a gap, so they are refused
// with its code, and a file written afresh is given up at its close. The
// quota makes the failure: the write after it would fit.
// The names of the target's temporary files are not a host's to take: a file
// of such a name whose process has ended would go at the target's next start.
TEST_F(FilesTest, TheTargetsTemporaryNamesAreRefused) {
    // The form of the name decides, a number on each side of the dash, in whichever part of the
    // path it stands. One case carries the id of the running process, and the last one uses the
    // name as a directory.
    const std::string live = std::to_string(::getpid());
    for (const std::string &p : std::vector<std::string>{".zel" + live + "-1.part", ".zel1-2.part", "d/.zel3-4.part", ".zel5-6.part/x"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(open(p, "w").status, fsStatus(FsError::badName));
        // Nothing of these names exists, nor does the directory "d" yet, so badName instead of
        // notFound shows that names are checked before anything is looked up.
        EXPECT_EQ(open(p, "r").status, fsStatus(FsError::badName));
        EXPECT_EQ(path<zelwire::msg::fsMkdir>(p).status, fsStatus(FsError::badName));
        EXPECT_EQ(path<zelwire::msg::fsRemove>(p).status, fsStatus(FsError::badName));
    }
    // Names that only look alike are a host's own.
    fsys::create_directory(fsRoot_ / "d");
    // Each name misses the reserved form: a longer ending, a letter in place of a number, no
    // leading dot, no second number, no numbers at all.
    for (const std::string p : {".zel1-2.partial", ".zelx-2.part", "zel1-2.part", ".zel1.part", "d/.zel-.part"}) {
        SCOPED_TRACE(p);
        put(p, "mine");
        EXPECT_EQ(fileText(fsRoot_ / p), "mine");
    }
}

TEST_F(FilesTest, AFailedWriteStaysWithItsHandle) {
    struct Case {
        std::string mode, after;  // `after`: the file once closed
        bool closeFails;
    };
    // In a "w" mode the whole new file is given up, so "old" stays and the close reports the
    // failure. In "a" and "r+" the first write is already in the file itself: "old" and "one" give
    // "oldone", or "one" covers "old", and the close succeeds.
    for (const Case &c : {Case{"w", "old", true}, Case{"w+", "old", true}, Case{"a", "oldone", false},
                          Case{"r+", "one", false}}) {
        SCOPED_TRACE(c.mode);
        makeTarget(true, 10);
        put("f", "old");
        const std::int32_t h = opened("f", c.mode);
        EXPECT_EQ(write(h, "one").status, Status::ok);
        // With 10 bytes allowed this write is too much in each mode: appending would need 3 + 3 +
        // 8 = 14, the others 3 + 8 = 11. The next write of 3 bytes would fit, at 9 or less, so its
        // refusal comes from the earlier failure.
        EXPECT_EQ(write(h, std::string(8, 'x')).status, fsStatus(FsError::overQuota));
        const Reply refused = write(h, "two");
        EXPECT_EQ(refused.status, fsStatus(FsError::overQuota));
        // The detail repeats the first failure behind a prefix, so a host that sent several writes
        // ahead learns the cause from any of the refusals.
        EXPECT_EQ(refused.detail, "an earlier write failed: /f: the hosts' files may hold 10 bytes");
        const Reply closed = close(h);
        EXPECT_EQ(closed.status, c.closeFails ? fsStatus(FsError::overQuota) : Status::ok) << closed.detail;
        EXPECT_EQ(fileText(fsRoot_ / "f"), c.after);
        EXPECT_EQ(std::distance(fsys::directory_iterator(fsRoot_), {}), 1) << "no temporary file stays";
    }
}

// The hosts' files share a quota; the target's own files do not count
// against it and are written whatever the hosts' files hold.
TEST_F(FilesTest, HostWritesStopAtTheQuotaAndTheTargetsOwnFilesDoNot) {
    makeTarget(true, 100);
    put("old", std::string(40, 'o'));
    const std::int32_t h = opened("a", "w");
    EXPECT_EQ(write(h, std::string(50, 'a')).status, Status::ok);
    // 40 bytes in "old" and 50 here make 90; 11 more would be 101, one over the quota.
    const Reply over = write(h, std::string(11, 'a'));
    EXPECT_EQ(over.status, fsStatus(FsError::overQuota));
    EXPECT_EQ(over.detail, "/a: the hosts' files may hold 100 bytes");
    // The file lost a write: it does not take its name.
    EXPECT_EQ(close(h).status, fsStatus(FsError::overQuota));
    EXPECT_FALSE(fsys::exists(fsRoot_ / "a"));
    // 40 + 60 is exactly 100, which fits only if the 50 bytes of the file given up were handed
    // back.
    put("a", std::string(60, 'a'));
    // Rewriting within the file takes nothing more; replacing a file takes
    // only what the new one needs.
    std::int32_t r = opened("a", "r+");
    // The quota is full, but these 60 bytes cover the 60 already there, so the file does not grow.
    EXPECT_EQ(write(r, std::string(60, 'b')).status, Status::ok);
    close(r);
    r = opened("old", "w");
    // The 40 bytes being written are set against the 40 of the file they are to replace; one more
    // would make the total 101. That failed write means the close leaves the former "old" in
    // place.
    EXPECT_EQ(write(r, std::string(40, 'n')).status, Status::ok);
    EXPECT_EQ(write(r, "!").status, fsStatus(FsError::overQuota));
    close(r);
    // A removed file gives its room back.
    EXPECT_EQ(path<zelwire::msg::fsRemove>("old").status, Status::ok);
    // Removing "old" left the 60 bytes of "a", so 40 in a new file fill the quota again.
    r = opened("c", "a");
    EXPECT_EQ(write(r, std::string(40, 'c')).status, Status::ok);
    close(r);
    // With the quota used up, the target still saves its own files.
    r = opened("c", "a");
    // The refusal of a single byte proves the quota is used up before the target saves its own
    // file.
    EXPECT_EQ(write(r, std::string(1, 'c')).status, fsStatus(FsError::overQuota));
    close(r);
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(ask<zelwire::msg::saveParamSet>({"kept"}).status, Status::ok);
}

TEST_F(FilesTest, DirectoriesAndTheCurrentOne) {
    EXPECT_EQ(pwd(), "/");
    EXPECT_EQ(path<zelwire::msg::fsMkdir>("a").status, Status::ok);
    EXPECT_EQ(path<zelwire::msg::fsMkdir>("a").status, fsStatus(FsError::exists));
    // The root is there already, so making it again is answered like any other existing directory.
    EXPECT_EQ(path<zelwire::msg::fsMkdir>("/").status, fsStatus(FsError::exists));
    EXPECT_EQ(path<zelwire::msg::fsMkdir>("x/y").status, fsStatus(FsError::notFound));
    EXPECT_EQ(path<zelwire::msg::fsMkdir>("a/b").status, Status::ok);
    EXPECT_EQ(path<zelwire::msg::fsCd>("a/b").status, Status::ok);
    EXPECT_EQ(pwd(), "/a/b");
    EXPECT_EQ(path<zelwire::msg::fsCd>("..").status, Status::ok);
    EXPECT_EQ(pwd(), "/a");
    EXPECT_EQ(path<zelwire::msg::fsCd>("").status, Status::ok);
    EXPECT_EQ(pwd(), "/a");
    put("file", "1");
    EXPECT_EQ(path<zelwire::msg::fsCd>("file").status, fsStatus(FsError::notDirectory));
    EXPECT_EQ(path<zelwire::msg::fsCd>("nothing").status, fsStatus(FsError::notFound));
    EXPECT_EQ(pwd(), "/a");
    // The current directory is /a itself, which still holds "b" and "file".
    EXPECT_EQ(path<zelwire::msg::fsRmdir>("/a").status, fsStatus(FsError::notEmpty));
    EXPECT_EQ(path<zelwire::msg::fsRmdir>("file").status, fsStatus(FsError::notDirectory));
    // fsRemove takes files and links, fsRmdir takes directories; each refuses the other's kind
    // with a code that says why.
    EXPECT_EQ(path<zelwire::msg::fsRemove>("b").status, fsStatus(FsError::isDirectory));
    EXPECT_EQ(path<zelwire::msg::fsRemove>("nothing").status, fsStatus(FsError::notFound));
    EXPECT_EQ(path<zelwire::msg::fsRemove>("file").status, Status::ok);
    EXPECT_EQ(path<zelwire::msg::fsRmdir>("b").status, Status::ok);
    EXPECT_EQ(path<zelwire::msg::fsRmdir>("/").status, fsStatus(FsError::busy));
    EXPECT_EQ(path<zelwire::msg::fsRemove>("/").status, fsStatus(FsError::isDirectory));
    EXPECT_FALSE(fsys::exists(fsRoot_ / "a" / "b"));

    // The host's buffer of the current directory holds 99 characters.
    const std::string d40(40, 'd');
    ASSERT_EQ(path<zelwire::msg::fsMkdir>("/" + d40).status, Status::ok);
    ASSERT_EQ(path<zelwire::msg::fsMkdir>("/" + d40 + "/" + d40).status, Status::ok);
    ASSERT_EQ(path<zelwire::msg::fsMkdir>("/" + d40 + "/" + d40 + "/" + std::string(16, 'e')).status, Status::ok);
    ASSERT_EQ(path<zelwire::msg::fsMkdir>("/" + d40 + "/" + d40 + "/" + std::string(17, 'f')).status, Status::ok);
    // The path has 1 + 40 + 1 + 40 + 1 + 16 = 99 characters, just what the buffer holds. Its
    // sibling with 17 has 100; it can be made, but not entered.
    EXPECT_EQ(path<zelwire::msg::fsCd>("/" + d40 + "/" + d40 + "/" + std::string(16, 'e')).status, Status::ok);
    EXPECT_EQ(pwd().size(), 99u);
    // The argument is only 20 characters long: the limit applies to the resulting path, and a
    // refusal keeps the directory as it was.
    EXPECT_EQ(path<zelwire::msg::fsCd>("../" + std::string(17, 'f')).status, fsStatus(FsError::pathTooLong));
    EXPECT_EQ(pwd().size(), 99u);
    target_->reboot();
    EXPECT_EQ(pwd(), "/");
}

// The listing is text with one line per entry, so the test parses it line by line as a host might,
// then compares it with the size that fsDirSize announces.
TEST_F(FilesTest, TheListing) {
    put("b.txt", "12345");
    ASSERT_EQ(path<zelwire::msg::fsMkdir>("a").status, Status::ok);
    fsys::create_symlink("b.txt", fsRoot_ / "c");
    // Written on disk directly, since an open through the target refuses such a name. Unchanged,
    // the newline would split the entry into two lines, so the listing shows "?" in its place.
    std::ofstream(fsRoot_ / "odd\nname") << "x";
    const std::string text = listing("/");
    // The groups are kind, size, time and name. The name comes last and takes the rest of the
    // line, so blanks in it do no harm.
    const std::regex line(R"(([dfl?]) +(\d+) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*))");
    std::vector<std::string> kinds, names, sizes;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "every line ends with a newline";
        std::smatch m;
        const std::string one = text.substr(at, end - at);
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        kinds.push_back(m[1]);
        sizes.push_back(m[2]);
        names.push_back(m[4]);
        // Steps over the newline; the loop ends cleanly when the last line closes the text.
        at = end + 1;
    }
    // The entries come sorted by name, not in the order the disk yields them.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b.txt", "c", "odd?name"}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"d", "f", "l", "f"}));
    EXPECT_EQ(sizes[1], "5");
    // The announced size is one byte more than the listing, and therefore 1, not 0, for an empty
    // directory.
    EXPECT_EQ(ask<zelwire::msg::fsDirSize>({"/"}).reader().i32(), std::int32_t(text.size() + 1));
    EXPECT_EQ(listing("a"), "");
    EXPECT_EQ(ask<zelwire::msg::fsDirSize>({"a"}).reader().i32(), 1);
    ASSERT_EQ(path<zelwire::msg::fsCd>("a").status, Status::ok);
    EXPECT_EQ(listing(""), "");
    // The same directory reached from inside "a" must give the same text, times included, as
    // nothing has been written in between.
    EXPECT_EQ(listing(".."), text);
    EXPECT_EQ(path<zelwire::msg::fsDir>("/b.txt").status, fsStatus(FsError::notDirectory));
    EXPECT_EQ(path<zelwire::msg::fsDirSize>("/none").status, fsStatus(FsError::notFound));
}

TEST_F(FilesTest, BufferInfoNamesTheOpenFiles) {
    put("kept.dat", "123");
    const std::int32_t h = opened("kept.dat", "r");
    const Reply r = call(Msg::fsBufferInfo);
    ASSERT_EQ(r.status, Status::ok);
    const std::string info = r.reader().text();
    EXPECT_NE(info.find("Open files: 1 of 16"), std::string::npos) << info;
    EXPECT_NE(info.find("handle " + std::to_string(h) + " (r, 3 bytes): /kept.dat"), std::string::npos) << info;
    EXPECT_NE(info.find("Largest read or write: " + std::to_string(zelwire::kMaxFileChunk)), std::string::npos);
    // However many files are open and however long their names, it fits the host's 8192 bytes.
    close(h);
    // 250 characters is close to the longest name a file may have; sixteen of them bring 4000
    // characters of names alone into the reply.
    const std::string longName = std::string(250, 'n');
    put(longName, "");
    // The same file may be open many times at once, each time with a handle and a place of its
    // own.
    for (int i = 0; i < 16; ++i) opened(longName, "r");
    EXPECT_LT(call(Msg::fsBufferInfo).reader().text().size(), 8192u);
}

TEST_F(FilesTest, RequestsCheckTheirPayloads) {
    // The order matters, as each request relies on the ones before it. The open gives handle 1 on
    // the fresh target, "w+" allows both the read and the write, the close gives "f" its name so
    // that it can be removed, and "d" is made before it is removed.
    const std::vector<std::pair<Msg, Writer>> requests = [] {
        std::vector<std::pair<Msg, Writer>> r;
        r.emplace_back(Msg::fsOpen, payload<zelwire::msg::fsOpen>({"f", "w+"}));
        r.emplace_back(Msg::fsRead, payload<zelwire::msg::fsRead>({1, 0, 1}));
        r.emplace_back(Msg::fsWrite, payload<zelwire::msg::fsWrite>({1, bytesOf("x")}));
        r.emplace_back(Msg::fsSize, payload<zelwire::msg::fsSize>({1}));
        r.emplace_back(Msg::fsClose, payload<zelwire::msg::fsClose>({1}));
        r.emplace_back(Msg::fsPwd, payload<zelwire::msg::fsPwd>());
        r.emplace_back(Msg::fsCd, payload<zelwire::msg::fsCd>({"/"}));
        r.emplace_back(Msg::fsMkdir, payload<zelwire::msg::fsMkdir>({"d"}));
        r.emplace_back(Msg::fsRmdir, payload<zelwire::msg::fsRmdir>({"d"}));
        r.emplace_back(Msg::fsRemove, payload<zelwire::msg::fsRemove>({"f"}));
        r.emplace_back(Msg::fsDir, payload<zelwire::msg::fsDir>({"/"}));
        r.emplace_back(Msg::fsDirSize, payload<zelwire::msg::fsDirSize>({"/"}));
        r.emplace_back(Msg::fsBufferInfo, payload<zelwire::msg::fsBufferInfo>());
        return r;
    }();
    for (const auto &[type, payload] : requests) {
        // A byte too many must be refused before the request has any effect. A malformed open that
        // took a handle, or a malformed close that released one, would upset the valid requests
        // after it.
        EXPECT_EQ(call(type, Writer().raw(payload.data()).u8(0)).status, Status::badRequest) << std::hex << unsigned(type);
        // fsPwd and fsBufferInfo have no payload, so there is nothing to shorten.
        if (!payload.data().empty()) {
            std::vector<std::uint8_t> shorter = payload.vector();
            shorter.pop_back();
            EXPECT_EQ(call(type, Writer().raw(shorter)).status, Status::badRequest) << std::hex << unsigned(type);
        }
        // Served without an application, in this order each one succeeds.
        EXPECT_EQ(call(type, payload).status, Status::ok) << std::hex << unsigned(type);
    }
}

TEST(FileSystemErrors, CodesLieInTheirRangeWithTextsOfTheirOwn) {
    std::set<std::string_view> texts;
// ZEL_FS_ERRORS expands this macro for each entry of the error list, so a code added there is
// checked without a change here. A text used twice shows up because inserting it into the set
// fails.
#define ZEL_CHECK_FS_ERROR(code, name, text)   \
    EXPECT_TRUE(zelwire::isFsError(code));     \
    EXPECT_TRUE(texts.insert(text).second) << "text of " << code << " twice";
    ZEL_FS_ERRORS(ZEL_CHECK_FS_ERROR)
#undef ZEL_CHECK_FS_ERROR
    EXPECT_EQ(zelwire::fsErrorText(999), "");
    // A number without an entry gets an empty text.
    EXPECT_EQ(zelwire::fsErrorText(1500), "");
    EXPECT_FALSE(zelwire::isFsError(1501));
}

}  // namespace
