// The value model behind the opaque kxArray handle, and what the runtime's
// parts do with values beyond the kx functions.
#ifndef ZEL_HOST_RUNTIME_VALUE_H
#define ZEL_HOST_RUNTIME_VALUE_H

#include "host/runtime/runtime.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hostrt::detail {

// The dimensions of a value: at least two, no trailing singletons beyond two.
// Up to kInline of them are kept in the value itself.
class Dims {
public:
    Dims(kxSize rows, kxSize columns) : size_(2), inline_{rows, columns} {}
    // As stored: padded to two, trailing singletons beyond two dropped.
    Dims(kxSize ndim, const kxSize *dims);
    Dims(const Dims &other) { assign(other.data(), other.size()); }
    Dims &operator=(const Dims &other) {
        // Mostly neither has a heap: a fixed copy, nothing made or given back.
        if (other.size_ <= kInline && !heap_) {
            inline_ = other.inline_;
            size_ = other.size_;
        } else if (this != &other) {
            assign(other.data(), other.size());
        }
        return *this;
    }

    // Two dimensions, for dimensions held in the value (two to four).
    void setMatrix(kxSize rows, kxSize columns) {
        inline_[0] = rows;
        inline_[1] = columns;
        size_ = 2;
    }

    // Two dimensions, whatever was held before.
    void reset(kxSize rows, kxSize columns) {
        heap_.reset();
        setMatrix(rows, columns);
    }

    const kxSize *data() const { return heap_ ? heap_.get() : inline_.data(); }
    std::size_t size() const { return size_; }
    kxSize operator[](std::size_t d) const { return data()[d]; }

private:
    static constexpr std::size_t kInline = 4;
    void assign(const kxSize *dims, std::size_t count);

    std::size_t size_ = 2;
    std::array<kxSize, kInline> inline_ = {1, 1};
    std::unique_ptr<kxSize[]> heap_;
};

// Element data too large for a value's own bytes comes from calloc, which
// gives large zeroed memory without touching it.
struct FreeData {
    void operator()(unsigned char *data) const { std::free(data); }
};

// Marks a value in use; anything else reads as dead. A value given back keeps
// its memory in the runtime, so a stale handle still reads its state.
enum class ValueState : std::uint32_t { dead = 0, live = 0x6b784172 };

}  // namespace hostrt::detail

struct kxArray_tag {
    hostrt::detail::ValueState state = hostrt::detail::ValueState::dead;
    kxClassID classId = kxUNKNOWN_CLASS;
    hostrt::detail::Dims dims{1, 1};
    kxSize count = 0;  // number of elements
    // Element data of numeric, logical and char values, column-major; the
    // imaginary part only for a complex value. Never null for those, even
    // when empty. Both parts lie in `small` when they fit, else in `heap`.
    unsigned char *real = nullptr;
    unsigned char *imag = nullptr;
    std::unique_ptr<unsigned char, hostrt::detail::FreeData> heap;
    alignas(std::max_align_t) unsigned char small[32];
    // Structures: field names in order, and the values owned by the
    // structure at [element * fields + field]. Cells: one per element.
    std::vector<std::string> fieldNames;
    std::vector<kxArray *> children;
    // Owner: a frame for a top-level value, else the containing value.
    hostrt::detail::Frame *frame = nullptr;
    kxArray *container = nullptr;
    // The owning frame's list; for a value given back, the spare queue
    // (through next only).
    kxArray *prev = nullptr;
    kxArray *next = nullptr;
    // Made by keepValue: owned by no frame, never given back, refilled in place.
    bool kept = false;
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

// New values, owned by the current frame. Raise a HostError for a request
// that cannot be met (a class without data, sizes that overflow).
// Zero-filled, or with `cleared` false the elements as the allocator leaves them.
kxArray *makeData(kxClassID id, const Dims &dims, kxComplexity complexity, bool cleared = true);
// A real 1x1 double, the value made most often, without the checks that
// other shapes need.
kxArray *makeDoubleScalar(double number);
// A real value whose elements are the caller's, read in place (borrowData).
kxArray *makeBorrowed(kxClassID id, const Dims &dims, const void *elements);
kxArray *makeStruct(const Dims &dims, std::vector<std::string> fieldNames);
kxArray *makeCell(const Dims &dims);
// A kept value (hostrt::keepValue), a real 1x1 double 0.
kxArray *makeKept();
// A kept value made again: zero-filled real elements in its own bytes (the
// caller sees that they fit), or (refillBorrowed) the caller's, read in
// place. The checks come before any change, so that a refusal leaves the
// value as it was.
inline void refillSmall(kxArray &kept, kxClassID id, kxSize rows, kxSize columns) {
    kept.classId = id;
    kept.dims.reset(rows, columns);
    kept.count = rows * columns;
    std::memset(kept.small, 0, sizeof kept.small);
    kept.real = kept.small;
    kept.imag = nullptr;
}
void refillBorrowed(kxArray &kept, kxClassID id, kxSize ndim, const kxSize *dims, const void *elements);
// Deep copy, owned by `owner`.
kxArray *duplicate(const kxArray &value, Frame &owner);

inline bool isLive(const kxArray *value) { return value != nullptr && value->state == ValueState::live; }
// Gives back a top-level value and everything inside it (see SpareValues).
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
