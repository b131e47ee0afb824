// A host with the gateway loaded and the fake target API library in its
// private directory, and the product's host functions played by the test.
#ifndef ZEL_TESTS_GATEWAY_FIXTURE_H
#define ZEL_TESTS_GATEWAY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "fake_control.h"
#include "host/runtime/host.h"

// An argument of a gateway call: a number, a text, or a value made by the test.
using Arg = std::variant<double, const char *, kxArray *>;

class GatewayTest : public ::testing::Test {
protected:
    // The library file the private directory holds (a link to it).
    explicit GatewayTest(std::string library = ZELFAKE_PATH) : library_(std::move(library)) {}

    void SetUp() override;
    void TearDown() override;

    // Calls zelgate with nlhs outputs; the outputs are the test's (destroyed
    // at the end of the test). Fails the test on a host error.
    std::vector<kxArray *> gate(int nlhs, std::vector<Arg> args);
    // The error text of a call that must fail ("" when it succeeded).
    std::string gateError(int nlhs, std::vector<Arg> args);

    // A registered target: the handle of initconn for TCP/IP address:port.
    double tcpTarget(const char *address = "127.0.0.1", const char *ipPort = "22222");
    double serialTarget(double comPort = 0, double baudRate = 115200);

    // A registered TCP/IP target made the default connection and opened by
    // one call of `opener` (a command that asks nothing of the target without
    // an output), with the fake's record cleared. Gives its handle.
    double openDefaultTarget(const char *opener);

    // An r x c double matrix from its elements in the host's order; a row.
    kxArray *matrix(std::size_t rows, std::size_t columns, std::vector<double> elements = {});
    kxArray *row(const std::vector<double> &elements) { return matrix(1, elements.size(), elements); }

    // The entries the module called, without the last-error bookkeeping.
    static std::vector<std::string> entries() { return zelfake::names(zelfake::Filter::skipLastError); }

    // A handle with the given words (slot reference, checksum).
    static double handleOf(std::uint32_t word0, std::uint32_t word1);
    static std::uint32_t word(double handle, int index);
    static bool sameBits(double a, double b);

    // The values the test made; destroyed at the end of the test.
    kxArray *keep(kxArray *value);
    kxArray *charMatrix(std::size_t rows, std::size_t columns);

    // What the module printed since the test began.
    std::string printed;
    // Paths the module gave "exist", calls of "zelroot" and "zelDefaultPort".
    std::vector<std::string> existPaths;
    int zelrootCalls = 0;
    int defaultPortCalls = 0;
    // Answers of the host functions.
    int existAnswer = 0;
    std::function<kxArray *()> rootValue;         // default: the temporary root
    std::function<kxArray *()> defaultPortValue;  // default: raise "no default target"

    std::string root;  // the temporary product root
    std::string privateDir;

private:
    // One call; the arguments and outputs are kept for the end of the test.
    hostrt::CallOutcome run(int nlhs, const std::vector<Arg> &args);
    // The handle an initconn call gives, 0.0 when it gives none.
    double registered(std::vector<Arg> initconn);

    std::string library_;
    std::vector<kxArray *> kept_;
};

#endif
