/*
 * Computes the block kinds a model is built from. kKinds ties a type name to its parameter list, a
 * layout function, an optional init and a step; findBlockKind finds the row, and checkBlock tests
 * a block against it and lets the layout function size its outputs, states and work area. Init and
 * step functions take those sizes as given, so a block has to pass checkBlock before either runs,
 * and init comes before the first step. A step finds its data by offsets into the arrays of the
 * Frame, while the noise generator's state sits in the Block itself.
 */
#include "zeltarget/core/blocks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>

namespace zeltarget {
namespace {

// ---- what a step reads and writes ----------------------------------------

const double *par(const Block &b, const Frame &f, std::uint32_t i) {
    // Two lookups: firstParam + i picks the slot, and the slot's `at` is the offset into the
    // shared parameter array. With firstParam 4 and i 1, slot 5 is read; if its `at` is 12, the
    // values begin at params + 12.
    return f.params + f.slots[b.firstParam + i].at;
}
std::size_t parSize(const Block &b, const Frame &f, std::uint32_t i) {
    return f.slots[b.firstParam + i].dims.size();
}
// Inputs lie in the same signals array that out() writes, so a step sees what the feeding block
// wrote last; the order in which blocks run decides whether that is this step's value.
const double *in(const Block &b, const Frame &f, std::uint32_t i) {
    return f.signals + f.inputs[b.firstInput + i].at;
}
std::uint32_t inWidth(const Block &b, const Frame &f, std::uint32_t i) {
    return f.inputs[b.firstInput + i].width;
}
double *out(const Block &b, const Frame &f) { return f.signals + b.out; }
double *states(const Block &b, const Frame &f) { return f.states + b.state; }
// Element i of a parameter that is either 1x1 or one value per element.
double each(const Block &b, const Frame &f, std::uint32_t p, std::uint32_t i) {
    // With one element the index is ignored and the value serves the whole width; otherwise i must
    // lie below the parameter's size.
    return parSize(b, f, p) == 1 ? par(b, f, p)[0] : par(b, f, p)[i];
}

// The step of the time grid: times are k times the sample time, so a
// comparison with a time parameter allows a hair of rounding.
bool reached(const Frame &f, double when) { return f.time >= when - 1e-9 * f.sampleTime; }

// ---- texts of the checks ---------------------------------------------------

std::string dimsText(std::size_t rows, std::size_t cols) {
    return std::to_string(rows) + "x" + std::to_string(cols);
}
// Returns false so that a check can set its reason and fail in a single return statement.
bool refuse(std::string &why, std::string text) {
    why = std::move(text);
    return false;
}
std::string quoted(const char *name) { return std::string("'") + name + "'"; }

// ---- layouts ---------------------------------------------------------------

bool scalarSource(const BlockShape &, Layout &l, std::string &) {
    l.width = 1;
    return true;
}
// Needs at least one input, since inputWidths[0] is read without a look at the count.
bool sameAsInput(const BlockShape &s, Layout &l, std::string &) {
    l.width = s.inputWidths[0];
    return true;
}
bool equalInputs(const BlockShape &s, Layout &l, std::string &why) {
    for (std::uint32_t w : s.inputWidths)
        if (w != s.inputWidths[0]) return refuse(why, "inputs must have equal widths");
    l.width = s.inputWidths[0];
    return true;
}

bool constantLayout(const BlockShape &s, Layout &l, std::string &) {
    // A matrix is flattened: a 2x3 value gives six signals, in the order the parameter is stored.
    l.width = std::uint32_t(s.params[0].dims.size());
    return true;
}
bool squareLayout(const BlockShape &s, Layout &l, std::string &why) {
    // The range test is negated as a whole so that NaN, for which both comparisons are false, is
    // refused too. noiseLayout, saturationLayout and lookupLayout phrase their tests this way for
    // the same reason.
    if (!(s.params[2][0] >= 0.0 && s.params[2][0] <= 1.0)) return refuse(why, "'duty' must be in 0..1");
    return scalarSource(s, l, why);
}
bool noiseLayout(const BlockShape &s, Layout &l, std::string &why) {
    if (!(s.params[1][0] >= 0.0)) return refuse(why, "'deviation' must not be negative");
    return scalarSource(s, l, why);
}
bool saturationLayout(const BlockShape &s, Layout &l, std::string &why) {
    // Equal limits are allowed and pin the output to that one value.
    if (!(s.params[0][0] <= s.params[1][0])) return refuse(why, "'lower' must not exceed 'upper'");
    return sameAsInput(s, l, why);
}
bool switchLayout(const BlockShape &s, Layout &l, std::string &why) {
    const auto &w = s.inputWidths;
    if (w[0] != w[2]) return refuse(why, "inputs 1 and 3 must have equal widths");
    // A control input 1 wide steers the whole output. Widths 4, 1, 4 and 4, 4, 4 pass; 4, 2, 4 is
    // refused.
    if (w[1] != 1 && w[1] != w[0]) return refuse(why, "input 2 must be 1 wide or as input 1");
    l.width = w[0];
    return true;
}
bool lookupLayout(const BlockShape &s, Layout &l, std::string &why) {
    const ParamView &x = s.params[0], &y = s.params[1];
    if (x.dims != y.dims) return refuse(why, "'x' and 'y' must have equal sizes");
    // Strict increase keeps x[k] - x[k - 1], the divisor in lookupStep, above zero. A table of a
    // single point skips the loop and passes.
    for (std::size_t i = 1; i < x.dims.size(); ++i)
        if (!(x[i] > x[i - 1])) return refuse(why, "'x' must be strictly increasing");
    return sameAsInput(s, l, why);
}
bool integratorLayout(const BlockShape &s, Layout &l, std::string &why) {
    sameAsInput(s, l, why);
    l.states = l.width;
    return true;
}
bool transferLayout(const BlockShape &s, Layout &l, std::string &why) {
    if (s.inputWidths[0] != 1) return refuse(why, "input must be 1 wide");
    // transferStep divides by den[0].
    if (s.params[1][0] == 0.0) return refuse(why, "'den' must not begin with 0");
    l.width = 1;
    // The longer list sets the order: 1 value in 'num' and 3 in 'den' give max(1, 3) - 1 = 2
    // states. One value in each gives no states, a plain gain.
    l.states = std::uint32_t(std::max(s.params[0].dims.size(), s.params[1].dims.size()) - 1);
    return true;
}
bool stateSpaceLayout(const BlockShape &s, Layout &l, std::string &why) {
    const Dims a = s.params[0].dims, b = s.params[1].dims, c = s.params[2].dims, d = s.params[3].dims;
    // The rows of A fix the number of states and the input width fixes the columns of B and D.
    // With A 2x2 and an input 1 wide, B must be 2x1, C p x 2 and D p x 1, where p becomes the
    // output width.
    const std::int32_t n = a.rows, m = std::int32_t(s.inputWidths[0]);
    const auto must = [&](const char *name, Dims got, std::int32_t rows, std::int32_t cols) {
        if (got == Dims{rows, cols}) return true;
        return refuse(why, quoted(name) + " must be " + dimsText(std::size_t(rows), std::size_t(cols)));
    };
    if (a.cols != n) return refuse(why, "'A' must be square");
    if (!must("B", b, n, m)) return false;
    // c.rows is compared with itself, so just the columns of C are tested here; its rows are free
    // and D must then agree with them.
    if (!must("C", c, c.rows, n)) return false;
    if (!must("D", d, c.rows, m)) return false;
    const std::size_t x0 = s.params[4].dims.size();
    if (!(s.params[4].dims.rows == 1 && (x0 == 1 || x0 == std::size_t(n))))
        return refuse(why, "'initial' must be 1x1 or " + dimsText(1, std::size_t(n)));
    l.width = std::uint32_t(c.rows);
    l.states = std::uint32_t(n);
    // Scratch room for the next state, which stateSpaceStep can't build in place.
    l.works = std::uint32_t(n);
    return true;
}
bool cpuLoadLayout(const BlockShape &s, Layout &l, std::string &why) {
    if (!(s.params[0][0] >= 0.0 && s.params[0][0] <= 1.0)) return refuse(why, "'load' must be in 0..1 s");
    l.width = s.inputWidths.empty() ? 1 : s.inputWidths[0];
    return true;
}

// ---- initial states --------------------------------------------------------

void noiseInit(Block &b, const Frame &) { b.random = b.seed * 0x9E3779B97F4A7C15ull | 1u; }
// `p` is the position of the parameter with the initial values; a 1x1 parameter is spread over the
// states by each().
void initialStates(Block &b, const Frame &f, std::uint32_t p) {
    for (std::uint32_t i = 0; i < b.states; ++i) states(b, f)[i] = each(b, f, p, i);
}
// 1 here and 4 below are the places of 'initial' in kIntegrator and kStateSpace, and must move
// with them.
void integratorInit(Block &b, const Frame &f) { initialStates(b, f, 1); }
void stateSpaceInit(Block &b, const Frame &f) { initialStates(b, f, 4); }
void zeroInit(Block &b, const Frame &f) { std::fill_n(states(b, f), b.states, 0.0); }

// ---- steps -----------------------------------------------------------------

void constantStep(Block &b, const Frame &f) { std::copy_n(par(b, f, 0), b.width, out(b, f)); }
// The slack in reached() matters here: at a sample time of 0.001 it is 1e-12, so a time of
// 0.9999999999999 already switches a step set to 1.
void stepStep(Block &b, const Frame &f) {
    *out(b, f) = reached(f, par(b, f, 0)[0]) ? par(b, f, 2)[0] : par(b, f, 1)[0];
}
void sineStep(Block &b, const Frame &f) {
    // The factor 2 pi below makes 'frequency' cycles per unit of time, while 'phase' is added in
    // radians.
    const double a = par(b, f, 0)[0], hz = par(b, f, 1)[0], phase = par(b, f, 2)[0], bias = par(b, f, 3)[0];
    *out(b, f) = bias + a * std::sin(2.0 * std::numbers::pi * hz * f.time + phase);
}
void squareStep(Block &b, const Frame &f) {
    // The place in the cycle is worked out from the time alone, so no state is kept. With
    // frequency 2 at time 0.8, cycles is 1.6 and phase 0.6; a duty of 0.5 is then past, and the
    // output is bias - a.
    const double a = par(b, f, 0)[0], cycles = par(b, f, 1)[0] * f.time;
    const double phase = cycles - std::floor(cycles);
    *out(b, f) = par(b, f, 3)[0] + (phase < par(b, f, 2)[0] ? a : -a);
}
// max() holds the output at 'initial' until 'start'. Slope 2, start 1 and initial 5 give 5 at time
// 0.5 and 9 at time 3.
void rampStep(Block &b, const Frame &f) {
    *out(b, f) = par(b, f, 2)[0] + par(b, f, 0)[0] * std::max(0.0, f.time - par(b, f, 1)[0]);
}
// Advances `s` in place. It must not be 0, because shifts and exclusive-ors would keep it 0 for
// good; noiseInit sets the lowest bit to rule that out.
double uniform(std::uint64_t &s) {  // xorshift64*, in (0, 1]
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    // The upper 53 bits give a whole number from 0 to 2^53 - 1, which a double holds exactly.
    // Adding 2^-53 after scaling moves the range off 0, so the logarithm in noiseStep stays
    // finite.
    return double((s * 0x2545F4914F6CDD1Dull) >> 11) * 0x1p-53 + 0x1p-53;
}
// Box-Muller: one draw gives the radius, a second the angle, so each step advances b.random twice.
// Drawing the radius in a statement of its own fixes the order of the draws; inside one expression
// C++ would leave it open, and the same seed could give another sequence.
void noiseStep(Block &b, const Frame &f) {
    const double r = std::sqrt(-2.0 * std::log(uniform(b.random)));
    *out(b, f) = par(b, f, 0)[0] + par(b, f, 1)[0] * r * std::cos(2.0 * std::numbers::pi * uniform(b.random));
}
void gainStep(Block &b, const Frame &f) {
    const double *u = in(b, f, 0);
    double *y = out(b, f);
    for (std::uint32_t i = 0; i < b.width; ++i) y[i] = each(b, f, 0, i) * u[i];
}
// 'signs' holds one factor per input, and any number works as a weight: signs 1 and -0.5 with
// inputs 5 and 4 give 3. equalInputs has made sure that element i exists in each input.
void sumStep(Block &b, const Frame &f) {
    double *y = out(b, f);
    const double *signs = par(b, f, 0);
    for (std::uint32_t i = 0; i < b.width; ++i) {
        double v = 0.0;
        for (std::uint32_t j = 0; j < b.inputCount; ++j) v += signs[j] * in(b, f, j)[i];
        y[i] = v;
    }
}
void productStep(Block &b, const Frame &f) {
    double *y = out(b, f);
    for (std::uint32_t i = 0; i < b.width; ++i) {
        // Starting from 1 lets a single input pass unchanged.
        double v = 1.0;
        for (std::uint32_t j = 0; j < b.inputCount; ++j) v *= in(b, f, j)[i];
        y[i] = v;
    }
}
void saturationStep(Block &b, const Frame &f) {
    const double lo = par(b, f, 0)[0], hi = par(b, f, 1)[0];
    const double *u = in(b, f, 0);
    double *y = out(b, f);
    // With the arguments in this order a NaN input comes out as NaN instead of turning into a
    // limit.
    for (std::uint32_t i = 0; i < b.width; ++i) y[i] = std::min(std::max(u[i], lo), hi);
}
void switchStep(Block &b, const Frame &f) {
    const double *a = in(b, f, 0), *c = in(b, f, 1), *other = in(b, f, 2);
    const bool wide = inWidth(b, f, 1) > 1;
    const double threshold = par(b, f, 0)[0];
    double *y = out(b, f);
    // A control value equal to the threshold selects input 1; a NaN control fails the comparison
    // and selects input 3.
    for (std::uint32_t i = 0; i < b.width; ++i) y[i] = c[wide ? i : 0] >= threshold ? a[i] : other[i];
}
void lookupStep(Block &b, const Frame &f) {
    const double *x = par(b, f, 0), *table = par(b, f, 1);
    const std::size_t n = parSize(b, f, 0);
    const double *u = in(b, f, 0);
    double *y = out(b, f);
    for (std::uint32_t i = 0; i < b.width; ++i) {
        const double v = u[i];
        // Beyond either end the end value is held; nothing is extrapolated.
        if (n == 1 || v <= x[0]) {
            y[i] = table[0];
        } else if (v >= x[n - 1]) {
            y[i] = table[n - 1];
        } else {
            // For v strictly between x[0] and x[n - 1], k is 1 to n - 1, so both neighbours exist.
            // With x 0, 10, 20, y 0, 5, 25 and v 12, k is 2, t is 0.2 and the result 5 + 0.2 * 20
            // = 9.
            const std::size_t k = std::size_t(std::upper_bound(x, x + n, v) - x);  // x[k-1] <= v < x[k]
            const double t = (v - x[k - 1]) / (x[k] - x[k - 1]);
            y[i] = table[k - 1] + t * (table[k] - table[k - 1]);
        }
    }
}
// Forward Euler: the output is the state, so an integrator breaks a loop.
void integratorStep(Block &b, const Frame &f) {
    const double k = par(b, f, 0)[0] * f.sampleTime;
    const double *u = in(b, f, 0);
    double *x = states(b, f), *y = out(b, f);
    for (std::uint32_t i = 0; i < b.width; ++i) {
        // The output has to be taken before the state moves on, or it would depend on this step's
        // input. With K 2, sample time 0.1, state 1 and input 3, the output is 1 and the state
        // becomes 1.6.
        y[i] = x[i];
        x[i] += k * u[i];
    }
}
// Coefficients in powers of z^-1, the shorter list padded with zeros; direct
// form II transposed.
void transferStep(Block &b, const Frame &f) {
    const double *num = par(b, f, 0), *den = par(b, f, 1);
    const std::size_t nn = parSize(b, f, 0), nd = parSize(b, f, 1);
    const auto bn = [&](std::size_t i) { return i < nn ? num[i] : 0.0; };
    const auto an = [&](std::size_t i) { return i < nd ? den[i] : 0.0; };
    const double a0 = den[0], u = in(b, f, 0)[0];
    double *z = states(b, f);
    const std::uint32_t n = b.states;
    // Only the output is divided by a0; the states stay unscaled. With num 1, den 2, -1 and a
    // constant input of 1, the first output is 0.5, which leaves 0.5 in z[0], and the second is (1
    // + 0.5) / 2 = 0.75.
    const double y = (bn(0) * u + (n > 0 ? z[0] : 0.0)) / a0;
    // The loop must run upwards: z[i] takes the old z[i + 1], which is overwritten one turn later.
    for (std::uint32_t i = 0; i < n; ++i)
        z[i] = (i + 1 < n ? z[i + 1] : 0.0) + bn(i + 1) * u - an(i + 1) * y;
    *out(b, f) = y;
}
// x' = A x + B u, y = C x + D u; matrices column-major.
void stateSpaceStep(Block &b, const Frame &f) {
    // x' is the state at the next step, not a derivative: the sample time doesn't enter. Element
    // (r, c) lies at r + c * rows, counted from 0, so in a C with 2 rows, row 1 of column 2 is
    // C[5].
    const double *A = par(b, f, 0), *B = par(b, f, 1), *C = par(b, f, 2), *D = par(b, f, 3);
    const std::uint32_t n = b.states, m = inWidth(b, f, 0), p = b.width;
    const double *u = in(b, f, 0);
    double *x = states(b, f), *next = f.work + b.work, *y = out(b, f);
    // The outputs come first because they belong to the state before this step's update.
    for (std::uint32_t r = 0; r < p; ++r) {
        double v = 0.0;
        for (std::uint32_t c = 0; c < n; ++c) v += C[r + c * p] * x[c];
        for (std::uint32_t c = 0; c < m; ++c) v += D[r + c * p] * u[c];
        y[r] = v;
    }
    // Each row of the new state needs the whole old one, so the rows are collected in the work
    // area and copied over x at the end.
    for (std::uint32_t r = 0; r < n; ++r) {
        double v = 0.0;
        for (std::uint32_t c = 0; c < n; ++c) v += A[r + c * n] * x[c];
        for (std::uint32_t c = 0; c < m; ++c) v += B[r + c * n] * u[c];
        next[r] = v;
    }
    std::copy_n(next, n, x);
}
// Keeps the processor busy for 'load' seconds, then passes its input on.
void cpuLoadStep(Block &b, const Frame &f) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::duration<double>(par(b, f, 0)[0]);
    // Spins on purpose instead of sleeping, so the processor stays occupied. stopping() is asked
    // on each turn so that a stop need not wait out the load.
    while (clock::now() < until && !f.stopping()) {
    }
    double *y = out(b, f);
    // Without an input the layout still gives one output, which is set to 0.
    if (b.inputCount == 0)
        *y = 0.0;
    else
        std::copy_n(in(b, f, 0), b.width, y);
}

// ---- the kinds -------------------------------------------------------------

constexpr ParamDecl kConstant[] = {{"value", Shape::any, true, 0}};
// The position in such a list is the index the layout, init and step functions pass on: par(b, f,
// 2) in stepStep is 'after'. Reordering a list means changing those functions with it.
constexpr ParamDecl kStep[] = {{"time", Shape::scalar, false, 1}, {"before", Shape::scalar, false, 0},
                               {"after", Shape::scalar, false, 1}};
constexpr ParamDecl kSine[] = {{"amplitude", Shape::scalar, false, 1}, {"frequency", Shape::scalar, false, 1},
                               {"phase", Shape::scalar, false, 0}, {"bias", Shape::scalar, false, 0}};
constexpr ParamDecl kSquare[] = {{"amplitude", Shape::scalar, false, 1}, {"frequency", Shape::scalar, false, 1},
                                 {"duty", Shape::scalar, false, 0.5}, {"bias", Shape::scalar, false, 0}};
constexpr ParamDecl kRamp[] = {{"slope", Shape::scalar, false, 1}, {"start", Shape::scalar, false, 0},
                               {"initial", Shape::scalar, false, 0}};
constexpr ParamDecl kNoise[] = {{"mean", Shape::scalar, false, 0}, {"deviation", Shape::scalar, false, 1}};
constexpr ParamDecl kGain[] = {{"K", Shape::scalarOrWidth, false, 1}};
constexpr ParamDecl kSum[] = {{"signs", Shape::perInput, false, 1}};
constexpr ParamDecl kSaturation[] = {{"lower", Shape::scalar, false, -1}, {"upper", Shape::scalar, false, 1}};
constexpr ParamDecl kSwitch[] = {{"threshold", Shape::scalar, false, 0}};
constexpr ParamDecl kLookup[] = {{"x", Shape::row, true, 0}, {"y", Shape::row, true, 0}};
constexpr ParamDecl kIntegrator[] = {{"K", Shape::scalar, false, 1}, {"initial", Shape::scalarOrWidth, false, 0}};
constexpr ParamDecl kTransfer[] = {{"num", Shape::row, true, 0}, {"den", Shape::row, true, 0}};
constexpr ParamDecl kStateSpace[] = {{"A", Shape::any, true, 0}, {"B", Shape::any, true, 0},
                                     {"C", Shape::any, true, 0}, {"D", Shape::any, true, 0},
                                     {"initial", Shape::row, false, 0}};
// Named because busySeconds must recognise the same kind that the table lists.
constexpr std::string_view kBusyKind = "cpuLoad";
constexpr ParamDecl kCpuLoad[] = {{"load", Shape::scalar, false, 0}};
// An empty span stands in for a list, as C++ has no arrays of length zero.
constexpr std::span<const ParamDecl> kNone{};

// A nullptr in the init column marks a kind with nothing to set before its first step, so callers
// must test it.
const BlockKind kKinds[] = {
    {"constant", kConstant, 0, 0, constantLayout, nullptr, constantStep},
    {"step", kStep, 0, 0, scalarSource, nullptr, stepStep},
    {"sine", kSine, 0, 0, scalarSource, nullptr, sineStep},
    {"square", kSquare, 0, 0, squareLayout, nullptr, squareStep},
    {"ramp", kRamp, 0, 0, scalarSource, nullptr, rampStep},
    {"noise", kNoise, 0, 0, noiseLayout, noiseInit, noiseStep},
    {"gain", kGain, 1, 1, sameAsInput, nullptr, gainStep},
    {"sum", kSum, 1, 64, equalInputs, nullptr, sumStep},
    {"product", kNone, 1, 64, equalInputs, nullptr, productStep},
    {"saturation", kSaturation, 1, 1, saturationLayout, nullptr, saturationStep},
    {"switch", kSwitch, 3, 3, switchLayout, nullptr, switchStep},
    {"lookup", kLookup, 1, 1, lookupLayout, nullptr, lookupStep},
    {"integrator", kIntegrator, 1, 1, integratorLayout, integratorInit, integratorStep},
    {"transferFcn", kTransfer, 1, 1, transferLayout, zeroInit, transferStep},
    {"stateSpace", kStateSpace, 1, 1, stateSpaceLayout, stateSpaceInit, stateSpaceStep},
    {kBusyKind, kCpuLoad, 0, 1, cpuLoadLayout, nullptr, cpuLoadStep},
};

// `want` gets the wording for the message in checkBlock and stays untouched for Shape::any, which
// can't fail.
bool shapeFits(Shape shape, Dims d, const BlockShape &s, std::string &want) {
    const std::size_t w = s.inputWidths.empty() ? 1 : s.inputWidths[0];
    switch (shape) {
    case Shape::any: return true;
    case Shape::scalar: want = "1x1"; return d == Dims{1, 1};
    case Shape::row: want = "a row"; return d.rows == 1;
    case Shape::scalarOrWidth:
        want = w == 1 ? "1x1" : "1x1 or " + dimsText(1, w);
        // With an input 3 wide, 1x1 and 1x3 fit while 3x1 does not.
        return d.rows == 1 && (d.cols == 1 || std::size_t(d.cols) == w);
    case Shape::perInput:
        want = dimsText(1, s.inputWidths.size());
        return d.rows == 1 && std::size_t(d.cols) == s.inputWidths.size();
    }
    return false;
}

}  // namespace

// The kind is tested first, so the slot is looked up just for a kind whose first parameter is
// 'load'.
double busySeconds(const Block &block, const ParamSlot *slots, const double *params) {
    return block.kind->type == kBusyKind ? params[slots[block.firstParam].at] : 0.0;
}

// Matches the name exactly, case included. The pointer leads into the constant table, so it stays
// valid and is not the caller's to free; an unknown type gives nullptr.
const BlockKind *findBlockKind(std::string_view type) {
    for (const BlockKind &k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

// The number of inputs is not tested here, and `shape` must hold a parameter for each one the kind
// declares.
bool checkBlock(const BlockKind &kind, const BlockShape &shape, Layout &layout, std::string &why) {
    // Shapes go first because the layout functions read elements such as params[0][0] and rely on
    // the declared form.
    for (std::size_t i = 0; i < kind.params.size(); ++i) {
        std::string want;
        if (!shapeFits(kind.params[i].shape, shape.params[i].dims, shape, want))
            return refuse(why, "parameter " + quoted(kind.params[i].name) + " must be " + want);
    }
    // Layout functions set just the fields they use, scalarSource the width alone, so leftovers in
    // `layout` from an earlier block must be cleared.
    layout = Layout{};
    return kind.layout(shape, layout, why);
}

}  // namespace zeltarget
