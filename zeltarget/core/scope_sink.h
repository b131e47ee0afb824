// Finished acquisitions of target and file scopes, handed from the real-time
// loop to the target's non-real-time side: the display draws target scopes,
// the file writer stores file scopes.
#ifndef ZEL_TARGET_CORE_SCOPE_SINK_H
#define ZEL_TARGET_CORE_SCOPE_SINK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeltarget {

struct Acquisition {
    std::int32_t scope = 0;
    std::int32_t type = 0;             // 1 host, 2 target, 3 file
    std::uint64_t sequence = 0;        // counts this scope's acquisitions from 1
    double startTime = 0.0;            // execution time of the first sample
    double interval = 0.0;             // seconds between two samples (sample time x decimation)
    std::vector<std::int32_t> signals; // signal indices, one column each
    std::vector<std::string> names;    // their names
    std::size_t samples = 0;           // rows
    std::vector<double> data;          // samples x signals, column-major
    std::uint64_t lost = 0;            // samples lost since the scope started
};

class ScopeSink {
public:
    virtual ~ScopeSink() = default;
    // Called from a non-real-time thread of the target for each finished
    // acquisition of a scope of the types the sink was registered for. Must
    // not block for long: the next acquisition of that scope waits for it.
    virtual void onAcquisition(const Acquisition &acquisition) = 0;
    // The scope is gone (removed, application unloaded, target rebooted).
    virtual void onScopeRemoved(std::int32_t scope) = 0;
};

}  // namespace zeltarget

#endif
