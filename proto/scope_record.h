// The scope record as it travels in scopeGetRecord and scopeSetRecord: the
// 136 bytes of ScopeRecord, field by field, little-endian.
#ifndef ZEL_PROTO_SCOPE_RECORD_H
#define ZEL_PROTO_SCOPE_RECORD_H

#include <cstring>
#include <span>
#include <vector>

#include "api/zelapi_types.h"
#include "proto/messages.h"

namespace zelwire {

static_assert(sizeof(ScopeRecord) == kScopeRecordSize);
static_assert(kScopeRecordSignalSlots == kScopeSignals);

// The record's layout is the wire's (little-endian, the offsets checked in
// zelapi_types.h), so its bytes are the record's own.
inline std::vector<std::uint8_t> encodeScopeRecord(const ScopeRecord &record) {
    std::vector<std::uint8_t> bytes(kScopeRecordSize);
    std::memcpy(bytes.data(), &record, kScopeRecordSize);
    return bytes;
}

inline bool decodeScopeRecord(std::span<const std::uint8_t> bytes, ScopeRecord &record) {
    if (bytes.size() != kScopeRecordSize) return false;
    std::memcpy(&record, bytes.data(), kScopeRecordSize);
    return true;
}

}  // namespace zelwire

#endif
