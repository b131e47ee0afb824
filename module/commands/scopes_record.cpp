// Scope records: whole scope configurations read into and written from host
// structures.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "module/commands/scopes_lists.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "api/zelapi_types.h"

namespace zelgate {
namespace {

enum class FieldKind { integer, signals, level };

// A field of the host structure and where the record holds it.
struct ScopeField {
    const char *name;
    FieldKind kind;
    std::size_t offset;
};

#define ZEL_FIELD(name, kind) {#name, FieldKind::kind, offsetof(ScopeRecord, name)}
// In the host structure's order, which differs from the record's.
constexpr ScopeField kFields[] = {
    ZEL_FIELD(scopeno, integer),       ZEL_FIELD(scopetype, integer),        ZEL_FIELD(state, integer),
    ZEL_FIELD(signals, signals),       ZEL_FIELD(nosamples, integer),        ZEL_FIELD(noprepostsamples, integer),
    ZEL_FIELD(interleave, integer),    ZEL_FIELD(triggermode, integer),      ZEL_FIELD(triggersignal, integer),
    ZEL_FIELD(triggerscope, integer),  ZEL_FIELD(triggerlevel, level),       ZEL_FIELD(triggerslope, integer),
};
#undef ZEL_FIELD
constexpr std::size_t kFieldCount = std::size(kFields);

// The fields in the record's order, that is by offset: setscope reads them so.
constexpr std::array<std::size_t, kFieldCount> recordOrder() {
    std::array<std::size_t, kFieldCount> order{};
    for (std::size_t i = 0; i < kFieldCount; ++i) order[i] = i;
    for (std::size_t i = 1; i < kFieldCount; ++i)
        for (std::size_t j = i; j > 0 && kFields[order[j]].offset < kFields[order[j - 1]].offset; --j)
            std::swap(order[j], order[j - 1]);
    return order;
}
constexpr std::array<std::size_t, kFieldCount> kRecordOrder = recordOrder();
static_assert(
    [] {
        for (std::size_t i = 1; i < kFieldCount; ++i)
            if (kFields[kRecordOrder[i - 1]].offset >= kFields[kRecordOrder[i]].offset) return false;
        return true;
    }(),
    "every field of the record appears once");

// The record's bytes at a field; copied, so that no field is read through a
// pointer of another type.
template <class T>
T fieldOf(const ScopeRecord &record, const ScopeField &field) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char *>(&record) + field.offset, sizeof value);
    return value;
}
template <class T>
void setFieldOf(ScopeRecord &record, const ScopeField &field, const T &value) {
    std::memcpy(reinterpret_cast<unsigned char *>(&record) + field.offset, &value, sizeof value);
}

kxArray *hostValueOf(const ScopeRecord &record, const ScopeField &field) {
    switch (field.kind) {
    case FieldKind::integer: return scalarOut(fieldOf<std::int32_t>(record, field));
    case FieldKind::level: return scalarOut(fieldOf<double>(record, field));
    case FieldKind::signals: break;
    }
    // The signals before the first -1, within the record's slots.
    const auto slots = fieldOf<std::array<std::int32_t, kScopeRecordSignalSlots>>(record, field);
    int m = 0;
    while (m < kScopeRecordSignalSlots && slots[static_cast<std::size_t>(m)] != -1) ++m;
    return numberRow(slots.data(), m);
}

void readField(ScopeRecord &record, const ScopeField &field, const kxArray *value) {
    switch (field.kind) {
    case FieldKind::integer: setFieldOf(record, field, toInt32(scalarArg(value))); return;
    case FieldKind::level: setFieldOf(record, field, scalarArg(value)); return;
    case FieldKind::signals: break;
    }
    // At most 10 signals, then -1.
    std::int32_t signals[kSignalListCapacity + 1];
    const int m = readIndexList(signals, value, kSignalListCapacity);
    std::memcpy(reinterpret_cast<unsigned char *>(&record) + field.offset, signals,
                static_cast<std::size_t>(m + 1) * sizeof signals[0]);
}

}  // namespace

void cmd_getscope(const Call &call) {
    if (call.nlhs == 0) {
        raiseIfError();
        return;
    }
    IndexList scopes;
    const int n = scopeListArg(scopes, call, 0);
    const char *names[kFieldCount];
    for (std::size_t f = 0; f < kFieldCount; ++f) names[f] = kFields[f].name;
    call.plhs[0] = kxCreateStructMatrix(1, n, static_cast<int>(kFieldCount), names);
    for (int i = 0; i < n; ++i) {
        const ScopeRecord record = api::ZelGetScope(call.port, scopes.items[i]);
        raiseIfError();
        for (const ScopeField &field : kFields) kxSetField(call.plhs[0], i, field.name, hostValueOf(record, field));
    }
    raiseIfError();
}

void cmd_setscope(const Call &call) {
    const kxArray *structures = call.prhs[0];
    if (kxGetNumberOfDimensions(structures) > 2) raiseLocal(kErrTooManyDimensions);
    const kxSize *dims = kxGetDimensions(structures);
    const kxSize n = dims[0] * dims[1];
    for (kxSize i = 0; i < n; ++i) {
        // Reserved words and the signal slots after the -1 go out as zeros.
        ScopeRecord record{};
        for (const std::size_t f : kRecordOrder) readField(record, kFields[f], structField(structures, i, kFields[f].name));
        api::ZelSetScope(call.port, record);
        raiseIfError();
    }
    raiseIfError();
}

}  // namespace zelgate
