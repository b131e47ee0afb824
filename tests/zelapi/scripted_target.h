// A stand-in target for the cases a real target never produces: it answers
// the handshake and ping itself and every other request as the test's script says,
// byte for byte, over TCP on loopback or over a pseudo-terminal.
#ifndef ZEL_TESTS_ZELAPI_SCRIPTED_TARGET_H
#define ZEL_TESTS_ZELAPI_SCRIPTED_TARGET_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/hello_proof.h"
#include "proto/messages.h"
#include "proto/wire.h"

namespace zelapitest {

struct Request {
    zelwire::Header header;
    std::vector<std::uint8_t> payload;
    zelwire::Msg type() const { return static_cast<zelwire::Msg>(header.type); }
};

// What the target sends back: these bytes, then a hang-up when asked. No
// bytes and no hang-up is silence.
struct Answer {
    std::vector<std::uint8_t> bytes;
    bool hangUp = false;
};

// A success reply to `request` with these fields; serial frames carry a checksum.
std::vector<std::uint8_t> okFrame(const Request &request, const zelwire::Writer &fields, bool serial = false);
// An error reply with a detail text.
std::vector<std::uint8_t> errorFrame(const Request &request, std::int32_t status, const std::string &detail,
                                     bool serial = false);

// The challenge every hello of a scripted target gives: a fixed one, so that
// a test can check the proof that answers it.
inline constexpr zelwire::Challenge kScriptedChallenge = {1, 2, 3, 4, 5, 6, 7, 8};

// nullopt: the ordinary answer (the handshake and ping succeed, anything
// else status 1).
using Script = std::function<std::optional<Answer>(const Request &)>;

class ScriptedTarget {
public:
    // A pseudo-terminal is POSIX's: Windows has none to offer.
    enum class Line { tcp, pty };
    explicit ScriptedTarget(Script script, Line line = Line::tcp);
    ~ScriptedTarget();
    ScriptedTarget(const ScriptedTarget &) = delete;
    ScriptedTarget &operator=(const ScriptedTarget &) = delete;

    std::string port() const { return std::to_string(port_); }  // tcp
    std::string device() const { return device_; }              // pty
    // The requests seen so far, the handshake's included.
    std::vector<Request> requests();

private:
    struct Server;
    // Records the request and gives what goes back.
    Answer respond(const Request &request);
    Answer ordinary(const Request &request) const;

    Script script_;
    Line line_;
    int port_ = 0;
    std::string device_;
    std::mutex mutex_;
    std::vector<Request> seen_;
    // Asio's objects, served by the thread.
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

}  // namespace zelapitest

#endif
