/*
 * Maps port numbers to targets under one mutex. findTarget takes no lock itself, and its pointer
 * holds only while the caller keeps the lock, since deregisterTarget destroys the target. The
 * mutex is not recursive, so code run by onTarget must not register or deregister.
 */
#include "zelapi/registry.h"

#include <limits>
#include <map>
#include <memory>

namespace zelapi {
namespace {

std::mutex gMutex;
std::map<int, std::unique_ptr<Target>> gTargets;
int gNextPort = 1;

}  // namespace

std::unique_lock<std::mutex> lockRegistry() { return std::unique_lock(gMutex); }

Target *findTarget(int port) {
    const auto found = gTargets.find(port);
    return found != gTargets.end() ? found->second.get() : nullptr;
}

int registerTarget(const Endpoint &endpoint) {
    const auto lock = lockRegistry();
    if (gTargets.size() >= static_cast<std::size_t>(kMaxTargets) || gNextPort == std::numeric_limits<int>::max()) {
        fail(Code::registryFull, "at most " + std::to_string(kMaxTargets));
        return -1;
    }
    const int port = gNextPort++;
    auto target = std::make_unique<Target>();
    target->endpoint = endpoint;
    gTargets.emplace(port, std::move(target));
    return port;
}

bool deregisterTarget(int port) {
    // Only the map change needs the lock; the link is closed after its release, so other ports
    // need not wait.
    std::unique_ptr<Target> gone;
    {
        const auto lock = lockRegistry();
        const auto found = gTargets.find(port);
        if (found == gTargets.end()) return false;
        gone = std::move(found->second);
        gTargets.erase(found);
    }
    gone->transport.close();
    return true;
}

}  // namespace zelapi
