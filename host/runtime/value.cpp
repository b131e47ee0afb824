#include "host/runtime/value.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "host/runtime/memory.h"

namespace hostrt::detail {
namespace {

template <typename T>
double read(const unsigned char *element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return static_cast<double>(value);
}

double readLogical(const unsigned char *element) { return *element != 0 ? 1.0 : 0.0; }

constexpr DataClass kDataClasses[] = {
    {kxLOGICAL_CLASS, 1, false, readLogical},
    {kxCHAR_CLASS, sizeof(kxChar), false, read<unsigned char>},
    {kxDOUBLE_CLASS, sizeof(double), true, read<double>},
    {kxSINGLE_CLASS, sizeof(float), true, read<float>},
    {kxINT8_CLASS, 1, true, read<std::int8_t>},
    {kxUINT8_CLASS, 1, true, read<std::uint8_t>},
    {kxINT16_CLASS, 2, true, read<std::int16_t>},
    {kxUINT16_CLASS, 2, true, read<std::uint16_t>},
    {kxINT32_CLASS, 4, true, read<std::int32_t>},
    {kxUINT32_CLASS, 4, true, read<std::uint32_t>},
    {kxINT64_CLASS, 8, true, read<std::int64_t>},
    {kxUINT64_CLASS, 8, true, read<std::uint64_t>},
};

// The rows by class id: every value made looks its class up.
constexpr auto kDataClassById = [] {
    std::array<const DataClass *, kxUINT64_CLASS + 1> byId{};
    for (const DataClass &data : kDataClasses) byId[data.id] = &data;
    return byId;
}();

[[noreturn, gnu::noinline]] void refuseTooLarge() { throw HostError("Requested array is too large\n"); }

// Inline: the product of sizes is taken for every value made.
inline kxSize times(kxSize a, kxSize b) {
    kxSize product = 0;
    if (__builtin_mul_overflow(a, b, &product)) refuseTooLarge();
    return product;
}

// Also an empty array must keep every product of its dimensions in range, so
// that kxGetN is right for it too.
kxSize elementCount(const Dims &dims) {
    kxSize nonzero = 1;
    bool empty = false;
    const kxSize *first = dims.data();
    for (const kxSize *d = first; d != first + dims.size(); ++d) {
        if (*d == 0) empty = true;
        else nonzero = times(nonzero, *d);
    }
    return empty ? 0 : nonzero;
}

// The element slots of a structure or cell take memory too.
void checkSlots(kxSize slots) {
    if (slots > largestAllocation() / sizeof(kxArray *)) throw HostError(kOutOfMemory);
}

// Frees what a value holds beyond its own bytes: its dimensions' heap, its
// element data's, a structure's names and slots. Kept apart from recycle,
// which most values leave without calling it.
[[gnu::noinline]] void freeContents(kxArray *value) {
    if (value->dims.size() > 2) value->dims = Dims(1, 1);
    value->heap.reset();
    value->fieldNames = {};
    value->children = {};
}

// Gives a value back: what it holds is freed, its memory kept for reuse.
void recycle(kxArray *value) {
    Runtime &rt = runtime();
    value->state = ValueState::dead;
    // Most values hold nothing more than their own bytes.
    if (value->dims.size() > 2 || value->heap || value->classId == kxSTRUCT_CLASS || value->classId == kxCELL_CLASS)
        freeContents(value);
    value->real = value->imag = nullptr;
    value->frame = nullptr;
    value->container = nullptr;
    value->prev = value->next = nullptr;
    SpareValues &spare = rt.spareValues;
    (spare.newest != nullptr ? spare.newest->next : spare.oldest) = value;
    spare.newest = value;
}

// A dead value from the spare ones, or a new one: as recycle leaves it, with
// two dimensions held in the value.
kxArray *takeSpare(Runtime &rt) {
    if (refuseAllocation(rt, testing::Failed::value)) throw HostError(kOutOfMemory);
    SpareValues &spare = rt.spareValues;
    kxArray *value = spare.oldest;
    if (value == nullptr) return new kxArray;
    spare.oldest = value->next;
    if (spare.oldest == nullptr) spare.newest = nullptr;
    value->next = nullptr;
    return value;
}

// A live value from the spare ones, or a new one.
kxArray *acquire(kxClassID id, const Dims &dims, kxSize count) {
    kxArray *value = takeSpare(runtime());
    value->classId = id;
    value->count = count;
    try {
        value->dims = dims;
    } catch (...) {
        recycle(value);
        throw;
    }
    value->state = ValueState::live;
    return value;
}

// Element data of `bytes` per part, zero-filled when `cleared`.
void allocateData(kxArray &value, kxSize bytes, bool complex, bool cleared) {
    const kxSize total = complex ? times(bytes, 2) : bytes;
    unsigned char *data = value.small;
    if (total > sizeof value.small) {
        if (total > largestAllocation()) throw HostError(kOutOfMemory);
        value.heap.reset(static_cast<unsigned char *>(cleared ? std::calloc(total, 1) : std::malloc(total)));
        if (value.heap == nullptr) throw HostError(kOutOfMemory);
        data = value.heap.get();
    } else {
        std::memset(value.small, 0, sizeof value.small);
    }
    value.real = data;
    value.imag = complex ? data + bytes : nullptr;
}

void own(kxArray *value, Frame &owner) {
    owner.values.add(value);
    value->frame = &owner;
}

// A zero-filled real value of the current frame whose elements fit in its
// own bytes: nothing to check and nothing that may fail but the value itself.
kxArray *makeSmall(kxClassID id, kxSize rows, kxSize columns) {
    Runtime &rt = runtime();
    kxArray *value = takeSpare(rt);
    value->classId = id;
    value->count = rows * columns;
    value->dims.setMatrix(rows, columns);
    std::memset(value->small, 0, sizeof value->small);
    value->real = value->small;
    value->imag = nullptr;
    value->state = ValueState::live;
    own(value, *rt.current);
    return value;
}

// A new value of the current frame whose contents fill(value) makes; given
// back when that fails.
template <typename Fill>
kxArray *make(kxClassID id, const Dims &dims, kxSize count, Fill fill) {
    kxArray *value = acquire(id, dims, count);
    try {
        fill(*value);
    } catch (...) {
        recycle(value);
        throw;
    }
    own(value, currentFrame());
    return value;
}

void destroyTree(kxArray *value) {
    for (kxArray *child : value->children)
        if (child != nullptr) destroyTree(child);
    recycle(value);
}

// A copy held by `container` (or, for nullptr, by the caller to place).
kxArray *copyTree(const kxArray &value, kxArray *container) {
    kxArray *copy = acquire(value.classId, value.dims, value.count);
    try {
        copy->fieldNames = value.fieldNames;
        copy->container = container;
        if (const DataClass *data = dataClass(value.classId)) {
            const kxSize bytes = value.count * data->elementSize;
            allocateData(*copy, bytes, value.imag != nullptr, true);
            std::memcpy(copy->real, value.real, bytes);
            if (value.imag != nullptr) std::memcpy(copy->imag, value.imag, bytes);
        }
        copy->children.assign(value.children.size(), nullptr);
        for (std::size_t i = 0; i < value.children.size(); ++i)
            if (value.children[i] != nullptr) copy->children[i] = copyTree(*value.children[i], copy);
    } catch (...) {
        destroyTree(copy);
        throw;
    }
    return copy;
}

bool holds(const kxArray *outer, const kxArray *inner) {
    for (const kxArray *v = inner; v != nullptr; v = v->container)
        if (v == outer) return true;
    return false;
}

}  // namespace

Dims::Dims(kxSize ndim, const kxSize *dims) {
    std::size_t count = dims == nullptr ? 0 : ndim;
    while (count > 2 && dims[count - 1] == 1) --count;
    if (count == 2) {
        setMatrix(dims[0], dims[1]);
    } else if (count > 2) {
        assign(dims, count);
    } else {
        inline_[0] = count == 1 ? dims[0] : 1;
        inline_[1] = 1;
    }
}

void Dims::assign(const kxSize *dims, std::size_t count) {
    // Nearly every value has few dimensions, mostly two (as `count` is at
    // least): no heap to make or give back, no copy of a whole block.
    if (count <= kInline) {
        inline_[0] = dims[0];
        inline_[1] = dims[1];
        for (std::size_t d = 2; d < count; ++d) inline_[d] = dims[d];
        heap_.reset();
        size_ = count;
        return;
    }
    std::unique_ptr<kxSize[]> heap(new kxSize[count]);
    std::copy(dims, dims + count, heap.get());
    heap_ = std::move(heap);
    size_ = count;
}

const DataClass *dataClass(kxClassID id) {
    const auto row = static_cast<std::size_t>(id);
    return row < kDataClassById.size() ? kDataClassById[row] : nullptr;
}

kxArray *makeData(kxClassID id, const Dims &dims, kxComplexity complexity, bool cleared) {
    const DataClass *data = dataClass(id);
    if (data == nullptr) throw HostError("Cannot make an array of this class with numeric data\n");
    if (complexity == kxCOMPLEX && !data->numeric) throw HostError("Only numeric arrays can be complex\n");
    // Most values are small real matrices (a command's name, a few numbers):
    // made as makeDoubleScalar makes its own. Sizes this small cannot overflow.
    constexpr kxSize kSmall = sizeof(kxArray::small);
    if (dims.size() == 2 && complexity != kxCOMPLEX && dims[0] <= kSmall && dims[1] <= kSmall &&
        dims[0] * dims[1] * data->elementSize <= kSmall)
        return makeSmall(id, dims[0], dims[1]);
    const kxSize count = elementCount(dims);
    const kxSize bytes = times(count, data->elementSize);
    return make(id, dims, count, [&](kxArray &value) { allocateData(value, bytes, complexity == kxCOMPLEX, cleared); });
}

kxArray *makeDoubleScalar(double number) {
    kxArray *value = makeSmall(kxDOUBLE_CLASS, 1, 1);
    std::memcpy(value->small, &number, sizeof number);
    return value;
}

kxArray *makeBorrowed(kxClassID id, const Dims &dims, const void *elements) {
    const DataClass *data = dataClass(id);
    if (data == nullptr) throw HostError("Cannot make an array of this class with numeric data\n");
    const kxSize count = elementCount(dims);
    times(count, data->elementSize);  // sizes that overflow are refused as for any value
    return make(id, dims, count, [&](kxArray &value) {
        // Read in place and never written: a value with no heap of its own
        // frees nothing and gives nothing away (takeData).
        value.real = count == 0 ? value.small : static_cast<unsigned char *>(const_cast<void *>(elements));
        value.imag = nullptr;
    });
}

kxArray *makeStruct(const Dims &dims, std::vector<std::string> fieldNames) {
    for (std::size_t i = 0; i < fieldNames.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (fieldNames[i] == fieldNames[j]) throw HostError("Duplicate field name '" + fieldNames[i] + "'\n");
    const kxSize count = elementCount(dims);
    const kxSize slots = times(count, fieldNames.size());
    checkSlots(slots);
    return make(kxSTRUCT_CLASS, dims, count, [&](kxArray &value) {
        value.children.assign(slots, nullptr);
        value.fieldNames = std::move(fieldNames);
    });
}

kxArray *makeCell(const Dims &dims) {
    const kxSize count = elementCount(dims);
    checkSlots(count);
    return make(kxCELL_CLASS, dims, count, [&](kxArray &value) { value.children.assign(count, nullptr); });
}

kxArray *makeKept() {
    auto *value = new kxArray;
    value->kept = true;
    value->state = ValueState::live;
    refillSmall(*value, kxDOUBLE_CLASS, 1, 1);
    return value;
}

void refillBorrowed(kxArray &kept, kxClassID id, kxSize ndim, const kxSize *dims, const void *elements) {
    const DataClass *data = dataClass(id);
    if (data == nullptr) throw HostError("Cannot make an array of this class with numeric data\n");
    kxSize count = 0;
    if (ndim == 2 && dims != nullptr) {
        // A row or a matrix, the shape passed most: nothing to drop, and an
        // empty one's other dimension is in range by itself.
        count = times(dims[0], dims[1]);
        times(count, data->elementSize);  // sizes that overflow are refused as for any value
        kept.dims.reset(dims[0], dims[1]);
    } else {
        const Dims shaped(ndim, dims);
        count = elementCount(shaped);
        times(count, data->elementSize);
        kept.dims = shaped;  // the last step that may fail
    }
    kept.classId = id;
    kept.count = count;
    kept.real = count == 0 ? kept.small : static_cast<unsigned char *>(const_cast<void *>(elements));
    kept.imag = nullptr;
}

kxArray *duplicate(const kxArray &value, Frame &owner) {
    kxArray *copy = copyTree(value, nullptr);
    own(copy, owner);
    return copy;
}

void release(kxArray *value) {
    if (value->frame != nullptr) value->frame->values.remove(value);
    destroyTree(value);
}

void moveTo(kxArray *value, Frame &owner) {
    value->frame->values.remove(value);
    own(value, owner);
}

void store(kxArray &container, kxArray *&slot, kxArray *value) {
    if (value == slot) return;
    if (value != nullptr) {
        if (!isLive(value)) throw HostError("Cannot store something that is not a value\n");
        if (value->frame == &currentFrame() && !holds(value, &container)) {
            value->frame->values.remove(value);
            value->frame = nullptr;
            value->container = &container;
        } else {
            value = copyTree(*value, &container);
        }
    }
    kxArray *old = slot;
    slot = value;
    if (old != nullptr) destroyTree(old);
}

std::string text(const kxArray &value) { return std::string(reinterpret_cast<const char *>(value.real), value.count); }

}  // namespace hostrt::detail
