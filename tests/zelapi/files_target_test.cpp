// The library's file entries against real zeltargets: files larger than a
// frame in both directions and over a serial line, directories and listings,
// the file-system codes and their texts, file scope settings, and a
// transfer cut by a target that dies.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <thread>

#include "proto/messages.h"
#include "tests/zeltarget_network/target_process.h"
#include "tests/temp_folder.h"
#include "test_support.h"

namespace zelapitest {
namespace {

namespace fsys = std::filesystem;
using zeltest::TargetProcess;
using zeltest::TargetProcessOptions;

std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(n);
    for (unsigned char &b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

std::vector<unsigned char> fileBytes(const fsys::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fsys::path &path, const std::vector<unsigned char> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

TargetProcessOptions simulated(bool pty = false) {
    TargetProcessOptions options;
    options.simulation = true;
    options.serialPty = pty;
    return options;
}

// More than two frames, and not a whole number of chunks.
const std::size_t kLarge = 2 * zelwire::kMaxFileChunk + 12345;

class FilesOnTarget : public ::testing::Test {
protected:
    FilesOnTarget() : host_(testfs::makeTempFolder("zelapi_files_")) {}
    ~FilesOnTarget() override { testfs::removeFolder(host_); }

    int port() const { return target_.port(); }
    fsys::path onTarget(const std::string &name) const { return process_.root() / "fs" / name; }
    std::string fsText(int code) {
        char text[zelbuf::kFileErrorText];
        ZelFSGetError(port(), code, text);
        return text;
    }
    // The file-system failure's code and text with its detail; cleared.
    std::pair<int, std::string> takeFsFailure() {
        const int code = ZelGetLastError();
        std::pair<int, std::string> failure{code, code ? fsText(code) : ""};
        ZelSetLastError(0);
        return failure;
    }

    TargetProcess process_{simulated()};
    Registered target_{process_.address(), std::to_string(process_.port())};
    fsys::path host_;
};

TEST_F(FilesOnTarget, LargeFilesRoundTripByHandleAndByTransfer) {
    const std::vector<unsigned char> data = randomBytes(kLarge, 1);
    int handle = ZelFSOpenFile(port(), "big.bin", "w+");
    ASSERT_EQ(takeFailure(), "");
    ZelFSWriteFile(port(), handle, int(data.size()), data.data());
    EXPECT_EQ(ZelFSGetFileSize(port(), handle), int(data.size()));
    std::vector<unsigned char> back(data.size(), 0xAA);
    ZelFSReadFile(port(), handle, 0, int(back.size()), back.data());
    EXPECT_EQ(takeFailure(), "");
    EXPECT_TRUE(back == data);
    // A window from inside the file.
    std::vector<unsigned char> window(100);
    ZelFSReadFile(port(), handle, int(zelwire::kMaxFileChunk) - 50, 100, window.data());
    EXPECT_TRUE(std::equal(window.begin(), window.end(), data.begin() + zelwire::kMaxFileChunk - 50));
    ZelFTPGet(port(), handle, ZelFSGetFileSize(port(), handle), (host_ / "got.bin").c_str());
    ZelFSCloseFile(port(), handle);
    ASSERT_EQ(takeFailure(), "");
    EXPECT_TRUE(fileBytes(host_ / "got.bin") == data);
    EXPECT_EQ(std::distance(fsys::directory_iterator(host_), {}), 1) << "no temporary file stays";

    const std::vector<unsigned char> other = randomBytes(kLarge, 2);
    writeBytes(host_ / "put.bin", other);
    handle = ZelFSOpenFile(port(), "/put.bin", "w");
    ZelFTPPut(port(), handle, (host_ / "put.bin").c_str());
    ZelFSCloseFile(port(), handle);
    ASSERT_EQ(takeFailure(), "");
    EXPECT_TRUE(fileBytes(onTarget("put.bin")) == other);
}

// Transfers of sizes at the edges of a chunk and of the chunks in flight
// arrive byte for byte, both ways.
TEST_F(FilesOnTarget, TransfersAtTheChunkAndWindowEdgesAreByteIdentical) {
    const int chunk = int(zelwire::kMaxFileChunk), window = chunk * int(zelwire::kChunksInFlight);
    for (const int size : {0, 1, chunk - 1, chunk, chunk + 1, window - 1, window + 1, 2 * window + 3}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> data = randomBytes(std::size_t(size), unsigned(size));
        writeBytes(host_ / "put.bin", data);
        int handle = ZelFSOpenFile(port(), "edge.bin", "w");
        ZelFTPPut(port(), handle, (host_ / "put.bin").c_str());
        ZelFSCloseFile(port(), handle);
        ASSERT_EQ(takeFailure(), "");
        EXPECT_TRUE(fileBytes(onTarget("edge.bin")) == data);
        handle = ZelFSOpenFile(port(), "edge.bin", "r");
        ZelFTPGet(port(), handle, size, (host_ / "got.bin").c_str());
        ZelFSCloseFile(port(), handle);
        ASSERT_EQ(takeFailure(), "");
        EXPECT_TRUE(fileBytes(host_ / "got.bin") == data);
    }
    EXPECT_EQ(std::distance(fsys::directory_iterator(host_), {}), 2) << "no temporary file stays";
}

TEST_F(FilesOnTarget, ShortFilesAndHostFilesThatCannotBeUsed) {
    writeBytes(onTarget("small"), {1, 2, 3});
    const int handle = ZelFSOpenFile(port(), "small", "r");
    std::vector<unsigned char> area(6, 0xAA);
    ZelFSReadFile(port(), handle, 1, 5, area.data());
    EXPECT_EQ(takeFsFailure(), std::pair(1028, std::string("The target file is shorter than the size to transfer: 2 of 5 bytes")));
    EXPECT_EQ(area, (std::vector<unsigned char>{2, 3, 0, 0, 0, 0xAA}));
    // A transfer of more than the file holds leaves no host file.
    ZelFTPGet(port(), handle, 10, (host_ / "short").c_str());
    EXPECT_EQ(takeFsFailure().first, 1028);
    ZelFTPGet(port(), handle, 3, (host_ / "no" / "dir").c_str());
    EXPECT_EQ(takeFsFailure().first, 1025);
    ZelFTPPut(port(), handle, (host_ / "missing").c_str());
    EXPECT_EQ(takeFsFailure().first, 1024);
    ASSERT_EQ(::mkfifo((host_ / "fifo").c_str(), 0600), 0);
    ZelFTPPut(port(), handle, (host_ / "fifo").c_str());  // refused, never waited on
    EXPECT_EQ(takeFsFailure().first, 1019);
    ZelFSReadFile(port(), handle, -1, 1, area.data());
    EXPECT_EQ(takeFsFailure().first, 1018);
    ZelFSWriteFile(port(), handle, 1, area.data());
    EXPECT_EQ(takeFsFailure(), std::pair(1012, std::string("File not open for writing: /small")));
    EXPECT_EQ(std::distance(fsys::directory_iterator(host_), {}), 1) << "only the FIFO";
}

// A chunk is written to the host file while the next one is fetched: a
// transfer that fails chunks in, with a write under way, still leaves nothing.
TEST_F(FilesOnTarget, ATransferThatFailsChunksInLeavesNoHostFile) {
    writeBytes(onTarget("big.bin"), randomBytes(kLarge, 3));
    const int handle = ZelFSOpenFile(port(), "big.bin", "r");
    ASSERT_EQ(takeFailure(), "");
    ZelFTPGet(port(), handle, int(kLarge) + 1, (host_ / "short").c_str());
    EXPECT_EQ(takeFsFailure().first, 1028);
    EXPECT_TRUE(fsys::is_empty(host_));

    // The host file may not grow past its first chunk: the second one's write fails.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = zelwire::kMaxFileChunk + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ZelFTPGet(port(), handle, int(kLarge), (host_ / "too-big").c_str());
    const std::pair<int, std::string> failure = takeFsFailure();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failure.first, 1025) << failure.second;
    EXPECT_NE(failure.second.find(std::strerror(EFBIG)), std::string::npos) << failure.second;
    EXPECT_TRUE(fsys::is_empty(host_));
    // The link is still in step.
    EXPECT_EQ(ZelFSGetFileSize(port(), handle), int(kLarge));
    EXPECT_EQ(takeFailure(), "");
}

TEST_F(FilesOnTarget, DirectoriesListingsAndTheirTexts) {
    ZelFSMKDIR(port(), "logs");
    ZelFSCD(port(), "logs");
    char pwd[zelbuf::kWorkingDirectory];
    ZelFSGetPWD(port(), pwd);
    EXPECT_STREQ(pwd, "/logs");
    for (const char *name : {"a.dat", "b.dat", "c.dat"}) ZelFSCloseFile(port(), ZelFSOpenFile(port(), name, "w"));
    ASSERT_EQ(takeFailure(), "");
    const int size = ZelFSDirSize(port(), ".");
    std::vector<char> listing(std::size_t(size), 'x');
    ZelFSDir(port(), "", listing.data(), size);
    ASSERT_EQ(takeFailure(), "");
    const std::string text = listing.data();
    EXPECT_EQ(text.size() + 1, std::size_t(size));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find(" b.dat\n"), std::string::npos) << text;
    // The area sized for a listing gets that very listing, though the directory grew meanwhile.
    const int measured = ZelFSDirSize(port(), "/logs");
    writeBytes(onTarget("logs/d.dat"), {1});
    ZelFSDir(port(), "/logs", listing.data(), measured);
    EXPECT_EQ(takeFailure(), "");
    EXPECT_EQ(listing.data(), text);
    fsys::remove(onTarget("logs/d.dat"));
    // An area too small for the listing gets its whole lines that fit.
    ZelFSDir(port(), "", listing.data(), size - 1);
    EXPECT_EQ(takeFsFailure().first, 1026);
    EXPECT_EQ(std::string(listing.data()), text.substr(0, text.rfind('\n', text.size() - 2) + 1));
    ZelFSDir(port(), "", listing.data(), 1);
    EXPECT_EQ(takeFsFailure().first, 1026);
    EXPECT_STREQ(listing.data(), "");

    ZelFSCD(port(), "../..");
    EXPECT_EQ(takeFsFailure(), std::pair(1003, std::string("Path leads outside the target's file system: ../..")));
    ZelFSRMDIR(port(), "/logs");
    EXPECT_EQ(takeFsFailure(), std::pair(1006, std::string("Directory not empty: /logs")));
    EXPECT_EQ(ZelFSOpenFile(port(), "a.dat", "rw"), -1);
    EXPECT_EQ(takeFsFailure(), std::pair(1008, std::string("Invalid open mode: \"rw\"")));
    ZelFSRemoveFile(port(), "a.dat");
    ZelFSRemoveFile(port(), "a.dat");
    EXPECT_EQ(takeFsFailure(), std::pair(1001, std::string("No such file or directory: /logs/a.dat")));
    EXPECT_EQ(ZelFSGetFileSize(port(), 999), 0);
    EXPECT_EQ(takeFsFailure().first, 1010);
    ZelFSCD(port(), nullptr);
    EXPECT_EQ(takeFsFailure().first, 1007);
    // Every code of the table has its text, beyond the error last set too.
    EXPECT_EQ(fsText(1014), "No space left on the target");
    char text80[zelbuf::kErrorText];
    EXPECT_STREQ(ZelErrorMsg(1022, text80), "Not a file scope");
}

TEST_F(FilesOnTarget, FileScopeSettingsAndTheFileOfAnAcquisition) {
    ZelLoadApp(port(), ZELAPI_APPS_DIR, "sine");
    ZelAddScope(port(), 3, 4);
    ZelAddScope(port(), 1, 5);
    ASSERT_EQ(takeFailure(), "");
    char name[zelbuf::kScopeFileName];
    ZelFSScGetFilename(port(), 4, name);
    EXPECT_STREQ(name, "scope4.dat");
    ZelFSScSetWriteSize(port(), 4, 4294967295u);
    EXPECT_EQ(ZelFSScGetWriteSize(port(), 4), 4294967295u);
    const std::string longest(259, 'n');
    ZelFSScSetFilename(port(), 4, longest.c_str());
    ZelFSScGetFilename(port(), 4, name);
    EXPECT_EQ(name, longest);
    ZelFSScSetWriteMode(port(), 4, 7);
    EXPECT_EQ(takeFsFailure().first, 1023);
    ZelFSScSetFilename(port(), 4, "../out.dat");
    EXPECT_EQ(takeFsFailure().first, 1003);
    EXPECT_EQ(ZelFSScGetWriteMode(port(), 5), 0);
    EXPECT_EQ(takeFsFailure().first, 1022);

    // An acquisition of two signals, 50 samples, appended to runs/a.dat.
    ZelFSMKDIR(port(), "runs");
    ZelFSScSetFilename(port(), 4, "/runs/a.dat");
    ZelFSScSetWriteMode(port(), 4, 1);
    EXPECT_EQ(ZelFSScGetWriteMode(port(), 4), 1);
    ZelScAddSignal(port(), 4, 0);
    ZelScAddSignal(port(), 4, 1);
    ZelScSetNumSamples(port(), 4, 50);
    ZelScStart(port(), 4);
    ZelSetStopTime(port(), 0.2);
    ZelStartApp(port());
    ASSERT_EQ(takeFailure(), "");
    // The file appears with its header, then holds the rows.
    const auto fileNow = [&] {
        std::vector<unsigned char> file;
        const int handle = ZelFSOpenFile(port(), "/runs/a.dat", "r");
        if (handle < 0) return file;
        file.resize(static_cast<std::size_t>(ZelFSGetFileSize(port(), handle)));
        ZelFSReadFile(port(), handle, 0, int(file.size()), file.data());
        ZelFSCloseFile(port(), handle);
        return file;
    };
    const auto rowsOf = [](const std::vector<unsigned char> &file) {
        std::uint64_t rows = 0;
        if (file.size() >= 32) std::memcpy(&rows, file.data() + 24, sizeof rows);
        return rows;
    };
    std::vector<unsigned char> file;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rowsOf(file = fileNow()) < 50 && std::chrono::steady_clock::now() < until) {
        ZelSetLastError(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(takeFailure(), "");
    ASSERT_GT(file.size(), 48u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ZSCF");
    EXPECT_EQ(rowsOf(file), 50u);
    EXPECT_EQ(file.size() % 8, 0u);
}

// On a thread of its own: once a file in `folder` other than `besides`
// holds bytes, does `then`; nothing, if none comes to hold any in time.
std::thread onceAFileHoldsBytes(const fsys::path &folder, std::function<void()> then, const fsys::path &besides = {}) {
    return std::thread([=] {
        const bool holds = eventually([&] {
            std::error_code ec;
            for (const auto &e : fsys::directory_iterator(folder, ec)) {
                const std::uintmax_t size = fsys::file_size(e.path(), ec);
                if (e.path() != besides && !ec && size > 0) return true;
            }
            return false;
        });
        if (holds) then();
    });
}

// The chunks of an ftpput go ahead of their replies. The quota refuses the
// third, and the short last one after it would fit: the transfer reports the
// failure, the close too, and the target's name keeps its old file, never
// one with a chunk missing.
TEST(FilesOverAQuota, AnFtpputThatFailsChunksInLeavesTheOldFile) {
    const std::size_t chunk = zelwire::kMaxFileChunk;
    TargetProcessOptions options = simulated();
    options.arguments = {"--fs-quota", std::to_string(2 * chunk + 1000)};
    TargetProcess process(options);
    Registered target(process.address(), std::to_string(process.port()));
    const fsys::path host = testfs::makeTempFolder("zelapi_quota_");
    writeBytes(host / "put.bin", randomBytes(3 * chunk + 100, 4));
    const fsys::path onTarget = process.root() / "fs" / "put.bin";
    writeBytes(onTarget, {'o', 'l', 'd'});
    const int handle = ZelFSOpenFile(target.port(), "put.bin", "w");
    ASSERT_EQ(takeFailure(), "");
    ZelFTPPut(target.port(), handle, (host / "put.bin").c_str());
    EXPECT_EQ(ZelGetLastError(), 1029);
    ZelSetLastError(0);
    ZelFSCloseFile(target.port(), handle);
    EXPECT_EQ(ZelGetLastError(), 1029);
    ZelSetLastError(0);
    EXPECT_EQ(fileBytes(onTarget), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(fsys::directory_iterator(onTarget.parent_path()), {}), 1) << "no temporary file stays";
    // The link is still in step.
    EXPECT_EQ(ZelFSGetFileSize(target.port(), ZelFSOpenFile(target.port(), "put.bin", "r")), 3);
    EXPECT_EQ(takeFailure(), "");
    testfs::removeFolder(host);
}

// On a serial line the chunks are what the line carries in about a second.
TEST(FilesOverSerial, AFileOfManyChunksRoundTrips) {
    TargetProcess process(simulated(true));
    EnvSetting line("ZELAPI_COM3", process.ptyPath());
    Registered target(2, 115200);
    const std::vector<unsigned char> data = randomBytes(3 * 11520 + 7, 3);
    const int handle = ZelFSOpenFile(target.port(), "serial.bin", "w+");
    ZelFSWriteFile(target.port(), handle, int(data.size()), data.data());
    std::vector<unsigned char> back(data.size());
    ZelFSReadFile(target.port(), handle, 0, int(back.size()), back.data());
    ZelFSCloseFile(target.port(), handle);
    EXPECT_EQ(takeFailure(), "");
    EXPECT_TRUE(back == data);
}

TEST(FilesOnADyingTarget, ATransferCutByTheTargetsEndLeavesNoHostFile) {
    TargetProcess process(simulated());
    Registered target(process.address(), std::to_string(process.port()));
    const fsys::path host = testfs::makeTempFolder("zelapi_cut_");
    // A sparse file of many chunks, made at once.
    fsys::resize_file([&] {
        std::ofstream(process.root() / "fs" / "huge.bin");
        return process.root() / "fs" / "huge.bin";
    }(), 256u << 20);
    const int handle = ZelFSOpenFile(target.port(), "huge.bin", "r");
    ASSERT_EQ(takeFailure(), "");
    // Once the first chunk is on the host, the target stops and then dies.
    std::thread killer = onceAFileHoldsBytes(host, [&] {
        ::kill(process.pid(), SIGSTOP);
        process.kill();
    });
    ZelFTPGet(target.port(), handle, ZelFSGetFileSize(target.port(), handle), (host / "huge.bin").c_str());
    killer.join();
    const int lost = ZelGetLastError();
    EXPECT_TRUE(lost == 9 || lost == 10) << lost << " " << takeFailure();
    ZelSetLastError(0);
    EXPECT_TRUE(fsys::is_empty(host));
    testfs::removeFolder(host);
}

#ifdef __linux__
// On a connection each chunk of an ftpput goes from the host file as the
// system reads it, after a head that gave its size: a host file cut short
// under the transfer fails it as a host read, ends the link (the request
// went out cut short), and the target's name keeps its old file.
TEST(FilesShrinkingUnderAnFtpput, TheTransferFailsAndTheLinkStartsAfresh) {
    TargetProcess process(simulated());
    Registered target(process.address(), std::to_string(process.port()));
    const fsys::path host = testfs::makeTempFolder("zelapi_shrink_");
    const fsys::path source = host / "put.bin", onTarget = process.root() / "fs" / "put.bin";
    writeBytes(onTarget, {'o', 'l', 'd'});
    std::ofstream(source).close();
    fsys::resize_file(source, 256u << 20);  // sparse: made at once
    const int handle = ZelFSOpenFile(target.port(), "put.bin", "w");
    ASSERT_EQ(takeFailure(), "");
    // Once the target has a chunk of it, the host file shrinks to a few bytes.
    std::thread cutter =
        onceAFileHoldsBytes(onTarget.parent_path(), [&] { fsys::resize_file(source, 1000); }, onTarget);
    ZelFTPPut(target.port(), handle, source.c_str());
    cutter.join();
    const int code = ZelGetLastError();
    EXPECT_EQ(code, 1024) << takeFailure();
    ZelSetLastError(0);
    EXPECT_EQ(fileBytes(onTarget), (std::vector<unsigned char>{'o', 'l', 'd'}));
    // The next request opens a fresh link.
    EXPECT_EQ(ZelFSGetFileSize(target.port(), ZelFSOpenFile(target.port(), "put.bin", "r")), 3);
    EXPECT_EQ(takeFailure(), "");
    testfs::removeFolder(host);
}

// The chunks go out by a call that has no flag against the signal a send on
// a closed connection raises: a target that dies under an ftpput is a link
// error, and a host program that keeps the signal's default never sees it.
TEST(FilesOnADyingTarget, AnFtpputCutByTheTargetsEndIsALinkErrorAndNoSignal) {
    TargetProcess process(simulated());
    Registered target(process.address(), std::to_string(process.port()));
    const fsys::path host = testfs::makeTempFolder("zelapi_cut_put_");
    std::ofstream(host / "huge.bin").close();
    fsys::resize_file(host / "huge.bin", 256u << 20);  // sparse: made at once
    const int handle = ZelFSOpenFile(target.port(), "huge.bin", "w");
    ASSERT_EQ(takeFailure(), "");
    const auto oldHandler = std::signal(SIGPIPE, SIG_DFL);
    // Once the target has a chunk, it stops and then dies.
    std::thread killer = onceAFileHoldsBytes(process.root() / "fs", [&] {
        ::kill(process.pid(), SIGSTOP);
        process.kill();
    });
    ZelFTPPut(target.port(), handle, (host / "huge.bin").c_str());
    killer.join();
    std::signal(SIGPIPE, oldHandler);
    const int lost = ZelGetLastError();
    EXPECT_TRUE(lost == 9 || lost == 10) << lost << " " << takeFailure();
    ZelSetLastError(0);
    testfs::removeFolder(host);
}
#endif

}  // namespace
}  // namespace zelapitest
