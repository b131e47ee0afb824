// A TCP proxy on loopback between a host and a target that cuts the link at
// a chosen point of the next exchange: as the request arrives (nothing of it
// reaches the target), once the request is through (nothing of the reply
// reaches the host), or after some bytes of the reply. Otherwise it passes
// every byte both ways.
#ifndef ZEL_TESTS_LINK_FAULTS_CUTTING_PROXY_H
#define ZEL_TESTS_LINK_FAULTS_CUTTING_PROXY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace linkfaults {

class CuttingProxy {
public:
    enum class Cut { none, beforeRequest, afterRequest, midReply };

    explicit CuttingProxy(std::uint16_t targetPort);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy &) = delete;
    CuttingProxy &operator=(const CuttingProxy &) = delete;

    std::uint16_t port() const { return port_; }
    // Where connections accepted from now on are passed.
    void setTarget(std::uint16_t targetPort);
    // Cuts the link of the next exchange there; midReply passes replyBytes of
    // the reply first. Once cut, the proxy passes everything again.
    void cutNext(Cut where, std::size_t replyBytes = 0);
    // The connections accepted so far.
    int connections() const { return connections_; }

private:
    void serve();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::uint16_t targetPort_;
    Cut cut_ = Cut::none;
    std::size_t replyBytes_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace linkfaults

#endif
