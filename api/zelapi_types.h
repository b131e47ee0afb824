// Records exchanged by value with the target API library. Their byte layout
// is what the library speaks, so it is fixed and checked here.
#ifndef ZEL_API_ZELAPI_TYPES_H
#define ZEL_API_ZELAPI_TYPES_H

#include <cstddef>
#include <cstdint>

extern "C" {

// The log mode: mode 0 logs at equidistant times, mode 1 needs an increment.
struct LogMode {
    std::int32_t mode;
    // 4 bytes of alignment filler, no defined content
    double increment;
};

constexpr int kScopeRecordSignalSlots = 20;

// A scope's whole configuration. The field order differs from the host
// structure's at offsets 96 to 104.
struct ScopeRecord {
    std::int32_t scopeno;
    std::int32_t scopetype;
    std::int32_t state;
    std::int32_t signals[kScopeRecordSignalSlots];  // ended by -1 within the slots
    std::int32_t nosamples;
    std::int32_t interleave;
    std::int32_t triggermode;
    std::int32_t noprepostsamples;
    std::int32_t triggersignal;
    std::int32_t triggerscope;
    std::int32_t reserved1;  // neither read nor set by the gateway
    double triggerlevel;
    std::int32_t triggerslope;
    std::int32_t reserved2;  // neither read nor set by the gateway
};

}  // extern "C"

static_assert(sizeof(LogMode) == 16);
static_assert(offsetof(LogMode, mode) == 0);
static_assert(offsetof(LogMode, increment) == 8);

static_assert(sizeof(ScopeRecord) == 136);
static_assert(offsetof(ScopeRecord, scopeno) == 0);
static_assert(offsetof(ScopeRecord, scopetype) == 4);
static_assert(offsetof(ScopeRecord, state) == 8);
static_assert(offsetof(ScopeRecord, signals) == 12);
static_assert(offsetof(ScopeRecord, nosamples) == 92);
static_assert(offsetof(ScopeRecord, interleave) == 96);
static_assert(offsetof(ScopeRecord, triggermode) == 100);
static_assert(offsetof(ScopeRecord, noprepostsamples) == 104);
static_assert(offsetof(ScopeRecord, triggersignal) == 108);
static_assert(offsetof(ScopeRecord, triggerscope) == 112);
static_assert(offsetof(ScopeRecord, triggerlevel) == 120);
static_assert(offsetof(ScopeRecord, triggerslope) == 128);

#endif
