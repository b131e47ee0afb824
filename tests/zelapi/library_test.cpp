// What the library decides without a target: registration, its refusals, the
// last-error convention, the texts of its codes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <functional>
#include <system_error>
#include <vector>

#include "proto/wire.h"
#include "test_support.h"

namespace zelapitest {
namespace {

TEST(ErrorTexts, CodesHaveTheirTextsAndUnknownCodesTheirNumber) {
    EXPECT_EQ(errorText(0), "No error");
    EXPECT_EQ(errorText(8), "Cannot connect to the target");
    EXPECT_EQ(errorText(56), "Unknown parameter name");
    EXPECT_EQ(errorText(57), "Unknown signal name");
    EXPECT_EQ(errorText(99), "Not supported by the target");
    EXPECT_EQ(errorText(4711), "Unknown error 4711");
    // Without a buffer the text comes from the library's own storage.
    EXPECT_STREQ(ZelErrorMsg(20, nullptr), "The target did not answer in time");
}

// The longest reason the system gives for an error number.
std::string longestSystemReason() {
    std::string longest;
    for (int e = 1; e < 200; ++e) {
        const std::string reason = std::error_code(e, std::system_category()).message();
        if (reason.size() > longest.size()) longest = reason;
    }
    return longest;
}

// The details made of bounded parts, at their longest, fit the area whole:
// a serial device of the last COM port at the highest baud rate, the
// longest numeric address with a scope and the highest port, each with the
// longest reason the system gives.
TEST(ErrorTexts, TheLongestTextOfEveryBoundedKindFitsWhole) {
    const std::string reason = longestSystemReason();
    const std::string longest[] = {
        "Cannot connect to the target: /dev/ttyS255 at 2147483647 baud: " + reason,
        R"(Cannot connect to the target: \\.\COM256 at 2147483647 baud: )" + reason,
        "Cannot connect to the target: [ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295]:65535: " + reason,
        "Invalid target address: COM-2147483647 at -2147483648 baud",
    };
    for (const std::string &text : longest) EXPECT_LT(text.size(), std::size_t(zelbuf::kErrorText)) << text;

    // The one that came out cut: a serial device that is not there, the
    // system's whole reason at its end.
    Registered line(255, 2147483647);
    ZelOpenConnection(line.port());
    const std::string text = takeFailure();
    EXPECT_EQ(text.rfind("Cannot connect to the target: ", 0), 0u) << text;
    EXPECT_NE(text.find(" at 2147483647 baud: "), std::string::npos) << text;
    // The system's own reason for a device that is not there: on Windows the
    // open fails with ERROR_FILE_NOT_FOUND (2), in its own words.
#ifdef _WIN32
    const std::string missing = std::error_code(2, std::system_category()).message();
#else
    const std::string missing = std::error_code(ENOENT, std::generic_category()).message();
#endif
    // Whole at the end: at most the full stop some systems' texts keep.
    const std::size_t at = text.rfind(missing);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LE(text.size() - (at + missing.size()), 1u) << text;
}

// A detail of any length (a text given from outside, a path) keeps its
// start and its end, its middle cut, and never passes the area.
TEST(ErrorTexts, ALongerDetailKeepsItsStartAndEnd) {
    const std::string address = "a" + std::string(600, 'x') + "z";
    EXPECT_EQ(ZelRegisterTarget(2, address.c_str(), "5000", 0, 0), -1);
    ASSERT_EQ(ZelGetLastError(), 25);

    char buffer[zelbuf::kErrorText + 16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ZelErrorMsg(25, buffer), buffer);
    const std::string text = buffer;
    EXPECT_EQ(text.size(), static_cast<std::size_t>(zelbuf::kErrorText - 1));
    EXPECT_EQ(text.rfind("Invalid target address: address 'axxx", 0), 0u) << text;
    EXPECT_NE(text.find("xxx...xxx"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 5), "xxxz'") << text;
    EXPECT_EQ(buffer[zelbuf::kErrorText], '#');

    // The detail belongs to that error only.
    EXPECT_EQ(errorText(26), "Invalid argument");
    ZelSetLastError(0);
    EXPECT_EQ(errorText(25), "Invalid target address");
}

struct RegistrationCase {
    int protocol;
    const char *address;
    const char *ipPort;
    int comPort;
    int baud;
    bool accepted;
};

TEST(Registration, AddressesPortsAndLinesAreCheckedAtRegistration) {
    const RegistrationCase cases[] = {
        {2, "127.0.0.1", "22222", 0, 0, true},
        {2, "::1", "1", 0, 0, true},
        {2, "localhost", "65535", 0, 0, true},
        {1, nullptr, nullptr, 0, 115200, true},
        {1, "", "", 3, 9600, true},
        {2, "target.example", "22222", 0, 0, false},  // no resolver: it could wait past the deadline
        {2, "127.0.0.1", "0", 0, 0, false},
        {2, "127.0.0.1", "65536", 0, 0, false},
        {2, "127.0.0.1", "22a", 0, 0, false},
        {2, "127.0.0.1", "", 0, 0, false},
        {2, nullptr, "22222", 0, 0, false},
        {2, "127.0.0.1", nullptr, 0, 0, false},
        {1, "", "", -1, 9600, false},
        {1, "", "", 0, 0, false},
        {3, "127.0.0.1", "22222", 0, 9600, false},
    };
    for (const RegistrationCase &c : cases) {
        SCOPED_TRACE(std::string(c.address ? c.address : "(null)") + " " + (c.ipPort ? c.ipPort : "(null)") +
                     " protocol " + std::to_string(c.protocol) + " COM " + std::to_string(c.comPort));
        const int port = ZelRegisterTarget(c.protocol, c.address, c.ipPort, c.comPort, c.baud);
        if (c.accepted) {
            EXPECT_GE(port, 0);
            EXPECT_EQ(takeError(), 0);
            ZelDeRegisterTarget(port);
            EXPECT_EQ(takeError(), 0);
        } else {
            EXPECT_EQ(port, -1);
            EXPECT_EQ(takeError(), 25);
        }
    }
}

TEST(Registration, PortsAreNeverReusedAndTheRegistryIsBounded) {
    std::vector<int> ports;
    int port = 0;
    while ((port = ZelRegisterTarget(2, "127.0.0.1", "22222", 0, 0)) >= 0 && ports.size() < 1000) {
        for (int earlier : ports) EXPECT_NE(port, earlier);
        ports.push_back(port);
    }
    EXPECT_EQ(port, -1);
    EXPECT_EQ(takeError(), 24);
    EXPECT_GE(ports.size(), 5u);  // the gateway's slots fit
    ZelDeRegisterTarget(ports.front());
    const int again = ZelRegisterTarget(2, "127.0.0.1", "22222", 0, 0);
    EXPECT_GT(again, ports.back());
    ports.front() = again;
    for (int p : ports) ZelDeRegisterTarget(p);
    EXPECT_EQ(takeError(), 0);
}

TEST(LastError, SuccessLeavesItAloneAndTheCallerSetsIt) {
    ZelSetLastError(77);
    const int port = ZelRegisterTarget(2, "127.0.0.1", "22222", 0, 0);
    ZelSetLoadTimeOut(port, 3);
    EXPECT_EQ(ZelGetLoadTimeOut(port), 3);
    ZelCloseConnection(port);  // closing a closed link is no error
    ZelDeRegisterTarget(port);
    EXPECT_EQ(ZelGetLastError(), 77);
    ZelSetLastError(0);
    EXPECT_EQ(ZelGetLastError(), 0);
}

TEST(LoadTimeOut, OnlyPositiveSecondsAreTaken) {
    Registered target("127.0.0.1", "22222");
    ZelSetLoadTimeOut(target.port(), 0);
    EXPECT_EQ(takeError(), 26);
    ZelSetLoadTimeOut(target.port(), -5);
    EXPECT_EQ(takeError(), 26);
    EXPECT_EQ(ZelGetLoadTimeOut(target.port()), 10);
}

// Entries on a port that names no target: each fails with 23 and gives its
// failure result, asking nothing of any link.
TEST(UnknownPort, EveryKindOfEntryRefusesIt) {
    const int nobody = 987654;
    char text[zelbuf::kName] = "untouched";
    int dims[2] = {5, 5};
    double pair[2] = {1, 1};
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"ZelOpenConnection", [&] { ZelOpenConnection(nobody); }},
        {"ZelCloseConnection", [&] { ZelCloseConnection(nobody); }},
        {"ZelDeRegisterTarget", [&] { ZelDeRegisterTarget(nobody); }},
        {"ZelTargetPing", [&] { EXPECT_EQ(ZelTargetPing(nobody), 0); }},
        {"ZelGetNumParams", [&] { EXPECT_EQ(ZelGetNumParams(nobody), 0); }},
        {"ZelGetParamIdx", [&] { EXPECT_EQ(ZelGetParamIdx(nobody, "a", "b"), -1); }},
        {"ZelGetParamDims", [&] { ZelGetParamDims(nobody, 0, dims); EXPECT_EQ(dims[0], 0); }},
        {"ZelGetAppName", [&] { EXPECT_STREQ(ZelGetAppName(nobody, text), ""); }},
        {"ZelMinimumTET", [&] { ZelMinimumTET(nobody, pair); }},
        {"ZelSendMessage", [&] { ZelSendMessage(nobody, "075;", text); EXPECT_STREQ(text, ""); }},
        {"ZelLoadApp", [&] { ZelLoadApp(nobody, nullptr, "sine"); }},
        {"ZelGetLoadTimeOut", [&] { EXPECT_EQ(ZelGetLoadTimeOut(nobody), -1); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        call();
        EXPECT_EQ(takeError(), 23);
    }
}

TEST(LoadApp, AMissingHostFileIsCode4WithItsPathBeforeAnyLinkIsNeeded) {
    // Nothing listens: a request would give 8.
    Registered target("127.0.0.1", std::to_string(closedPort()));
    ZelLoadApp(target.port(), "/nonexistent/apps", "sine");
    ASSERT_EQ(ZelGetLastError(), 4);
    const std::filesystem::path path = std::filesystem::path("/nonexistent/apps") / "sine.zelapp";
    EXPECT_EQ(errorText(4), "Application file not found: " + path.string());
    ZelSetLastError(0);
}

// Files that are no application file are refused without reading them: a
// FIFO would block a read, a huge file would be read into memory.
TEST(LoadApp, OnlyARegularFileWithinTheFrameBoundIsRead) {
    Registered target("127.0.0.1", std::to_string(closedPort()));
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "zelapi_apps";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder.zelapp");
    std::ofstream(dir / "huge.zelapp").close();
    std::filesystem::resize_file(dir / "huge.zelapp", zelwire::kMaxPayload);
    std::vector<std::pair<const char *, int>> cases = {{"folder", 4}, {"huge", 27}};
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo((dir / "fifo.zelapp").c_str(), 0600), 0);
    cases.emplace_back("fifo", 4);
#endif
    for (const auto &[name, code] : cases) {
        SCOPED_TRACE(name);
        ZelLoadApp(target.port(), dir.string().c_str(), name);
        EXPECT_EQ(takeError(), code);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelapitest
