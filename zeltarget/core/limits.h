// The bounds of an application model. A model beyond any of them is refused
// at load with a detail naming the bound, so that a model file can never make
// the target allocate without limit or answer with a reply that overflows a
// frame.
#ifndef ZEL_TARGET_CORE_LIMITS_H
#define ZEL_TARGET_CORE_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace zeltarget::limits {

inline constexpr std::size_t kBlocks = 10000;
inline constexpr std::size_t kBlockName = 200;         // characters of a block path
inline constexpr std::size_t kInputs = 64;             // inputs of one block
inline constexpr std::size_t kParamElements = 1000000; // all parameter values together
inline constexpr std::size_t kParamSize = 65536;       // values of one parameter
inline constexpr std::size_t kSignals = 100000;
inline constexpr std::size_t kStates = 100000;
inline constexpr std::size_t kOutputs = 10000;
inline constexpr std::size_t kLogCapacity = 100000;    // samples
inline constexpr std::size_t kLogValues = 4000000;     // capacity x (time, TET, states, outputs)
inline constexpr std::size_t kJsonDepth = 8;           // nesting of the model file
inline constexpr std::size_t kSignalsPerRead = 100000; // indices in one getSignals request
inline constexpr double kMinSampleTime = 1e-5;
inline constexpr double kMaxSampleTime = 3600.0;
// Seconds the cpuLoad blocks of a model keep one step busy, all together, at
// most: a step stays short enough for a stop to be seen soon.
inline constexpr double kBusyPerStep = 1.0;
inline constexpr std::size_t kDefaultLogCapacity = 10000;

}  // namespace zeltarget::limits

#endif
