// zeltarget: a target computer in a process. It serves its hosts over TCP
// (loopback unless told otherwise) and, when asked, a serial line, prints
// where it listens, and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>
#include <asio.hpp>

#include "zeltarget/program/launch.h"
#include "zeltarget/program/settings.h"
#include "zeltarget/display/display_server.h"
#include "zeltarget/display/display_store.h"
#include "zeltarget/network/link_server.h"
#include "zeltarget/service.h"

namespace {

constexpr char kWarnOpen[] =
    "zeltarget: warning: listening beyond loopback without a shared secret: any host that reaches "
    "this address can take the target over (give one with --secret-file or ZELTARGET_SECRET)\n";
// %s: the display's address.
constexpr char kWarnDisplayOpen[] =
    "zeltarget: warning: the display is served beyond loopback, on %s: anyone who reaches it can watch "
    "the signals (the secret guards the link, not the page)\n";
// The display stays on loopback, wherever the link listens, unless
// --display-address names another address.
constexpr char kDisplayLoopback[] = "127.0.0.1";

bool beyondLoopback(const std::string &address) { return !asio::ip::make_address(address).is_loopback(); }

int run(const zeltarget::LinkOptions &linkOptions, zeltarget::ServiceOptions serviceOptions,
        std::optional<std::uint16_t> displayPort, const std::string &displayAddress, bool temporaryRoot) {
    // Signals are caught from here on, before any thread starts.
    asio::io_context waiting;
    asio::signal_set stop(waiting, SIGINT, SIGTERM);
    stop.async_wait([](std::error_code, int) {});
    {
        serviceOptions.display = std::make_shared<zeltarget::DisplaySettings>();
        // The store outlives the service, which hands it the target scopes'
        // acquisitions until it ends.
        zeltarget::DisplayStore store(*serviceOptions.display);
        zeltarget::Service service(serviceOptions);
        service.addScopeSink(store, int(zelwire::ScopeType::target));
        std::optional<zeltarget::DisplayServer> display;
        if (displayPort) {
            display.emplace(store, displayAddress, *displayPort);
            if (beyondLoopback(displayAddress)) std::fprintf(stderr, kWarnDisplayOpen, displayAddress.c_str());
        }
        zeltarget::LinkServer server(service, linkOptions);
        if (!server.loopbackOnly() && linkOptions.secret.empty()) std::fputs(kWarnOpen, stderr);
        std::cout << zeltarget::launch::kListening << ' ' << zeltarget::launch::kTcp << ' ' << server.endpoint();
        if (!server.serialPath().empty()) std::cout << ' ' << zeltarget::launch::kSerial << ' ' << server.serialPath();
        if (display) std::cout << ' ' << zeltarget::launch::kDisplay << ' ' << display->url();
        std::cout << std::endl;
        waiting.run();
    }
    if (temporaryRoot) {
        std::error_code ignored;
        std::filesystem::remove_all(serviceOptions.root, ignored);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"zeltarget: a virtual target computer. Prints one line naming where it listens; "
                 "ends on SIGINT or SIGTERM."};
    zeltarget::LinkOptions link;
    zeltarget::ServiceOptions service;
    std::string root;
    std::string secretFile;
    std::optional<std::uint16_t> displayPort;
    std::string displayAddress = kDisplayLoopback;
    app.add_option("--address", link.address, "numeric address to listen on; beyond loopback only when asked")
        ->capture_default_str();
    app.add_option("--port", link.port, "TCP port; 0 picks a free one")->capture_default_str();
    app.add_option("--serial", link.serial, "serial line: 'pty' creates a pseudo-terminal, else a device path");
    app.add_option("--baud", link.baud, "baud rate of a serial device")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--root", root, "the target's own directory (default: zeltarget in the user's state directory)");
    app.add_flag("--simulation", service.simulation, "run applications as fast as possible, not in real time");
    app.add_option("--priority", service.priority, "SCHED_FIFO priority of the real-time thread")
        ->check(CLI::Range(1, 99))
        ->capture_default_str();
    app.add_option("--secret-file", secretFile,
                   "file whose first line is the shared secret (else the variable ZELTARGET_SECRET)")
        ->check(CLI::ExistingFile);
    app.add_option("--fs-quota", service.fsQuota,
                   "bytes the files hosts write into the target's file system may hold in all (suffixes k, M, G: "
                   "powers of 1024)")
        ->transform(CLI::AsSizeValue(false))
        ->capture_default_str();
    app.add_option("--display-port", displayPort,
                   "serve the target's scope display as a web page on this TCP port (0 picks a free one)");
    app.add_option("--display-address", displayAddress,
                   "numeric address the display listens on, whatever --address says; beyond loopback only "
                   "when asked, with a warning")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    // A host gone mid-write must not end the target.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        link.secret = zeltarget::readSecret(secretFile);
        bool temporaryRoot = false;
        service.root = root.empty() ? zeltarget::defaultRoot(temporaryRoot) : std::filesystem::path(root);
        if (!root.empty()) std::filesystem::create_directories(service.root);
        return run(link, service, displayPort, displayAddress, temporaryRoot);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zeltarget: %s\n", e.what());
        return 1;
    }
}
