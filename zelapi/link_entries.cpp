// Registration, connections, the last error and its texts, the target's
// identity, ping and reboot.
#include <cctype>
#include <charconv>

#include "api/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"

namespace zelapi::entries {
namespace {

namespace msg = zelwire::msg;

// The values of the `protocol` argument; endpointOf refuses all others as a bad address.
constexpr int kProtocolSerial = 1;
constexpr int kProtocolTcp = 2;
// Ports count from 0 here, so 0 is COM1 and 255 is COM256.
constexpr int kLastComPort = 255;

// A numeric IPv4 or IPv6 address, or "localhost": a name needing a resolver
// could make a connect wait beyond its deadline.
bool parseAddress(const char *text, asio::ip::address &address) {
    if (text == nullptr) return false;
    const std::string_view view(text);
    if (view == "localhost") {
        address = asio::ip::address_v4::loopback();
        return true;
    }
    std::error_code ec;
    address = asio::ip::make_address(text, ec);
    return !ec;
}

// A TCP port: 1 to 65535 in decimal digits, nothing else.
bool parsePort(const char *text, std::uint16_t &port) {
    if (text == nullptr) return false;
    const std::string_view view(text);
    // Five digits keep the value at 99999 or less, so the conversion below cannot overflow and its
    // result needs no check. "00080" gives 80, "000080" is refused for its length, and "70000"
    // passes here but fails the range.
    if (view.empty() || view.size() > 5 ||
        !std::all_of(view.begin(), view.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    unsigned value = 0;
    std::from_chars(view.data(), view.data() + view.size(), value);
    if (value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Fills only the fields of the chosen protocol. On false the last error is set and the endpoint
// may be half filled, so ZelRegisterTarget drops it.
bool endpointOf(int protocol, const char *address, const char *ipPort, int comPort, int baudRate,
                Endpoint &endpoint) {
    if (protocol == kProtocolTcp) {
        endpoint.kind = Endpoint::Kind::tcp;
        if (!parseAddress(address, endpoint.address)) {
            // A null address shows as an empty one, since a string cannot be built from null.
            fail(Code::badAddress, std::string("address '") + (address ? address : "") + "'");
            return false;
        }
        if (!parsePort(ipPort, endpoint.port)) {
            fail(Code::badAddress, std::string("port '") + (ipPort ? ipPort : "") + "'");
            return false;
        }
        return true;
    }
    if (protocol == kProtocolSerial) {
        endpoint.kind = Endpoint::Kind::serial;
        // The baud rate is checked while still signed: a negative one would turn into a huge rate
        // in the cast below.
        if (comPort < 0 || comPort > kLastComPort || baudRate <= 0) {
            // The text counts as users do: comPort 2 shows as COM3.
            fail(Code::badAddress, "COM" + std::to_string(static_cast<long>(comPort) + 1) + " at " +
                                       std::to_string(baudRate) + " baud");
            return false;
        }
        endpoint.comPort = comPort;
        endpoint.baudRate = static_cast<unsigned>(baudRate);
        return true;
    }
    fail(Code::badAddress, "protocol " + std::to_string(protocol));
    return false;
}

}  // namespace

// ---- The last error and the texts of the codes -------------------------------

const char *ZelErrorMsg(int code, char *buffer) {
    // Without a buffer the caller gets baseText's text for the code. With one, the caller must
    // give room for zelbuf::kErrorText, as no size is passed.
    if (buffer == nullptr) return baseText(code);
    errorText(code, buffer, zelbuf::kErrorText);
    return buffer;
}

int ZelGetLastError() { return lastError(); }
void ZelSetLastError(int code) { setLastError(code); }

// ---- Registration and connections --------------------------------------------

int ZelRegisterTarget(int protocol, const char *address, const char *ipPort, int comPort, int baudRate) {
    Endpoint endpoint;
    // The arguments are checked before anything is registered, so a bad address takes no port
    // number. Opening the link is a separate step.
    if (!endpointOf(protocol, address, ipPort, comPort, baudRate, endpoint)) return -1;
    return registerTarget(endpoint);
}

void ZelDeRegisterTarget(int port) {
    if (!deregisterTarget(port)) fail(Code::unknownPort, "port " + std::to_string(port));
}

void ZelOpenConnection(int port) {
    onTarget(port, [](Target &target) { openLink(target); });
}

void ZelCloseConnection(int port) {
    onTarget(port, [](Target &target) { closeLink(target); });
}

int ZelOpenTcpIpPort(const char *address, const char *ipPort) {
    const int port = ZelRegisterTarget(kProtocolTcp, address, ipPort, 0, 0);
    // The result speaks for the registration alone: the port number is returned even when the link
    // did not open, so the caller has to look at the last error and still owns a port to close.
    if (port >= 0) ZelOpenConnection(port);
    return port;
}

int ZelOpenSerialPort(int comPort, int baudRate) {
    // The null texts are not read for a serial link, just as the zeros above are not for TCP.
    const int port = ZelRegisterTarget(kProtocolSerial, nullptr, nullptr, comPort, baudRate);
    if (port >= 0) ZelOpenConnection(port);
    return port;
}

void ZelReOpenPort(int port) {
    onTarget(port, [](Target &target) {
        // Closed first, so that the open starts a new link; the registration and its port number
        // stay.
        closeLink(target);
        openLink(target);
    });
}

// Closing a port gives up its registration, unlike ZelCloseConnection, which closes the link and
// keeps the port for a later open.
void ZelClosePort(int port) { ZelDeRegisterTarget(port); }

// ---- The load time-out --------------------------------------------------------

void ZelSetLoadTimeOut(int port, int timeout) {
    onTarget(port, [timeout](Target &target) {
        // In seconds; a refused value leaves the earlier time-out in force.
        if (timeout <= 0) {
            fail(Code::badArgument, "load time-out " + std::to_string(timeout) + " s");
            return;
        }
        target.loadTimeout = timeout;
    });
}

int ZelGetLoadTimeOut(int port) {
    // The -1 for a port without a target cannot be mistaken for a time-out, as the setter takes
    // only values above 0.
    return onTarget(port, -1, [](Target &target) { return target.loadTimeout; });
}

// ---- The target itself ----------------------------------------------------------

void ZelGetTargetVersion(int port, char *buffer, int size) {
    // A size of 0 or less is refused before the cast below, which would turn -1 into an enormous
    // room.
    if (buffer == nullptr || size <= 0) {
        fail(Code::badArgument, "no room for the version");
        return;
    }
    buffer[0] = '\0';
    onTarget(port, [&](Target &target) {
        Call<msg::version> call(target);
        if (call.run({})) copyText(call.reply().version, buffer, static_cast<std::size_t>(size));
    });
}

// A ping is a question, not a command: a target that cannot be reached is
// the answer 0, not an error. The link is opened when it is closed.
int ZelTargetPing(int port) {
    return onTarget(port, 0, [](Target &target) {
        // The failed request may set an error of its own, so the caller's is kept aside and put
        // back. An unknown port also gives 0, but its error stays, as this code is then not
        // reached.
        const int before = lastError();
        const bool answered = ask<msg::ping>(target);
        if (!answered) setLastError(before);
        return answered ? 1 : 0;
    });
}

void ZelReboot(int port) {
    onTarget(port, [](Target &target) {
        // The target drops the link after its reply.
        target.params.reset();
        // The result is not used: this side closes its link whether or not a reply came. The
        // parameter table is dropped beforehand, so even after a failed request the next need
        // reads it anew.
        ask<msg::reboot>(target);
        closeLink(target);
    });
}

}  // namespace zelapi::entries
