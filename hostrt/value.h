// The value model behind the opaque kxArray handle, and what the runtime's
// parts do with values beyond the kx functions.
#ifndef ZEL_HOSTRT_VALUE_H
#define ZEL_HOSTRT_VALUE_H

#include "hostrt/runtime.h"

#include <memory>

struct kxArray_tag {
    kxClassID classId = kxUNKNOWN_CLASS;
    std::vector<kxSize> dims;  // at least two; no trailing singletons beyond two
    kxSize count = 0;          // number of elements
    // Element data of numeric, logical and char values, column-major; the
    // imaginary part only for a complex value. Never null, even when empty.
    std::unique_ptr<unsigned char[]> real;
    std::unique_ptr<unsigned char[]> imag;
    // Structures: field names in order, and the values owned by the
    // structure at [element * fields + field]. Cells: one per element.
    std::vector<std::string> fieldNames;
    std::vector<kxArray *> children;
    // Owner: a frame for a top-level value, else the containing value.
    hostrt::detail::Frame *frame = nullptr;
    kxArray *container = nullptr;
};

namespace hostrt::detail {

// The classes whose elements are plain data.
struct DataClass {
    kxClassID id;
    std::size_t elementSize;
    bool numeric;  // may be complex
    double (*toDouble)(const unsigned char *element);
};
const DataClass *dataClass(kxClassID id);  // nullptr for cell, struct, unknown

// Dimensions as stored: padded to two, trailing singletons beyond two dropped.
std::vector<kxSize> shape(kxSize ndim, const kxSize *dims);

// New values, owned by the current frame. Raise a HostError for a request
// that cannot be met (a class without data, sizes that overflow).
kxArray *makeData(kxClassID id, std::vector<kxSize> dims, kxComplexity complexity);
kxArray *makeStruct(std::vector<kxSize> dims, std::vector<std::string> fieldNames);
kxArray *makeCell(std::vector<kxSize> dims);
// Deep copy, owned by `owner`.
kxArray *duplicate(const kxArray &value, Frame &owner);

bool isLive(const kxArray *value);
// Frees a top-level value and everything inside it.
void release(kxArray *value);
// Passes a top-level value to another frame.
void moveTo(kxArray *value, Frame &owner);
// Puts `value` into a slot of `container`, destroying what was there. The
// container takes the value itself when the current frame owns it (and it
// does not hold the container); anything else is stored as a copy, so that no
// value ever has two owners.
void store(kxArray &container, kxArray *&slot, kxArray *value);

// The characters of a char value (embedded zeros kept).
std::string text(const kxArray &value);

}  // namespace hostrt::detail

#endif
