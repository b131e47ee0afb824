// The messages of the wire protocol as C++ (their kinds, typed encoders and
// decoders, the lists the docs and the routes are made from, all from
// proto/messages.def), the value and text properties that the generic get/set
// requests carry, the status codes of replies and the bounds both sides
// share. Numbers are wire values: never renumber one, only add.
#ifndef ZEL_PROTO_MESSAGES_H
#define ZEL_PROTO_MESSAGES_H

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "api/zelapi_codes.h"

#include "proto/wire.h"

namespace zelwire {

// The message kinds, made from proto/messages.def. A reply's type is its
// request's with kReplyBit set; so is a notice's, which carries id 0.
enum class Msg : std::uint16_t {
#define ZW_FIELD(type, name)
#define ZW_KIND(name, code, ...) name = code,
#define LINK ZW_KIND
#define KIND ZW_KIND
#define NOTICE ZW_KIND
#include "proto/messages.def"
#undef ZW_KIND
};

// The field types of the schema: how each is held, written and read. A text,
// bytes or an array is a view (of the caller's values when encoding, of the
// payload when decoded).
namespace field {
#define ZW_NUMBER(name, T, doc_)                                        \
    struct name {                                                       \
        using value = T;                                                \
        static constexpr std::string_view doc = doc_;                   \
        static constexpr std::size_t most = sizeof(T);                  \
        static void put(Writer &w, value v) { w.name(v); }              \
        static value take(Reader &r) { return r.name(); }               \
    };
ZW_NUMBER(u8, std::uint8_t, "u8")
ZW_NUMBER(u16, std::uint16_t, "u16")
ZW_NUMBER(u32, std::uint32_t, "u32")
ZW_NUMBER(i32, std::int32_t, "i32")
ZW_NUMBER(f64, double, "f64")
#undef ZW_NUMBER
struct text {
    using value = std::string_view;
    static constexpr std::string_view doc = "text";
    static constexpr std::size_t most = 2 + kMaxText;
    static void put(Writer &w, value v) { w.text(v); }
    static value take(Reader &r) { return r.textView(); }
};
struct bytes {
    using value = std::span<const std::uint8_t>;
    static constexpr std::string_view doc = "bytes";
    static constexpr std::size_t most = kMaxPayload;
    static void put(Writer &w, value v) { w.bytes(v); }
    static value take(Reader &r) { return r.bytesView(); }
};
template <typename T, const char *Doc>
struct array {
    using value = Array<T>;
    static constexpr std::string_view doc = Doc;
    static constexpr std::size_t most = kMaxPayload;
    static void put(Writer &w, const value &v) { w.array(v); }
    static value take(Reader &r) { return r.array<T>(); }
};
inline constexpr char kF64sDoc[] = "array of f64", kI32sDoc[] = "array of i32";
using f64s = array<double, kF64sDoc>;
using i32s = array<std::int32_t, kI32sDoc>;
}  // namespace field

// A field as the docs' table shows it, with the most bytes it takes.
struct FieldDoc {
    std::string_view type, name;
    std::size_t most = 0;
};

// One struct per kind: `kind`, its Request and Reply (a notice: its Fields),
// each with its fields as members and `fields`, their list.
namespace msg {
#define ZW_FIELD(type, name) field::type::value name{};
#define ZW_KIND(name_, code, request, reply)                  \
    struct name_ {                                            \
        static constexpr Msg kind = Msg::name_;               \
        struct Request { request };                           \
        struct Reply { reply };                               \
    };
#define LINK ZW_KIND
#define KIND ZW_KIND
#define NOTICE(name_, code, fields_)                          \
    struct name_ {                                            \
        static constexpr Msg kind = Msg::name_;               \
        struct Fields { fields_ };                            \
    };
#include "proto/messages.def"
#undef ZW_KIND
}  // namespace msg

// The typed encoder and decoder of every request, reply and notice. A
// decoder takes the whole payload: bytes left over fail it, as does a field
// past the end.
#define ZW_FIELD(type, name) field::type::put(w, m.name);
#define ZW_ENCODE(T, fields_) \
    inline void encode(Writer &w, const T &m) { (void)w; (void)m; fields_ }
#define ZW_KIND(name, code, request, reply) \
    ZW_ENCODE(msg::name::Request, request)  \
    ZW_ENCODE(msg::name::Reply, reply)
#define LINK ZW_KIND
#define KIND ZW_KIND
#define NOTICE(name, code, fields_) ZW_ENCODE(msg::name::Fields, fields_)
#include "proto/messages.def"
#undef ZW_KIND
#undef ZW_ENCODE

#define ZW_FIELD(type, name) m.name = field::type::take(r);
#define ZW_DECODE(T, fields_) \
    inline bool decode(Reader &r, T &m) { (void)m; fields_ return r.atEnd(); }
#define ZW_KIND(name, code, request, reply) \
    ZW_DECODE(msg::name::Request, request)  \
    ZW_DECODE(msg::name::Reply, reply)
#define LINK ZW_KIND
#define KIND ZW_KIND
#define NOTICE(name, code, fields_) ZW_DECODE(msg::name::Fields, fields_)
#include "proto/messages.def"
#undef ZW_KIND
#undef ZW_DECODE

// The field lists, for the docs' table and for the checks of code that fills
// a reply's array in place.
#define ZW_FIELD(type, name) FieldDoc{field::type::doc, #name, field::type::most},
#define ZW_LIST(list, ...)                                                                       \
    inline constexpr auto list##Held = std::to_array<FieldDoc>({FieldDoc{}, __VA_ARGS__});       \
    inline constexpr std::span<const FieldDoc> list = std::span(list##Held).subspan(1);
namespace fields {
#define ZW_KIND(name, code, request, reply) ZW_LIST(name##Request, request) ZW_LIST(name##Reply, reply)
#define LINK ZW_KIND
#define KIND ZW_KIND
#define NOTICE(name, code, fields_) ZW_LIST(name##Fields, fields_)
#include "proto/messages.def"
#undef ZW_KIND
}  // namespace fields
#undef ZW_LIST

// The most payload bytes a list of fields takes (up to the frame bound).
inline constexpr std::size_t largestPayload(std::span<const FieldDoc> list) {
    std::size_t n = 0;
    for (const FieldDoc &f : list) n += f.most;
    return n < kMaxPayload ? n : kMaxPayload;
}

// Who a kind is for: a request served by the target's link layer or by its
// core, or a notice the target sends unasked.
enum class Role { link, core, notice };

struct KindInfo {
    Msg kind;
    std::string_view name;
    Role role;
    std::span<const FieldDoc> request, reply;  // a notice: no request, its fields as the reply
};

#define ZW_FIELD(type, name)
#define ZW_INFO(role, name, list1, list2) \
    KindInfo{Msg::name, #name, Role::role, fields::list1, fields::list2},
#define LINK(name, ...) ZW_INFO(link, name, name##Request, name##Reply)
#define KIND(name, ...) ZW_INFO(core, name, name##Request, name##Reply)
#define NOTICE(name, ...) \
    KindInfo{Msg::name, #name, Role::notice, std::span<const FieldDoc>(), fields::name##Fields},
inline constexpr KindInfo kKinds[] = {
#include "proto/messages.def"
};
#undef ZW_INFO

// No two kinds share a code, and none has the reply bit of its own.
inline constexpr bool kindsAreDistinct() {
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        if ((std::uint16_t(kKinds[i].kind) & kReplyBit) != 0) return false;
        for (std::size_t j = i + 1; j < std::size(kKinds); ++j)
            if (kKinds[i].kind == kKinds[j].kind) return false;
    }
    return true;
}
static_assert(kindsAreDistinct(), "proto/messages.def: every kind has a code of its own, below 0x8000");

// Calls visit.template operator()<msg::K>() for the kind `type` names when
// it has the role; false when it names none. The cases are the schema's, so
// two kinds of one code do not compile.
#define ZW_CASE(name) \
    case std::uint16_t(Msg::name): visit.template operator()<msg::name>(); return true;
template <class Visit>
bool visitLinkKind(std::uint16_t type, Visit &&visit) {
#define ZW_FIELD(type, name)
#define LINK(name, ...) ZW_CASE(name)
#define KIND(...)
#define NOTICE(...)
    switch (type) {
#include "proto/messages.def"
    default: return false;
    }
}
template <class Visit>
bool visitCoreKind(std::uint16_t type, Visit &&visit) {
#define ZW_FIELD(type, name)
#define LINK(...)
#define KIND(name, ...) ZW_CASE(name)
#define NOTICE(...)
    switch (type) {
#include "proto/messages.def"
    default: return false;
    }
}
#undef ZW_CASE

// Where a handler writes its reply: the typed reply of its kind, or (for a
// reply that is one array) the array filled in place.
template <class K>
class Answer {
public:
    explicit Answer(Writer &out) : out_(out) {}
    void operator()(const typename K::Reply &reply) { encode(out_, reply); }
    // The writer itself, for a reply filled in place; the reply's fields
    // must be the one array `fill` names.
    Writer &inPlace() { return out_; }

private:
    Writer &out_;
};

// The most file bytes one fsRead reply or fsWrite request carries: the
// frame bound less room for the fields around them. The library moves
// larger files in chunks of this size.
inline constexpr std::uint32_t kMaxFileChunk = kMaxPayload - 4096u;
// How many chunks a transfer keeps in flight on a TCP link: the target
// reads or writes the next while the host takes one in or reads its own.
inline constexpr std::size_t kChunksInFlight = 4;

// An application file's extension, on the host and in the target's apps/.
inline constexpr std::string_view kAppExtension = ".zelapp";

// A string packet of sendString: u32 code, u32 length L, then L bytes; its
// reply packet has the same form.
inline constexpr std::size_t kPacketHeader = 8;

// The log a getLog request reads.
enum class LogKind : std::uint8_t { time = 0, state = 1, output = 2, tet = 3 };

// Properties of getValue / setValue: an id and an argument (0 where the
// property has none; a scope number for the scope properties), carrying an
// array of doubles. Ids 0x0100 and up are per scope (0x01xx scopes,
// 0x02xx the target's display, 0x03xx file scopes).
enum class Prop : std::uint16_t {
    execTime = 1,        // get: [seconds since start]
    stopTime = 2,        // get/set: [seconds], -1 for none
    sampleTime = 3,      // get/set: [seconds]
    echo = 4,            // get/set: [0 or 1]
    numOutputs = 5,      // get
    numStates = 6,       // get
    numParams = 7,       // get
    numSignals = 8,      // get
    running = 9,         // get: [0 or 1]
    overloaded = 10,     // get: [0 or 1]
    averageTet = 11,     // get: [seconds]
    minimumTet = 12,     // get: [seconds, execution time when seen]
    maximumTet = 13,     // get: [seconds, execution time when seen]
    logMode = 14,        // get/set: [mode, increment]
    logSamples = 15,     // get: samples held
    logCapacity = 16,    // get: samples the log holds at most
    logWraps = 17,       // get: wrap-arounds since the start
    sessionTime = 18,    // get: seconds since the target booted
    simulationMode = 19, // get: 0 real time, 1 simulation
    // per scope: the argument is the scope number
    scopeType = 0x0101,         // get: ScopeType
    scopeState = 0x0102,        // get: ScopeState
    scopeStartTime = 0x0103,    // get: execution time of the first sample of the acquisition the host sees
    scopeSamples = 0x0104,      // get/set: samples of one acquisition
    scopePrePost = 0x0105,      // get/set: pre-trigger (<0) or post-trigger (>0) samples
    scopeDecimation = 0x0106,   // get/set: one sample every this many steps
    scopeTriggerMode = 0x0107,  // get/set: TriggerMode
    scopeTriggerSignal = 0x0108,       // get/set: signal index
    scopeTriggerScope = 0x0109,        // get/set: scope number
    scopeTriggerScopeSample = 0x010A,  // get/set: sample of the trigger scope, from 0
    scopeTriggerLevel = 0x010B,        // get/set
    scopeTriggerSlope = 0x010C,        // get/set: TriggerSlope
    scopeAutoRestart = 0x010D,         // get/set: 0 or 1
    scopeFinished = 0x010E,            // get: 0 or 1, a finished acquisition to fetch
    scopeLostSamples = 0x010F,         // get: samples lost since the scope started
    // the target's display, per target scope (view mode: argument 0)
    displayGrid = 0x0201,      // get/set
    displayMode = 0x0202,      // get/set
    displayYLimits = 0x0203,   // get/set: [low, high]
    displayViewMode = 0x0204,  // get/set
    // file scopes
    fileScopeWriteMode = 0x0301,  // get/set
    fileScopeWriteSize = 0x0302,  // get/set: bytes
};

// Scopes. A target holds at most kMaxScopes of them, numbered from 1; a
// scope holds at most kScopeSignals signals, the slots of the scope record.
inline constexpr std::int32_t kMaxScopes = 30;
inline constexpr std::int32_t kScopeSignals = 20;
inline constexpr std::size_t kScopeRecordSize = 136;  // scopeGetRecord / scopeSetRecord bytes
// The most doubles one reply's array carries (scopeData, getParam): the
// frame bound less the status and the array's count.
inline constexpr std::uint32_t kDoublesPerReply = (kMaxPayload - 8) / 8;
// The most doubles one scopeWindow reply carries: the frame bound less the
// status, the acquisition, the longest signal list and the array's count.
inline constexpr std::uint32_t kWindowDoublesPerReply = (kMaxPayload - 16 - 4 * std::uint32_t(kScopeSignals)) / 8;
// The most parameters one paramTable reply describes (a rows and a columns
// each): the frame bound less the status, the application and the count.
inline constexpr std::uint32_t kParamsPerTable = (kMaxPayload - 12) / 8;

enum class ScopeType : std::int32_t { host = 1, target = 2, file = 3 };
enum class ScopeState : std::int32_t {
    idle = 0,         // defined, not started since
    waiting = 1,      // started: gathering pre-trigger samples, waiting for its trigger
    acquiring = 2,    // triggered: taking the samples of the acquisition
    finished = 3,     // the acquisition is complete and the scope takes no samples
    interrupted = 4,  // stopped (by the host or the application's stop) before it was complete
};
enum class TriggerMode : std::int32_t {
    freeRun = 0,   // triggered by its first sample
    software = 1,  // only by scopeTrigger
    signal = 2,    // the trigger signal crossing the trigger level in the trigger slope
    scope = 3,     // a sample of another scope
};
enum class TriggerSlope : std::int32_t { either = 0, rising = 1, falling = 2 };

// Text properties of getText / setText (file scope names, in 0x03xx).
enum class TextProp : std::uint16_t {
    fileScopeName = 0x0301,  // get/set: the file a file scope writes, on the target
};

// Status codes of replies: 0 success, else an error code of the target API
// library (api/zelapi_codes.h, whose table gives the texts).
enum class Status : std::int32_t {
#define ZW_STATUS(code, name, origin, text) name = code,
    ZEL_ERROR_CODES(ZW_STATUS)
#undef ZW_STATUS
};

}  // namespace zelwire

#endif
