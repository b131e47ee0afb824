// Acquisitions of known values for the file scopes' writer, shared by its
// tests and by the program that writes sample files for the Python reader's.
#ifndef ZEL_TESTS_TARGET_CORE_SCOPE_FILE_SAMPLES_H
#define ZEL_TESTS_TARGET_CORE_SCOPE_FILE_SAMPLES_H

#include <vector>

#include "zeltarget/core/scope_sink.h"

namespace sample {

inline constexpr double kInterval = 0.25;
inline std::vector<std::int32_t> signals() { return {2, 5}; }
inline std::vector<std::string> names() { return {"wave", "gain out"}; }

// The values of acquisition `sequence`, row `i`: its time (the acquisition
// starts at 10 x sequence), then 1000 x sequence + 100 x signal + i.
inline std::vector<double> row(std::uint64_t sequence, std::size_t i) {
    const double base = 1000.0 * double(sequence) + double(i);
    return {10.0 * double(sequence) + kInterval * double(i), base, base + 100.0};
}

inline zeltarget::Acquisition acquisition(std::int32_t scope, std::uint64_t sequence, std::size_t samples) {
    zeltarget::Acquisition a;
    a.scope = scope;
    a.type = 3;
    a.sequence = sequence;
    a.startTime = 10.0 * double(sequence);
    a.interval = kInterval;
    a.signals = signals();
    a.names = names();
    a.samples = samples;
    a.data.resize(samples * a.signals.size());
    for (std::size_t s = 0; s < a.signals.size(); ++s)
        for (std::size_t i = 0; i < samples; ++i) a.data[s * samples + i] = row(sequence, i)[1 + s];
    return a;
}

}  // namespace sample

#endif
