// Our target API library and a target on a serial line with noise between
// them (a relay that flips bits and loses bytes): getpar, ftpget and ftpput
// complete with no error reaching the caller, the files byte for byte, and
// every request carried out once on the target. The counts are small here;
// bench/noisy_serial_line.py runs the full ones (ZEL_NOISY_* below) and
// gives the figures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "noisy_relay.h"
#include "tests/temp_folder.h"
#include "tests/zelapi/test_support.h"
#include "tests/zelapi/zelapi_api.h"
#include "zeltarget/network/link_server.h"
#include "zeltarget/service.h"

namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;
using zelapitest::EnvSetting;
using zelapitest::Registered;
using zelapitest::takeFailure;

double setting(const char *name, double fallback) {
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : fallback;
}

std::vector<char> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<char> bytes(n);
    for (char &b : bytes) b = static_cast<char>(random());
    return bytes;
}

std::vector<char> fileBytes(const fsys::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fsys::path &path, const std::vector<char> &bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A target in this process on a pseudo-terminal, the relay, and the
// library's COM3 on the relay's other end at a high baud rate (a
// pseudo-terminal runs as fast as it can whatever the rate).
class NoisyLine : public ::testing::Test {
protected:
    NoisyLine()
        : folder_(testfs::makeTempFolder("zel_noisy_line_")),
          service_(serviceOptions(folder_)),
          server_(service_, linkOptions()),
          relay_(server_.serialPath(), noisyline::Noise{setting("ZEL_NOISY_BER", 1e-5),
                                                        setting("ZEL_NOISY_LOSS", 1e-5), 15}),
          device_("ZELAPI_COM3", relay_.hostPath()),
          target_(2, kBaud) {}
    ~NoisyLine() override { testfs::removeFolder(folder_); }

    static zeltarget::ServiceOptions serviceOptions(const fsys::path &folder) {
        zeltarget::ServiceOptions options;
        options.root = folder / "root";
        options.simulation = true;
        options.lockMemory = false;
        return options;
    }
    static zeltarget::LinkOptions linkOptions() {
        zeltarget::LinkOptions options;
        options.port = 0;
        options.serial = std::string(zeltarget::kPtySerial);
        return options;
    }
    int port() const { return target_.port(); }
    std::uint64_t served() const { return server_.counts().served; }
    void report(const char *what, double amount, const char *unit, double seconds) {
        std::printf("noisy line: %s: %.0f %s/s (%.0f %s in %.2f s), %llu bits flipped, %llu bytes lost, %llu "
                    "frames skipped and %llu replies sent again by the target\n",
                    what, amount / seconds, unit, amount, unit, seconds,
                    static_cast<unsigned long long>(relay_.bitsFlipped()),
                    static_cast<unsigned long long>(relay_.bytesLost()),
                    static_cast<unsigned long long>(server_.counts().framesSkipped),
                    static_cast<unsigned long long>(server_.counts().repliesResent));
    }

    static constexpr int kBaud = 4000000;
    const fsys::path folder_;
    zeltarget::Service service_;
    zeltarget::LinkServer server_;
    noisyline::NoisyRelay relay_;
    EnvSetting device_;
    Registered target_;
};

TEST_F(NoisyLine, GetparRequestsAreEachCarriedOutOnce) {
    ZelLoadApp(port(), ZELAPI_APPS_DIR, "sine");
    int dims[2] = {};
    ZelGetParamDims(port(), 0, dims);
    ASSERT_EQ(takeFailure(), "");
    std::vector<double> values(static_cast<std::size_t>(dims[0] * dims[1]));
    ZelGetParam(port(), 0, values.data());
    const std::vector<double> first = values;
    const auto count = static_cast<std::uint64_t>(setting("ZEL_NOISY_GETPARS", 1000));
    const std::uint64_t before = served();
    const Clock::time_point start = Clock::now();
    for (std::uint64_t k = 0; k < count; ++k) {
        ZelGetParam(port(), 0, values.data());
        ASSERT_EQ(takeFailure(), "") << k;
        ASSERT_EQ(values, first) << k;
    }
    const double seconds = secondsSince(start);
    EXPECT_EQ(served() - before, count);
    report("getpar", double(count), "requests", seconds);
}

// A write carried out twice, or a chunk read from the wrong place, shows in
// the files' bytes.
TEST_F(NoisyLine, FilesGoBothWaysByteForByte) {
    const auto size = static_cast<std::size_t>(setting("ZEL_NOISY_BYTES", 256 * 1024));
    const std::vector<char> data = randomBytes(size, 7);
    const fsys::path sent = folder_ / "sent.bin", back = folder_ / "back.bin";
    writeFile(sent, data);

    Clock::time_point start = Clock::now();
    int handle = ZelFSOpenFile(port(), "noisy.bin", "w");
    ZelFTPPut(port(), handle, sent.c_str());
    ZelFSCloseFile(port(), handle);
    ASSERT_EQ(takeFailure(), "");
    report("ftpput", double(size) / 1024, "KiB", secondsSince(start));
    EXPECT_TRUE(fileBytes(folder_ / "root" / "fs" / "noisy.bin") == data);

    start = Clock::now();
    handle = ZelFSOpenFile(port(), "noisy.bin", "r");
    ZelFTPGet(port(), handle, int(size), back.c_str());
    ZelFSCloseFile(port(), handle);
    ASSERT_EQ(takeFailure(), "");
    report("ftpget", double(size) / 1024, "KiB", secondsSince(start));
    EXPECT_TRUE(fileBytes(back) == data);
}

}  // namespace
