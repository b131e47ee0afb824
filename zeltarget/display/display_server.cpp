#include "zeltarget/display/display_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "zeltarget/display/display_texts.h"
#include "zeltarget/display/page.h"
#include "zeltarget/display/picture.h"

namespace zeltarget {
namespace {

constexpr std::size_t kThreads = 4;
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kLongestBody = 1024;  // requests are GETs: nothing to send along

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kJavaScript[] = "text/javascript; charset=utf-8";
constexpr char kPng[] = "image/png";
// Everything the page uses comes from here: its script, its inline style, the
// panels it fetches.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; connect-src 'self'; img-src 'self'; style-src 'unsafe-inline'";

bool isIpv6(const std::string &address) { return address.find(':') != std::string::npos; }

bool isLoopback(const std::string &address) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The host part of a Host header: "name", "name:port", "[v6]" or "[v6]:port".
std::string hostPart(const std::string &header) {
    if (!header.empty() && header[0] == '[') return header.substr(1, header.find(']') - 1);
    return header.substr(0, header.find(':'));
}

}  // namespace

struct DisplayServer::Impl {
    const DisplayStore &store;
    std::string address;
    bool loopback;
    int port = 0;
    httplib::Server http;
    std::thread thread;

    Impl(const DisplayStore &s, std::string a) : store(s), address(std::move(a)), loopback(isLoopback(address)) {}

    // A page on loopback answers only requests that name loopback, so that
    // no web site can reach it under a name of its own (DNS rebinding).
    bool hostAllowed(const httplib::Request &request) const {
        if (!loopback) return true;
        const std::string host = hostPart(request.get_header_value("Host"));
        return host == "localhost" || isLoopback(host);
    }

    void routes() {
        http.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
            if (hostAllowed(request)) return httplib::Server::HandlerResponse::Unhandled;
            response.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
        http.set_default_headers({{"Cache-Control", "no-store"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Content-Security-Policy", kPolicy}});
        http.Get(texts::kPagePath, [this](const httplib::Request &, httplib::Response &response) {
            response.set_content(pageHtml(store.frame()), kHtml);
        });
        http.Get(texts::kPanelsPath, [this](const httplib::Request &, httplib::Response &response) {
            response.set_content(panelsHtml(store.frame()), kHtml);
        });
        http.Get(texts::kScriptPath, [](const httplib::Request &, httplib::Response &response) {
            response.set_content(pageScript(), kJavaScript);
        });
        http.Get(texts::kPicturePath, [this](const httplib::Request &, httplib::Response &response) {
            const std::vector<std::uint8_t> png = picturePng(store.frame());
            if (png.empty()) {
                response.status = 500;
                return;
            }
            response.set_content(reinterpret_cast<const char *>(png.data()), png.size(), kPng);
        });
    }
};

DisplayServer::DisplayServer(const DisplayStore &store, const std::string &address, std::uint16_t port)
    : impl_(std::make_unique<Impl>(store, address)) {
    httplib::Server &http = impl_->http;
    impl_->routes();
    http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    http.set_keep_alive_timeout(kKeepAliveSeconds);
    http.set_payload_max_length(kLongestBody);
    // Plain SO_REUSEADDR: never a second listener on the same port.
    http.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    impl_->port = port == 0 ? http.bind_to_any_port(address) : (http.bind_to_port(address, port) ? port : -1);
    if (impl_->port <= 0)
        throw std::runtime_error("the display can't listen on " + address + " port " + std::to_string(port));
    impl_->thread = std::thread([&http] { http.listen_after_bind(); });
    // Stopping works only once it listens.
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DisplayServer::~DisplayServer() {
    impl_->http.stop();
    impl_->thread.join();
}

std::uint16_t DisplayServer::port() const { return std::uint16_t(impl_->port); }

std::string DisplayServer::url() const {
    const std::string host = isIpv6(impl_->address) ? "[" + impl_->address + "]" : impl_->address;
    return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

}  // namespace zeltarget
