// The registered targets, each with its link, under one lock.
#ifndef ZEL_ZELAPI_REGISTRY_H
#define ZEL_ZELAPI_REGISTRY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zelapi/errors.h"
#include "zelapi/settings.h"
#include "proto/frame_assembler.h"
#include "zelapi/transport.h"

namespace zelapi {

inline constexpr int kMaxTargets = 16;

struct Target {
    Endpoint endpoint;
    Transport transport;
    std::uint32_t lastId = 0;
    int loadTimeout = kDefaultLoadTimeout;  // seconds
    // The loaded application's parameters as the target described them: the
    // application they belong to (the target's name for it) and each one's
    // rows and columns. Read once, at a load or at the first need, and
    // dropped at a load, an unload, a reboot and on every new link.
    struct ParamTable {
        std::uint32_t application = 0;
        std::vector<std::array<std::int32_t, 2>> dims;
    };
    std::optional<ParamTable> params;
    // Each parameter as the last ZelGetParamDims of its index reported it:
    // its element count, the size of the caller's area for its values, and
    // the application it was read from, which its requests name.
    struct Reported {
        std::size_t count = 0;
        std::uint32_t application = 0;
    };
    std::unordered_map<std::int32_t, Reported> paramCounts;
    // The listing ZelFSDirSize measured, for the ZelFSDir of that path that
    // follows it: the caller's area then holds the very listing it was sized
    // for, however the directory changes in between.
    struct Listing {
        std::string path, text;
    };
    std::optional<Listing> measuredListing;
    // The window of every signal of one scope's acquisition, as the first
    // ZelScGetData of it fetched them, which serves the other signals'
    // calls. The target's view of an acquisition moves only at a request,
    // so any exchange but this fetch's own drops it (transact), as does a
    // new link. The samples stay in the replies' frames, each signal's
    // pieces copied once, into the caller's area; the frames keep their
    // room for the next fetch.
    struct ScopeWindow {
        struct Piece {
            std::size_t column;  // in signals
            std::int32_t at, count;  // samples of the window
            const std::uint8_t *bytes;
        };
        bool held = false;
        std::int32_t scope = 0, first = 0, count = 0, step = 0;
        std::uint32_t acquisition = 0;
        std::vector<std::int32_t> signals;
        std::vector<Piece> pieces;
        std::vector<zelwire::FrameAssembler> frames;
    };
    ScopeWindow scopeWindow;
    // Each scope's signals and sample count as its last scopeShape gave
    // them, with the number of the scopes' definitions they came from, which
    // the window requests name (the target refuses them once the definitions
    // moved on). Dropped at every request that may change a scope's
    // definition (transact) and on every new link.
    struct ScopeShape {
        std::uint32_t definitions = 0;
        std::vector<std::int32_t> signals;
        std::int32_t samples = 0;
    };
    std::unordered_map<std::int32_t, ScopeShape> scopeShapes;
    // The frame reader of the last reply, kept for the next one: a large
    // reply (scope data, a file's chunk) then costs no allocation and no
    // clearing of fresh memory. At most a frame.
    zelwire::FrameAssembler replies{false};
};

// Gives the new target's port (never reused), or -1 with the last error set.
int registerTarget(const Endpoint &endpoint);
// Closes the target's link and forgets it; false when there is none.
bool deregisterTarget(int port);

std::unique_lock<std::mutex> lockRegistry();
// The target of a port, or null; the registry must be locked.
Target *findTarget(int port);

// Runs body(target) with the registry locked. Without a target of that port
// the last error becomes 23 and `failed` is the result.
template <typename R, typename Body>
R onTarget(int port, R failed, Body &&body) {
    const auto lock = lockRegistry();
    Target *target = findTarget(port);
    if (target == nullptr) {
        fail(Code::unknownPort, "port " + std::to_string(port));
        return failed;
    }
    return body(*target);
}

template <typename Body>
void onTarget(int port, Body &&body) {
    onTarget(port, 0, [&](Target &target) {
        body(target);
        return 0;
    });
}

}  // namespace zelapi

#endif
