// The exported text routine: ASCII case-insensitive comparison.
#include "module/dispatch/export.h"

namespace {

// Only A to Z fold; bytes compare as signed 8-bit values.
int folded(char c) {
    const auto byte = static_cast<signed char>(c);
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

}  // namespace

extern "C" ZEL_EXPORT int strcmpi(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const int difference = folded(*a) - folded(*b);
        if (difference != 0 || *a == '\0') return difference;
    }
}
