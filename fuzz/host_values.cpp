/*
 * Turns fuzz bytes into host values, handles, command names and call shapes, mixing well-formed
 * choices with odd ones. The generators share no state but the read position of the FuzzInput, so
 * the order and number of reads decide what a stored input means. someValue picks a kind and, for
 * structs and cells, calls itself through structure and cell with a smaller depth. An exhausted
 * input still gives a value: kind 0 leads to someNumber, whose choice 0 is 0.0.
 */
#include "host_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "module/binding/slots.h"
#include "api/zelapi_types.h"

namespace {

struct Command {
    std::string_view name;
    unsigned flags;
};
// Built from the dispatch table itself, so a command added there is drawn here too; the code
// column is dropped.
constexpr Command kCommands[] = {
#define ZEL_COMMAND(name, code, flags) {#name, flags},
#include "module/dispatch/commands.def"
};

constexpr double kInf = std::numeric_limits<double>::infinity();
// Many entries sit on either side of an integer limit: 2147483647 fits a signed 32-bit integer and
// 2147483648 does not, while 9.3e18 is beyond the signed 64-bit range.
constexpr double kNumbers[] = {
    0.0, -0.0, 1.0, -1.0, 2.0, 3.0, 5.0, 6.0, 10.0, 19.0, 20.0, 29.0, 30.0, 31.0, 0.5, -0.5, 1.5,
    2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 4294967295.0, 4294967296.0,
    9.3e18, -9.3e18, 1e300, -1e300, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::denorm_min(), 115200.0, 9600.0, 65535.0, 1e6};

// Field names the gateway reads (scope records, log modes) and a few others.
constexpr const char *kFieldNames[] = {
    "scopeno", "scopetype", "state", "signals", "nosamples", "interleave", "triggermode",
    "noprepostsamples", "triggersignal", "triggerscope", "triggerlevel", "triggerslope",
    "mode", "increment", "x", "Scopeno", ""};

// The size must equal the host's element width for the class, because fillNumbers steps through
// the array's memory by it.
struct NumericClass {
    kxClassID id;
    std::size_t size;
};
constexpr NumericClass kClasses[] = {
    {kxDOUBLE_CLASS, 8}, {kxSINGLE_CLASS, 4}, {kxINT8_CLASS, 1},  {kxUINT8_CLASS, 1},
    {kxINT16_CLASS, 2},  {kxUINT16_CLASS, 2}, {kxINT32_CLASS, 4}, {kxUINT32_CLASS, 4},
    {kxINT64_CLASS, 8},  {kxUINT64_CLASS, 8}, {kxLOGICAL_CLASS, 1}};

// Dimensions: mostly small, now and then a long row, or more than two.
std::vector<kxSize> someDims(FuzzInput &in) {
    const std::uint8_t shape = in.byte();
    switch (shape % 8) {
        case 0: return {1, 1};
        case 1: return {1, in.below(12)};
        case 2: return {in.below(5), in.below(5)};
        // Braced lists evaluate left to right, so the first byte read is the row count and an
        // input gives the same shape on every build.
        case 3: return {0, 0};
        case 4: return {1, 20u + in.below(60)};
        case 5: return {in.below(3), in.below(3), 1u + in.below(3)};
        case 6: return {in.below(2), 1, 1, 2};
        default: return {in.below(12), 1};
    }
}

// One zero dimension makes the count 0, and the fill loops then write nothing.
kxSize countOf(const std::vector<kxSize> &dims) {
    kxSize n = 1;
    for (kxSize d : dims) n *= d;
    return n;
}

void fillNumbers(FuzzInput &in, unsigned char *data, const NumericClass &cls, kxSize count) {
    for (kxSize i = 0; i < count; ++i) {
        unsigned char *element = data + i * cls.size;
        // The flag is read for doubles only. When it is clear, the element falls through to the
        // raw bytes below and may hold any bit pattern, NaNs included.
        if (cls.id == kxDOUBLE_CLASS && in.flag()) {
            const double value = someNumber(in);
            std::memcpy(element, &value, sizeof value);
        } else if (cls.id == kxLOGICAL_CLASS) {
            *element = in.byte() & 1;
        } else {
            for (std::size_t b = 0; b < cls.size; ++b) element[b] = in.byte();
        }
    }
}

kxArray *numeric(FuzzInput &in) {
    const NumericClass &cls = kClasses[in.below(std::size(kClasses))];
    const std::vector<kxSize> dims = someDims(in);
    // A logical array stops the test before the byte is read, so it is never complex and uses no
    // input for the choice.
    const bool complex = cls.id != kxLOGICAL_CLASS && in.byte() % 6 == 0;
    kxArray *value = kxCreateNumericArray(dims.size(), dims.data(), cls.id, complex ? kxCOMPLEX : kxREAL);
    const kxSize count = countOf(dims);
    fillNumbers(in, static_cast<unsigned char *>(kxGetData(value)), cls, count);
    // The imaginary part has the same class and count as the real one, so the pointer is recast to
    // bytes and filled by element size: three uint16 elements take 6 bytes, not 24.
    if (complex) fillNumbers(in, reinterpret_cast<unsigned char *>(kxGetPi(value)), cls, count);
    return value;
}

kxArray *chars(FuzzInput &in) {
    if (in.flag()) {
        // A row holding any bytes, zeros and high bytes included.
        const std::string text = in.flag() ? someCommandName(in) : in.text(400);
        // The length is given explicitly, since building the row from a C string would end it at
        // the first zero byte.
        const kxSize dims[2] = {1, text.size()};
        kxArray *value = kxCreateCharArray(2, dims);
        if (!text.empty()) std::memcpy(kxGetData(value), text.data(), text.size());
        return value;
    }
    const std::vector<kxSize> dims = someDims(in);
    kxArray *value = kxCreateCharArray(dims.size(), dims.data());
    auto *data = static_cast<unsigned char *>(kxGetData(value));
    for (kxSize i = 0, n = countOf(dims); i < n; ++i) data[i] = in.byte();
    return value;
}

kxArray *structure(FuzzInput &in, const std::vector<double> &handles, int depth) {
    std::vector<const char *> names;
    // Up to four draws, but repeated and empty names are dropped, so the struct may have fewer
    // fields or none. The comparison is case-sensitive: "scopeno" and "Scopeno" can both be
    // present.
    for (std::size_t n = in.below(5); n > 0; --n) {
        const char *name = kFieldNames[in.below(std::size(kFieldNames))];
        bool seen = false;
        for (const char *other : names) seen = seen || std::strcmp(other, name) == 0;
        if (!seen && name[0] != '\0') names.push_back(name);
    }
    // Usually one element; otherwise 0 to 3, which covers the empty struct array and the struct
    // row.
    const kxSize columns = in.byte() % 4 == 0 ? in.below(4) : 1;
    kxArray *value = kxCreateStructMatrix(1, columns, static_cast<int>(names.size()), names.data());
    for (kxSize i = 0; i < columns; ++i)
        for (const char *name : names)
            if (in.byte() % 8 != 0) kxSetField(value, i, name, someValue(in, handles, depth - 1));
    return value;
}

kxArray *cell(FuzzInput &in, const std::vector<double> &handles, int depth) {
    // Zero rows or columns give an empty cell array. About one element in eight is left unset, as
    // with struct fields.
    const kxSize rows = in.byte() % 4 == 0 ? in.below(3) : 1;
    const kxSize columns = in.below(4);
    kxArray *value = kxCreateCellMatrix(rows, columns);
    for (kxSize i = 0; i < rows * columns; ++i)
        if (in.byte() % 8 != 0) kxSetCell(value, i, someValue(in, handles, depth - 1));
    return value;
}

}  // namespace

double someNumber(FuzzInput &in) {
    const std::uint8_t choice = in.byte();
    // The 35 table entries share 160 byte values, so the first 20 come up slightly more often.
    // Bytes 160 to 199 give a whole number from -128 to 127, and the rest take eight raw bytes.
    if (choice < 160) return kNumbers[choice % std::size(kNumbers)];
    if (choice < 200) return static_cast<double>(static_cast<std::int8_t>(in.byte()));
    return in.raw<double>();
}

double someHandle(FuzzInput &in, const std::vector<double> &handles) {
    const std::uint8_t choice = in.byte();
    // With handles at hand, half of the byte values pick one of them, perhaps already released.
    // Otherwise a handle is forged below.
    if (!handles.empty() && choice < 128) return handles[in.below(handles.size())];
    std::uint32_t words[2] = {zelgate::kSlotTableReference, 0};
    switch (choice % 5) {
        case 0: return 0.0;
        // Offsets are whole slots from the table reference, and the index may reach kSlotCount,
        // one past the last slot. The second word is zero or arbitrary.
        case 1: words[0] += static_cast<std::uint32_t>(in.below(zelgate::kSlotCount + 1) * sizeof(zelgate::PortSlot));
                words[1] = in.flag() ? 0 : in.raw<std::uint32_t>();
                break;
        // An offset of 0 to 65535 bytes can point inside a slot or beyond the table.
        case 2: words[0] += in.raw<std::uint16_t>(); words[1] = in.raw<std::uint32_t>(); break;
        case 3: return someNumber(in);
        default: return in.raw<double>();
    }
    double handle;
    // The two words are copied bit for bit into the double; a numeric conversion would change the
    // pattern.
    std::memcpy(&handle, words, sizeof handle);
    return handle;
}

std::string someCommandName(FuzzInput &in) {
    const std::uint8_t choice = in.byte();
    std::string name(kCommands[in.below(std::size(kCommands))].name);
    switch (choice % 8) {
        case 0: case 1: case 2: case 3: return name;
        case 4: {  // a near miss: one character changed, dropped or added
            // The position may equal the name's length, which lets an insertion append. The other
            // edits skip that position and leave the name whole.
            const std::size_t at = in.below(name.size() + 1);
            const char c = static_cast<char>(in.byte());
            switch (in.below(4)) {
                case 0: if (at < name.size()) name[at] = c; break;
                case 1: if (at < name.size()) name.erase(at, 1); break;
                case 2: name.insert(at, 1, c); break;
                // Flipping this bit swaps the case of an ASCII letter: 'g' (0x67) becomes 'G'
                // (0x47).
                default: if (at < name.size()) name[at] = static_cast<char>(name[at] ^ 0x20); break;
            }
            return name;
        }
        // Read up to its first zero this is still the command, yet the char array is two elements
        // longer.
        case 5: return name + std::string(1, '\0') + "x";
        case 6: return "fuzzscript";
        default: return in.text(40);
    }
}

// At depth 0 the struct and cell kinds give an empty matrix and an empty string instead, which
// ends the recursion. The caller destroys the value returned.
kxArray *someValue(FuzzInput &in, const std::vector<double> &handles, int depth) {
    const std::uint8_t kind = in.byte();
    switch (kind % 10) {
        case 0: case 1: return kxCreateDoubleScalar(someNumber(in));
        case 2: return kxCreateDoubleScalar(someHandle(in, handles));
        case 3: case 4: return numeric(in);
        case 5: case 6: return chars(in);
        case 7: return depth > 0 ? structure(in, handles, depth) : kxCreateDoubleMatrix(0, 0, kxREAL);
        case 8: return depth > 0 ? cell(in, handles, depth) : kxCreateString("");
        default: return kxCreateDoubleMatrix(0, 0, kxREAL);
    }
}

CommandShape someCommandShape(FuzzInput &in) {
    const Command &command = kCommands[in.below(std::size(kCommands))];
    // The table's count fields: minimum (bits 0-2, set by bit 3), maximum
    // (bits 4-6, bit 7), exact (bits 8-10, bit 11), most outputs (bits 12-14).
    const unsigned f = command.flags;
    // For flags 0x10B9 the minimum is 1, the maximum 3 and the outputs at most 1, so the call gets
    // 1 to 3 arguments and 0 or 1 outputs. Without bit 7 the maximum is 7, the largest the field
    // could hold.
    int least = (f & 0x8) != 0 ? static_cast<int>(f & 0x7) : 0;
    int most = (f & 0x80) != 0 ? static_cast<int>((f >> 4) & 0x7) : 7;
    // An exact count overrides both bounds: 0xA00 gives 2 and 2.
    if ((f & 0x800) != 0) least = most = static_cast<int>((f >> 8) & 0x7);
    const int outputs = static_cast<int>((f >> 12) & 0x7);
    // The clamp keeps the divisor in below() at 1 or more even if a minimum exceeds its maximum;
    // the minimum is then used.
    const int arguments = least + static_cast<int>(in.below(static_cast<std::size_t>(std::max(most - least, 0) + 1)));
    return {std::string(command.name), arguments, static_cast<int>(in.below(static_cast<std::size_t>(outputs) + 1))};
}

kxArray *someTypicalValue(FuzzInput &in, const std::vector<double> &handles) {
    static const char *const kTexts[] = {"x", "app", "/", "file.dat", "w", "r", "a/b", "P1", "S1", ""};
    // Six of the eight choices are small numbers, short rows, plain texts or listed numbers; the
    // other two fall back to someValue, so a well-shaped call can still carry an odd argument.
    switch (in.below(8)) {
        case 0: case 1: case 2: return kxCreateDoubleScalar(static_cast<double>(in.below(6)));
        case 3: {
            const std::size_t n = in.below(5);
            kxArray *row = kxCreateDoubleMatrix(1, n, kxREAL);
            for (std::size_t i = 0; i < n; ++i) kxGetPr(row)[i] = static_cast<double>(in.below(6));
            return row;
        }
        case 4: return kxCreateString(kTexts[in.below(std::size(kTexts))]);
        case 5: return kxCreateDoubleScalar(someNumber(in));
        default: return someValue(in, handles);
    }
}
