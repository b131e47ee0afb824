/*
 * Builds, copies, stores and destroys the values behind the kxArray handles. The make functions
 * assemble a value under a unique_ptr and hand it to track, which enters it in the runtime's set
 * of live values and in the current frame. A value then belongs either to a frame or to the
 * structure or cell that contains it, and moveTo, store and release keep the frame's list in step
 * with that. Destruction and copying recurse through the children.
 */
#include "hostrt/value.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace hostrt::detail {
namespace {

// Copies the bytes out, so the element's address needs no particular alignment. 64-bit integers
// beyond 2^53 may be rounded.
template <typename T>
double read(const unsigned char *element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return static_cast<double>(value);
}

double readLogical(const unsigned char *element) { return *element != 0 ? 1.0 : 0.0; }

// A class without a row here, such as struct or cell, makes dataClass return nullptr; makeData
// refuses it and copyTree copies no element data for it.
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

kxSize times(kxSize a, kxSize b) {
    // Dividing the limit tests the product without computing it, so the test itself cannot
    // overflow; b is checked first to avoid dividing by zero.
    if (b != 0 && a > std::numeric_limits<kxSize>::max() / b) throw HostError("Requested array is too large\n");
    return a * b;
}

// Also an empty array must keep every product of its dimensions in range, so
// that kxGetN is right for it too.
kxSize elementCount(const std::vector<kxSize> &dims) {
    // Zeros are left out of the product: 0x5x3 multiplies up to 15, and the count returned is 0.
    kxSize nonzero = 1;
    bool empty = false;
    for (kxSize d : dims) {
        if (d == 0) empty = true;
        else nonzero = times(nonzero, d);
    }
    return empty ? 0 : nonzero;
}

// Zero-filled storage; one byte at least, so that data pointers are never null.
std::unique_ptr<unsigned char[]> storage(kxSize bytes) {
    return std::unique_ptr<unsigned char[]>(new unsigned char[bytes == 0 ? 1 : bytes]());
}

std::unique_ptr<kxArray> blank(kxClassID id, std::vector<kxSize> dims) {
    auto value = std::make_unique<kxArray>();
    value->classId = id;
    // Counted before the dimensions are moved away on the next line.
    value->count = elementCount(dims);
    value->dims = std::move(dims);
    return value;
}

kxArray *track(std::unique_ptr<kxArray> value, Frame *owner) {
    Runtime &rt = runtime();
    kxArray *raw = value.get();
    rt.values.insert(raw);
    if (owner != nullptr) {
        owner->values.insert(raw);
        raw->frame = owner;
    }
    value.release();
    return raw;
}

// Leaves the frame's list alone, so a top-level value has to be taken off it first, as release
// does.
void destroyTree(kxArray *value) {
    for (kxArray *child : value->children)
        if (child != nullptr) destroyTree(child);
    runtime().values.erase(value);
    delete value;
}

// A copy held by `container` (or, for nullptr, by the caller to place).
kxArray *copyTree(const kxArray &value, kxArray *container) {
    auto copy = std::make_unique<kxArray>();
    copy->classId = value.classId;
    copy->dims = value.dims;
    copy->count = value.count;
    copy->fieldNames = value.fieldNames;
    copy->container = container;
    if (const DataClass *data = dataClass(value.classId)) {
        const kxSize bytes = value.count * data->elementSize;
        copy->real = storage(bytes);
        std::memcpy(copy->real.get(), value.real.get(), bytes);
        if (value.imag) {
            copy->imag = storage(bytes);
            std::memcpy(copy->imag.get(), value.imag.get(), bytes);
        }
    }
    // Null slots let destroyTree run on a half-filled copy: if copying a child throws, only the
    // children already made are destroyed.
    copy->children.assign(value.children.size(), nullptr);
    kxArray *raw = track(std::move(copy), nullptr);
    try {
        for (std::size_t i = 0; i < value.children.size(); ++i)
            if (value.children[i] != nullptr) raw->children[i] = copyTree(*value.children[i], raw);
    } catch (...) {
        destroyTree(raw);
        throw;
    }
    return raw;
}

// Climbs from inner through its containers. A value counts as holding itself, which keeps store
// from putting a cell into itself.
bool holds(const kxArray *outer, const kxArray *inner) {
    for (const kxArray *v = inner; v != nullptr; v = v->container)
        if (v == outer) return true;
    return false;
}

}  // namespace

const DataClass *dataClass(kxClassID id) {
    for (const DataClass &data : kDataClasses)
        if (data.id == id) return &data;
    return nullptr;
}

// 3x4x1x1 becomes 3x4, a single dimension 5 becomes 5x1, and null dims give 1x1.
std::vector<kxSize> shape(kxSize ndim, const kxSize *dims) {
    std::vector<kxSize> result;
    if (dims != nullptr) result.assign(dims, dims + ndim);
    while (result.size() > 2 && result.back() == 1) result.pop_back();
    while (result.size() < 2) result.push_back(1);
    return result;
}

kxArray *makeData(kxClassID id, std::vector<kxSize> dims, kxComplexity complexity) {
    const DataClass *data = dataClass(id);
    if (data == nullptr) throw HostError("Cannot make an array of this class with numeric data\n");
    if (complexity == kxCOMPLEX && !data->numeric) throw HostError("Only numeric arrays can be complex\n");
    auto value = blank(id, std::move(dims));
    // The element count fitted, but its size in bytes may not, hence a second checked product.
    const kxSize bytes = times(value->count, data->elementSize);
    value->real = storage(bytes);
    if (complexity == kxCOMPLEX) value->imag = storage(bytes);
    return track(std::move(value), &currentFrame());
}

kxArray *makeStruct(std::vector<kxSize> dims, std::vector<std::string> fieldNames) {
    for (std::size_t i = 0; i < fieldNames.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (fieldNames[i] == fieldNames[j]) throw HostError("Duplicate field name '" + fieldNames[i] + "'\n");
    auto value = blank(kxSTRUCT_CLASS, std::move(dims));
    // Sized before the names are moved away. A 2x3 structure with 4 fields gets 24 slots, null
    // until something is stored.
    value->children.assign(times(value->count, fieldNames.size()), nullptr);
    value->fieldNames = std::move(fieldNames);
    return track(std::move(value), &currentFrame());
}

kxArray *makeCell(std::vector<kxSize> dims) {
    auto value = blank(kxCELL_CLASS, std::move(dims));
    value->children.assign(value->count, nullptr);
    return track(std::move(value), &currentFrame());
}

kxArray *duplicate(const kxArray &value, Frame &owner) {
    kxArray *copy = copyTree(value, nullptr);
    // copyTree registers the copy as live but gives it no frame, so its owner is entered here.
    owner.values.insert(copy);
    copy->frame = &owner;
    return copy;
}

// Looks the pointer up without reading through it, so a stale handle can be asked about too.
bool isLive(const kxArray *value) { return value != nullptr && runtime().values.contains(value); }

// Meant for top-level values: the slot of a containing value would keep pointing at what is
// destroyed here.
void release(kxArray *value) {
    if (value->frame != nullptr) value->frame->values.erase(value);
    destroyTree(value);
}

void moveTo(kxArray *value, Frame &owner) {
    value->frame->values.erase(value);
    owner.values.insert(value);
    value->frame = &owner;
}

void store(kxArray &container, kxArray *&slot, kxArray *value) {
    // Without this, a contained value stored into its own slot would be copied and the original
    // destroyed, leaving the caller's handle dead.
    if (value == slot) return;
    if (value != nullptr) {
        if (!isLive(value)) throw HostError("Cannot store something that is not a value\n");
        // Taking over a value that holds the container would close a cycle, on which destroyTree
        // would never end.
        if (value->frame == &currentFrame() && !holds(value, &container)) {
            value->frame->values.erase(value);
            value->frame = nullptr;
            value->container = &container;
        } else {
            value = copyTree(*value, &container);
        }
    }
    // The old value goes last: the new one may have been copied from inside it, and a copy that
    // throws leaves the slot as it was.
    kxArray *old = slot;
    slot = value;
    if (old != nullptr) destroyTree(old);
}

std::string text(const kxArray &value) {
    return std::string(reinterpret_cast<const char *>(value.real.get()), value.count);
}

}  // namespace hostrt::detail
