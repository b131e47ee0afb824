// The blocks an application is made of: their kinds (a table of parameter
// declarations, checks and step functions) and the compact form the engine
// runs. A block reads its inputs from and writes its output into the one
// contiguous signal vector; parameters, states and work values are runs of
// their own flat vectors, so a step touches no allocation.
#ifndef ZEL_TARGET_CORE_BLOCKS_H
#define ZEL_TARGET_CORE_BLOCKS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zeltarget {

struct Dims {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::size_t size() const { return std::size_t(rows) * std::size_t(cols); }
    bool operator==(const Dims &) const = default;
};

// One input of a block: a run of elements of the signal vector.
struct Input {
    std::uint32_t at = 0;
    std::uint32_t width = 0;
};

// Where a parameter's values (column-major) lie in the parameter vector.
struct ParamSlot {
    std::uint32_t at = 0;
    Dims dims;
};

// What a step works on. The pointers are the engine's flat vectors.
struct Frame {
    double *signals = nullptr;
    double *states = nullptr;
    double *work = nullptr;
    const double *params = nullptr;
    const Input *inputs = nullptr;
    const ParamSlot *slots = nullptr;
    double time = 0.0;
    double sampleTime = 0.0;
    // Set while the run is asked to stop: a block that waits or keeps busy
    // gives up at once.
    const std::atomic<bool> *stop = nullptr;
    bool stopping() const { return stop && stop->load(std::memory_order_relaxed); }
};

struct BlockKind;

struct Block {
    const BlockKind *kind = nullptr;
    std::uint32_t out = 0, width = 0;       // its elements of the signal vector
    std::uint32_t state = 0, states = 0;    // its elements of the state vector
    std::uint32_t work = 0, works = 0;      // its scratch values
    std::uint32_t firstInput = 0, inputCount = 0;
    std::uint32_t firstParam = 0, paramCount = 0;
    std::uint64_t seed = 1;    // the noise generator's seed
    std::uint64_t random = 1;  // its state while running
};

// The shape a parameter must have.
enum class Shape : std::uint8_t {
    any,            // any non-empty matrix
    scalar,         // 1x1
    row,            // 1xn
    scalarOrWidth,  // 1x1, or 1xw with w the width of the first input
    perInput,       // 1xn with n the number of inputs
};

struct ParamDecl {
    const char *name;
    Shape shape;
    bool required;
    double fallback;  // the value of every element when the model leaves it out
};

// A block's parameter values and input widths as its checks see them: at
// load, and again before a tuned value is handed to the running engine.
struct ParamView {
    Dims dims;
    const double *values = nullptr;
    double operator[](std::size_t i) const { return values[i]; }
};
struct BlockShape {
    std::span<const ParamView> params;
    std::span<const std::uint32_t> inputWidths;
};
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t states = 0;
    std::uint32_t works = 0;
};

struct BlockKind {
    std::string_view type;
    std::span<const ParamDecl> params;
    std::uint32_t minInputs = 0;
    std::uint32_t maxInputs = 0;
    // The kind's own rules beyond the shapes of its parameters, and the
    // layout they give; false with `why` set when the block cannot be built.
    bool (*layout)(const BlockShape &shape, Layout &layout, std::string &why) = nullptr;
    void (*init)(Block &block, const Frame &frame) = nullptr;  // initial states, when it has any
    void (*step)(Block &block, const Frame &frame) = nullptr;
};

// The kind of a type name, nullptr when there is none.
const BlockKind *findBlockKind(std::string_view type);

// The seconds a block keeps its step busy by design (a cpuLoad's load; 0 for
// every other kind), from the parameter vector `params`.
double busySeconds(const Block &block, const ParamSlot *slots, const double *params);

// The shape rules of the kind's declarations, then its own rules; gives the
// layout or false with a short reason (without the block's name).
bool checkBlock(const BlockKind &kind, const BlockShape &shape, Layout &layout, std::string &why);

}  // namespace zeltarget

#endif
