// Host value conversion: argument readers that give a valid value or raise,
// output builders, and the number rule.
#ifndef ZEL_MODULE_DISPATCH_CONVERT_H
#define ZEL_MODULE_DISPATCH_CONVERT_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "module/dispatch/call.h"
#include "module/kex/kex.h"

namespace zelgate {

// A list of 32-bit integers ended by -1 (not counted). Argument lists hold at
// most 30 entries.
inline constexpr int kListCapacity = 30;
inline constexpr int kSignalListCapacity = 10;
struct IndexList {
    std::int32_t items[kListCapacity + 1];
};

// The system's number rule: truncation toward zero to a 64-bit integer whose
// low 32 bits form the result, so 2^31 becomes -2^31. A value with no 64-bit
// integer (NaN, infinities, beyond +-2^63) gives 0, the low word of the
// machine's "indefinite" integer. Inline: a bulk update converts every value.
inline std::int32_t toInt32(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double truncated = std::trunc(value);
    if (!(truncated >= -kTwoTo63 && truncated < kTwoTo63)) return 0;
    const auto wide = static_cast<std::int64_t>(truncated);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

// One element, not complex, any class; its value as a double.
double scalarArg(const kxArray *value);

struct DoubleMatrix {
    const double *data;
    std::size_t rows;
    std::size_t columns;
    std::size_t count() const { return rows * columns; }
};
// A real double matrix of at most two dimensions (empty passes).
DoubleMatrix doubleMatrixArg(const kxArray *value);

// What a text argument stands for. A name (of a file, directory, application
// or parameter set) becomes a C string the library reads up to its first zero
// byte, so a name holding a zero character would name something else: it is
// refused, "<command>: ...", before anything is done. Other texts (a packet,
// a message) are passed as the host holds them.
enum class TextKind { kData, kName };

// Any char value as a new text (kxFree), every character kept; a name with a
// zero character raises. The one conversion of host texts to C strings.
char *textArg(const kxArray *value, TextKind kind);

// A char row of at most two dimensions and one row, as textArg gives it.
char *stringArg(const kxArray *value, TextKind kind = TextKind::kData);

// The field of one structure element; raises "Invalid structure\n" if missing.
const kxArray *structField(const kxArray *structure, std::size_t index, const char *name);

// Reads at most `capacity` numbers into `list` (ended by -1); gives the count.
int readIndexList(std::int32_t *list, const kxArray *value, int capacity);

// The count of a list the library filled, scanning no further than its
// capacity; the list is ended there if the library wrote no terminator.
int endList(std::int32_t *list, int capacity);

// The scope list at argument `position`, or every scope on the target when
// the argument is absent (ended within the list's capacity). Gives the count.
int scopeListArg(IndexList &list, const Call &call, int position);

// As scopeListArg, but an absent argument means every target scope, which the
// module learns by calling itself through the host ("getscopes", "target").
int targetScopeListArg(IndexList &list, const Call &call, int position);

bool inList(std::int32_t value, const std::int32_t *list);

kxArray *scalarOut(double value);
kxArray *matrixOut(const double *values, std::size_t rows, std::size_t columns);

void doublesToInts(std::int32_t *destination, const double *source, int count);
void intsToDoubles(double *destination, const std::int32_t *source, int count);

}  // namespace zelgate

#endif
