/*
 * Turns the bytes of a JSON model file into an Application, or refuses them with a short detail.
 * parseModel makes two passes: a Precheck that builds nothing, then a full parse whose result goes
 * to Builder. Builder reads the settings, drafts the blocks, resolves input names to draft
 * numbers, works out widths and last writes the flat arrays; each stage relies on what the earlier
 * ones left in drafts_, so their order is fixed. The Application methods look up names and test
 * new parameter values against the blocks already laid out.
 */
#include "zeltarget/core/model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>

#include "proto/wire.h"
#include "zeltarget/core/limits.h"

namespace zeltarget {
namespace {

using nlohmann::json;

// A pass over the file before it is built into values: it bounds the nesting
// and finds where a syntax error is, so that the refusal stays short.
class Precheck : public nlohmann::json_sax<json> {
public:
    std::size_t depth = 0;
    // Tells a refusal for depth from a syntax error, since sax_parse gives false for both.
    bool tooDeep = false;
    // Byte position given by the parser; parseModel turns it into a line number.
    std::size_t errorAt = 0;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t &) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &) override {
        errorAt = position;
        return false;
    }

private:
    // Counts before it compares, so exactly kJsonDepth nested containers pass. With a bound of 3,
    // [[[1]]] passes and [[[[1]]]] stops at its fourth bracket. The false ends the parse at once.
    bool enter() {
        tooDeep = ++depth > limits::kJsonDepth;
        return !tooDeep;
    }
    bool leave() {
        --depth;
        return true;
    }
};

// Loads that add up to the bound (ten of 0.1 s) pass despite their rounding.
bool tooBusy(double seconds) { return seconds > limits::kBusyPerStep * (1.0 + 1e-9); }

std::string busyRefusal() {
    char bound[32];
    // %g prints a bound such as 0.5 as it is, where std::to_string would give 0.500000.
    std::snprintf(bound, sizeof bound, "%g", limits::kBusyPerStep);
    return std::string("cpuLoad blocks busy for more than ") + bound + " s a step in all";
}

std::string quote(std::string_view s) {
    std::string quoted(1, '\'');
    quoted.append(s).push_back('\'');
    return quoted;
}

// One segment of a block path: a letter or '_', then letters, digits, '_',
// '-' or '.'. A segment never begins with a digit, so "gain/2" names element 2
// of block "gain" and never a block.
bool validSegment(std::string_view s) {
    // The cast matters because isalpha is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}
// Tests the path piece by piece between slashes. An empty piece fails validSegment, so "/a",
// "a//b" and "a/" are refused. For the last piece slash is npos, and substr cuts the huge count
// down to what is left.
bool validBlockName(std::string_view name) {
    if (name.empty() || name.size() > limits::kBlockName) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        if (!validSegment(name.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// A parameter value: a number (1x1), a list of numbers (a row) or a list of
// rows of equal length; stored column-major.
bool readMatrix(const json &v, Dims &dims, std::vector<double> &values) {
    const auto finite = [](const json &x) { return x.is_number() && std::isfinite(x.get<double>()); };
    // A refusal further down can leave values partly filled and dims unset, so both count only
    // when the result is true.
    values.clear();
    if (finite(v)) {
        dims = {1, 1};
        values.push_back(v.get<double>());
        return true;
    }
    // Refusing an empty list also makes v[0] below valid.
    if (!v.is_array() || v.empty() || v.size() > limits::kParamSize) return false;
    // The first item decides the form; a list inside a row, or a number among rows, then fails the
    // checks of that form.
    if (!v[0].is_array()) {
        for (const json &x : v) {
            if (!finite(x)) return false;
            values.push_back(x.get<double>());
        }
        dims = {1, std::int32_t(v.size())};
        return true;
    }
    const std::size_t rows = v.size(), cols = v[0].size();
    if (cols == 0 || rows * cols > limits::kParamSize) return false;
    values.resize(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        if (!v[r].is_array() || v[r].size() != cols) return false;
        for (std::size_t c = 0; c < cols; ++c) {
            if (!finite(v[r][c])) return false;
            // The file gives rows, the store runs column by column. [[1,2,3],[4,5,6]] has 2 rows
            // and 3 columns, so the 6 at r 1, c 2 goes to 1 + 2 * 2 = 5, and the whole reads 1 4 2
            // 5 3 6.
            values[r + c * rows] = v[r][c].get<double>();
        }
    }
    dims = {std::int32_t(rows), std::int32_t(cols)};
    return true;
}

// What a block's "input" names: a whole block or one element of it.
struct Source {
    // Index in Builder::drafts_, not in Application::blocks; the two differ once an output block
    // stands ahead.
    std::uint32_t block = 0;
    std::uint32_t element = 0;  // 0: the whole output, else 1-based
};

// A block as gathered from the file, before it has a place in the Application. dims and values run
// parallel to kind->params, with an entry for each declared parameter, given or defaulted. layout
// stays empty until settle() accepts the block.
struct Draft {
    std::string name;
    const BlockKind *kind = nullptr;  // nullptr: an output block
    std::vector<Source> sources;
    std::vector<Dims> dims;
    std::vector<std::vector<double>> values;
    // Stands in for the width until the block is settled; settle() refuses the block if the two
    // differ.
    std::optional<std::uint32_t> declaredWidth;
    std::uint64_t seed = 1;
    std::optional<Layout> layout;
};

// Fills the Application it is given as it goes, so a false from build() can leave it half written.
// Both references must outlive the Builder.
class Builder {
public:
    Builder(Application &app, std::string &why) : app_(app), why_(why) {}

    bool build(const json &root) {
        if (!root.is_object()) return fail("the model must be a JSON object");
        for (const auto &[key, v] : root.items())
            if (key != "sampleTime" && key != "stopTime" && key != "log" && key != "blocks" && key != "description")
                return fail("unknown field " + quote(key));
        if (!settings(root)) return false;
        const auto blocks = root.find("blocks");
        if (blocks == root.end() || !blocks->is_array() || blocks->empty())
            return fail("'blocks' must be a non-empty list");
        if (blocks->size() > limits::kBlocks)
            return fail("more than " + std::to_string(limits::kBlocks) + " blocks");
        // All names are entered before any input is resolved, so a block may read one that comes
        // later in the file.
        for (const json &b : *blocks)
            if (!draft(b)) return false;
        // draft() appends exactly one draft per list item, so drafts_[i] and blocks->at(i) are the
        // same block.
        for (std::size_t i = 0; i < drafts_.size(); ++i)
            if (!resolveInputs(i, blocks->at(i))) return false;
        if (!widths() || !lay()) return false;
        // Has to follow lay(), because the sum reads the blocks, slots and values written there.
        if (tooBusy(app_.busySeconds(app_.paramValues))) return fail(busyRefusal());
        return true;
    }

private:
    bool fail(std::string text) {
        why_ = std::move(text);
        return false;
    }
    bool blockFail(const std::string &block, const std::string &text) {
        return fail("block " + quote(block) + ": " + text);
    }

    bool settings(const json &root) {
        const auto ts = root.find("sampleTime");
        if (ts == root.end() || !ts->is_number() || !(ts->get<double>() >= limits::kMinSampleTime) ||
            !(ts->get<double>() <= limits::kMaxSampleTime))
            return fail("'sampleTime' must be 1e-05 to 3600 s");
        app_.sampleTime = ts->get<double>();
        app_.stopTime = -1.0;
        if (const auto st = root.find("stopTime"); st != root.end()) {
            // -1 is the one negative number allowed, the same value a missing field gets.
            if (!st->is_number() || !(st->get<double>() >= 0.0 || st->get<double>() == -1.0) ||
                !std::isfinite(st->get<double>()))
                return fail("'stopTime' must be -1 or at least 0");
            app_.stopTime = st->get<double>();
        }
        app_.logCapacity = std::uint32_t(limits::kDefaultLogCapacity);
        app_.logMode = 0;
        app_.logIncrement = 0.0;
        if (const auto log = root.find("log"); log != root.end()) {
            if (!log->is_object()) return fail("'log' must be an object");
            for (const auto &[key, v] : log->items()) {
                if (key == "capacity") {
                    // An unsigned number above the int64 range turns negative in get(), so the
                    // lower bound refuses it too.
                    if (!v.is_number_integer() || v.get<std::int64_t>() < 1 ||
                        v.get<std::int64_t>() > std::int64_t(limits::kLogCapacity))
                        return fail("'log.capacity' must be 1 to " + std::to_string(limits::kLogCapacity));
                    app_.logCapacity = v.get<std::uint32_t>();
                } else if (key == "mode") {
                    if (!v.is_number_integer() || (v.get<std::int64_t>() != 0 && v.get<std::int64_t>() != 1))
                        return fail("'log.mode' must be 0 or 1");
                    app_.logMode = v.get<std::int32_t>();
                } else if (key == "increment") {
                    if (!v.is_number() || !(v.get<double>() >= 0.0) || !std::isfinite(v.get<double>()))
                        return fail("'log.increment' must not be negative");
                    app_.logIncrement = v.get<double>();
                } else {
                    // Refusing unknown keys keeps a misspelt setting from quietly leaving its
                    // default in force.
                    return fail("unknown field " + quote("log." + key));
                }
            }
        }
        return true;
    }

    bool draft(const json &b) {
        if (!b.is_object()) return fail("every block must be an object");
        const auto name = b.find("name");
        // There may be no usable name to quote, so the refusal gives the block's place counted
        // from 1: with two drafts stored, the bad one is block 3.
        if (name == b.end() || !name->is_string() || !validBlockName(name->get<std::string>()))
            return fail("block " + std::to_string(drafts_.size() + 1) + ": bad or missing 'name'");
        Draft d;
        d.name = name->get<std::string>();
        if (index_.count(d.name)) return blockFail(d.name, "defined twice");
        const auto type = b.find("type");
        if (type == b.end() || !type->is_string()) return blockFail(d.name, "missing 'type'");
        const std::string typeName = type->get<std::string>();
        d.kind = findBlockKind(typeName);
        // A null kind passes for the type name "output" alone; the rest of Builder takes a null
        // kind to mean an output block.
        if (!d.kind && typeName != "output") return blockFail(d.name, "unknown type " + quote(typeName));
        for (const auto &[key, v] : b.items()) {
            if (key == "name" || key == "type" || key == "params" || key == "input" || key == "inputs") continue;
            // A width out of range, or a seed on a block that is not noise, falls through to the
            // last branch and is refused like an unknown field.
            if (key == "width" && v.is_number_integer() && v.get<std::int64_t>() >= 1 &&
                v.get<std::int64_t>() <= std::int64_t(limits::kSignals)) {
                d.declaredWidth = v.get<std::uint32_t>();
            } else if (key == "seed" && d.kind && d.kind->type == "noise" && v.is_number_unsigned()) {
                d.seed = v.get<std::uint64_t>();
            } else {
                return blockFail(d.name, "bad field " + quote(key));
            }
        }
        if (!params(b, d)) return false;
        // The size is taken before the push, so it is the place this draft is about to get. The
        // name must be copied here, ahead of the move.
        index_.emplace(d.name, std::uint32_t(drafts_.size()));
        drafts_.push_back(std::move(d));
        return true;
    }

    // Refuses unknown names first, then walks the declarations rather than the file, so dims and
    // values come out in declaration order whatever the order of the keys. An output block
    // declares nothing, so any parameter on it is refused.
    bool params(const json &b, Draft &d) {
        // Gives the reference below something lasting to bind to when the block has no "params".
        static const json kNoParams = json::object();
        const auto found = b.find("params");
        const json &given = found == b.end() ? kNoParams : *found;
        if (!given.is_object()) return blockFail(d.name, "'params' must be an object");
        const std::span<const ParamDecl> decls = d.kind ? d.kind->params : std::span<const ParamDecl>{};
        for (const auto &item : given.items()) {
            const std::string &key = item.key();
            if (std::none_of(decls.begin(), decls.end(), [&](const ParamDecl &p) { return key == p.name; }))
                return blockFail(d.name, "no parameter " + quote(key));
        }
        for (const ParamDecl &p : decls) {
            Dims dims;
            std::vector<double> values;
            if (const auto v = given.find(p.name); v != given.end()) {
                if (!readMatrix(*v, dims, values))
                    return blockFail(d.name, "parameter " + quote(p.name) + " is not a number matrix");
            } else if (p.required) {
                return blockFail(d.name, "parameter " + quote(p.name) + " missing");
            } else {
                dims = {1, 1};  // a per-input default is widened once the inputs are known
                values.assign(1, p.fallback);
            }
            // The running total spans all blocks, so many middling matrices are stopped here as
            // well as one large one.
            totalValues_ += values.size();
            if (totalValues_ > limits::kParamElements)
                return fail("more than " + std::to_string(limits::kParamElements) + " parameter values");
            d.dims.push_back(dims);
            d.values.push_back(std::move(values));
        }
        return true;
    }

    // Collects the names from either form, checks how many there are and turns each into a Source.
    // drafts_ no longer grows by now, so the reference d stays valid.
    bool resolveInputs(std::size_t i, const json &b) {
        Draft &d = drafts_[i];
        std::vector<std::string> names;
        const auto one = b.find("input"), many = b.find("inputs");
        if (one != b.end() && many != b.end()) return blockFail(d.name, "give 'input' or 'inputs', not both");
        if (one != b.end()) {
            if (!one->is_string()) return blockFail(d.name, "'input' must be a name");
            names.push_back(one->get<std::string>());
        } else if (many != b.end()) {
            if (!many->is_array() || many->size() > limits::kInputs)
                return blockFail(d.name, "'inputs' must be a list of names");
            for (const json &n : *many) {
                if (!n.is_string()) return blockFail(d.name, "'inputs' must be a list of names");
                names.push_back(n.get<std::string>());
            }
        }
        const std::uint32_t lo = d.kind ? d.kind->minInputs : 1, hi = d.kind ? d.kind->maxInputs : 1;
        if (names.size() < lo || names.size() > hi) {
            const std::string want = lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
            return blockFail(d.name, "needs " + want + " input" + (hi == 1 ? "" : "s"));
        }
        for (const std::string &n : names) {
            Source s;
            // A whole block name is tried first; failing that, the last slash splits off an
            // element. "ctrl/gain/2" can be no block's name, so it gives the owner "ctrl/gain" and
            // element 2.
            if (const auto whole = index_.find(n); whole != index_.end()) {
                s.block = whole->second;
            } else {
                const std::size_t slash = n.rfind('/');
                const auto owner = slash == std::string::npos ? index_.end() : index_.find(n.substr(0, slash));
                const std::string digits = slash == std::string::npos ? "" : n.substr(slash + 1);
                // Refusing a leading 0 keeps element 0 free to mean the whole output and leaves
                // one spelling per element, so "gain/02" fails. At most six digits keep stoul in
                // range.
                if (owner == index_.end() || digits.empty() || digits.size() > 6 || digits[0] == '0' ||
                    !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    return blockFail(d.name, "no block or signal " + quote(n));
                s.block = owner->second;
                s.element = std::uint32_t(std::stoul(digits));
            }
            // Refuses only a block that names itself; longer loops are left to widths().
            if (s.block == i) return blockFail(d.name, "reads its own output");
            // Output blocks get no signals in lay(), so there would be nothing to read.
            if (!drafts_[s.block].kind) return blockFail(d.name, "input " + quote(n) + " is an output block");
            d.sources.push_back(s);
        }
        // The per-input default (the signs of a sum) is one value per input.
        if (d.kind)
            for (std::size_t p = 0; p < d.kind->params.size(); ++p)
                if (d.kind->params[p].shape == Shape::perInput && d.dims[p] == Dims{1, 1} &&
                    b.value("params", json::object()).count(d.kind->params[p].name) == 0) {
                    // A single value written in the file stays 1x1, which is why the file is asked
                    // and not just the shape. With three inputs and nothing given, the fallback
                    // becomes a 1x3 row.
                    d.dims[p] = {1, std::int32_t(names.size())};
                    d.values[p].assign(names.size(), d.kind->params[p].fallback);
                }
        return true;
    }

    // A declared width counts as known from the start, which is what opens a loop of blocks.
    std::optional<std::uint32_t> knownWidth(const Draft &d) const {
        if (d.layout) return d.layout->width;
        return d.declaredWidth;
    }

    // A block's width follows from its inputs; a loop of blocks needs a
    // declared "width" somewhere on it. A block is settled once all its
    // inputs' widths are known: each block waits on a count of unknown
    // inputs, and settling one counts down the blocks it feeds, so every
    // block and every input is visited once whatever the blocks' order.
    bool widths() {
        std::vector<std::vector<std::uint32_t>> feeds(drafts_.size());
        std::vector<std::size_t> unknown(drafts_.size(), 0);
        std::deque<std::uint32_t> ready;
        for (std::uint32_t i = 0; i < drafts_.size(); ++i) {
            for (const Source &s : drafts_[i].sources)
                if (!knownWidth(drafts_[s.block])) {
                    // A block that reads the same source twice is listed and counted twice, so the
                    // countdown still ends at 0.
                    feeds[s.block].push_back(i);
                    ++unknown[i];
                }
            if (unknown[i] == 0) ready.push_back(i);
        }
        // Say a reads b, b reads a, and b declares width 2. Only b waits at first; a is settled
        // from the declared 2 and counts b down to 0, then b is settled and its real width is
        // compared with 2.
        for (; !ready.empty(); ready.pop_front()) {
            Draft &d = drafts_[ready.front()];
            // Output blocks become ready too, but have no layout of their own.
            if (d.layout || !d.kind) continue;
            const bool wasKnown = knownWidth(d).has_value();
            if (!settle(d)) return false;
            // Nobody counted a declared width as unknown, so the feeds list of such a block is
            // empty.
            if (wasKnown) continue;
            for (const std::uint32_t fed : feeds[ready.front()])
                if (--unknown[fed] == 0) ready.push_back(fed);
        }
        // What is left sits on a loop without a declared width or downstream of one, so the block
        // named need not be on the loop itself.
        for (const Draft &d : drafts_)
            if (d.kind && !d.layout) return blockFail(d.name, "width unknown (a loop needs 'width')");
        return true;
    }

    // The layout of a block whose inputs' widths are all known.
    bool settle(Draft &d) {
        std::vector<std::uint32_t> inputWidths;
        for (const Source &s : d.sources) {
            // The width may be a declared one not yet confirmed. If it proves wrong, the build
            // fails when that source is settled.
            const std::uint32_t w = *knownWidth(drafts_[s.block]);
            if (s.element > w)
                return blockFail(d.name, "no element " + std::to_string(s.element) + " in " +
                                             quote(drafts_[s.block].name));
            inputWidths.push_back(s.element ? 1 : w);
        }
        std::vector<ParamView> views;
        // The views point into d.values, which must not change while checkBlock reads them.
        for (std::size_t p = 0; p < d.values.size(); ++p) views.push_back({d.dims[p], d.values[p].data()});
        Layout layout;
        std::string why;
        if (!checkBlock(*d.kind, {views, inputWidths}, layout, why)) return blockFail(d.name, why);
        if (d.declaredWidth && *d.declaredWidth != layout.width)
            return blockFail(d.name, "width is " + std::to_string(layout.width) + ", not " +
                                         std::to_string(*d.declaredWidth));
        d.layout = layout;
        return true;
    }

    // Usable only after the first pass of lay() has set blockAt_ and each block's out. For a
    // source with out 10 and width 4, the whole output is {10, 4} and element 3 is {12, 1}.
    Input inputOf(const Source &s) const {
        const Block &from = app_.blocks[blockAt_[s.block]];
        return s.element ? Input{from.out + s.element - 1, 1} : Input{from.out, from.width};
    }

    bool lay() {
        // Summed ahead of the passes below, so too many signals or states are refused before
        // anything is stored for them.
        std::size_t signals = 0, states = 0, outputs = 0;
        for (const Draft &d : drafts_) {
            if (!d.kind) continue;
            signals += d.layout->width;
            states += d.layout->states;
        }
        if (signals > limits::kSignals) return fail("more than " + std::to_string(limits::kSignals) + " signals");
        if (states > limits::kStates) return fail("more than " + std::to_string(limits::kStates) + " states");
        // Computing blocks first, in file order, so every input's place is known.
        std::uint32_t out = 0, state = 0, work = 0;
        // Output blocks keep the 0, which is not read, since no input may name an output block.
        blockAt_.assign(drafts_.size(), 0);
        for (std::size_t i = 0; i < drafts_.size(); ++i) {
            const Draft &d = drafts_[i];
            if (!d.kind) continue;
            Block b;
            b.kind = d.kind;
            // Each block takes the next free run of signals, states and works. Widths of 1, 3 and
            // 2 give out 0, 1 and 4.
            b.out = out;
            b.width = d.layout->width;
            b.state = state;
            b.states = d.layout->states;
            b.work = work;
            b.works = d.layout->works;
            b.seed = d.seed;
            out += b.width;
            state += b.states;
            work += b.works;
            blockAt_[i] = std::uint32_t(app_.blocks.size());
            app_.blocks.push_back(b);
            app_.blockNames.push_back(d.name);
            // Adds exactly width names, so signals[out + e] names element e + 1 of this block.
            for (std::uint32_t e = 0; e < b.width; ++e)
                app_.signals.push_back(b.width == 1 ? d.name : d.name + "/" + std::to_string(e + 1));
        }
        // A second pass, because an input may point to a block further down the file, whose out is
        // set only when the first pass is done.
        for (std::size_t i = 0; i < drafts_.size(); ++i) {
            const Draft &d = drafts_[i];
            if (!d.kind) {
                const Input from = inputOf(d.sources[0]);
                outputs += from.width;
                if (outputs > limits::kOutputs)
                    return fail("more than " + std::to_string(limits::kOutputs) + " outputs");
                for (std::uint32_t e = 0; e < from.width; ++e) {
                    app_.outputs.push_back(from.at + e);
                    app_.outputNames.push_back(from.width == 1 ? d.name : d.name + "/" + std::to_string(e + 1));
                }
                continue;
            }
            Block &b = app_.blocks[blockAt_[i]];
            b.firstInput = std::uint32_t(app_.inputs.size());
            b.inputCount = std::uint32_t(d.sources.size());
            for (const Source &s : d.sources) app_.inputs.push_back(inputOf(s));
            b.firstParam = std::uint32_t(app_.params.size());
            b.paramCount = std::uint32_t(d.values.size());
            for (std::size_t p = 0; p < d.values.size(); ++p) {
                Parameter param{d.name, d.kind->params[p].name,
                                {std::uint32_t(app_.paramValues.size()), d.dims[p]}, blockAt_[i]};
                // Block names hold no newline, so no two pairs give the same key; paramIndex()
                // must join them the same way. The key is built before param is moved from.
                app_.paramByName.emplace(param.block + '\n' + param.name, std::uint32_t(app_.params.size()));
                app_.slots.push_back(param.slot);
                app_.params.push_back(std::move(param));
                // The slot took the size before this insert, so its offset points to the first
                // value added here.
                app_.paramValues.insert(app_.paramValues.end(), d.values[p].begin(), d.values[p].end());
            }
        }
        for (std::uint32_t s = 0; s < app_.signals.size(); ++s) app_.signalByName.emplace(app_.signals[s], s);
        app_.states = state;
        app_.works = work;
        // The bound is on the whole log, not on the capacity: 3 states and 2 outputs make a row of
        // 7, so a capacity of 1000 counts as 7000 values.
        const std::size_t row = 2 + app_.states + app_.outputs.size();
        if (std::size_t(app_.logCapacity) * row > limits::kLogValues)
            return fail("log too large: capacity x values above " + std::to_string(limits::kLogValues));
        return true;
    }

    Application &app_;
    std::string &why_;
    std::vector<Draft> drafts_;
    // Block name to its place in drafts_; it also catches a name used twice.
    std::unordered_map<std::string, std::uint32_t> index_;
    std::vector<std::uint32_t> blockAt_;  // draft -> its place in app_.blocks
    std::size_t totalValues_ = 0;
};

}  // namespace

std::optional<std::uint32_t> Application::paramIndex(const std::string &block, const std::string &param) const {
    const auto it = paramByName.find(block + '\n' + param);
    if (it == paramByName.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> Application::signalIndex(const std::string &signal) const {
    const auto it = signalByName.find(signal);
    if (it == signalByName.end()) return std::nullopt;
    return it->second;
}

// Runs the same checkBlock as settle(), with sizes and widths taken from the laid-out block, so
// only the numbers can differ from those the model was accepted with. The Layout it fills is
// dropped.
bool Application::checkParams(std::uint32_t block, std::span<const double> values, std::string &why) const {
    const Block &b = blocks[block];
    std::vector<ParamView> views;
    for (std::uint32_t p = 0; p < b.paramCount; ++p) {
        const ParamSlot &s = slots[b.firstParam + p];
        // The offset counts from the start of the whole vector; a span with this block's values
        // alone would be read in the wrong place.
        views.push_back({s.dims, values.data() + s.at});
    }
    std::vector<std::uint32_t> widths;
    for (std::uint32_t i = 0; i < b.inputCount; ++i) widths.push_back(inputs[b.firstInput + i].width);
    Layout layout;
    if (!checkBlock(*b.kind, {views, widths}, layout, why)) {
        why = "block " + quote(blockNames[block]) + ": " + why;
        return false;
    }
    // Only a busy block can make the sum too large.
    if (zeltarget::busySeconds(b, slots.data(), values.data()) > 0.0 && tooBusy(busySeconds(values))) {
        why = "block " + quote(blockNames[block]) + ": " + busyRefusal();
        return false;
    }
    return true;
}

double Application::busySeconds(std::span<const double> values) const {
    double sum = 0.0;
    // The qualified name reaches the free function, which this member of the same name hides.
    for (const Block &b : blocks) sum += zeltarget::busySeconds(b, slots.data(), values.data());
    return sum;
}

bool parseModel(std::string_view name, std::span<const std::uint8_t> file, Application &app, std::string &why) {
    Precheck pre;
    if (!json::sax_parse(file.begin(), file.end(), &pre)) {
        if (pre.tooDeep) {
            why = "model nested deeper than " + std::to_string(limits::kJsonDepth);
            return false;
        }
        const std::size_t at = std::min(pre.errorAt, file.size());
        const auto lineStart = file.begin() + std::ptrdiff_t(at);
        const std::size_t line = 1 + std::size_t(std::count(file.begin(), lineStart, '\n'));
        why = "not JSON: error at line " + std::to_string(line);
        return false;
    }
    // With exceptions off, a failure here would give a discarded value, which build() refuses as
    // not an object.
    const json root = json::parse(file.begin(), file.end(), nullptr, false);
    // Built apart and moved over only at the end, so a refusal leaves the caller's app as it was.
    Application built;
    built.name = std::string(name);
    built.checksum = zelwire::crc32(file);
    if (!Builder(built, why).build(root)) return false;
    app = std::move(built);
    return true;
}

}  // namespace zeltarget
