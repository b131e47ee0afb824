// The wire protocol between the target API library and a target: frames,
// their header, the checksum of serial frames, and bounded payload readers and
// writers. docs/protocol.md describes the same bytes in prose.
#ifndef ZEL_PROTO_WIRE_H
#define ZEL_PROTO_WIRE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelwire {

// 2: the hello proves the secret by a challenge and response.
// 3: getParam and setParam name the application their host's dimensions came
//    from (paramTable).
// 4: scopeWindow reads a window of several signals at once.
// 5: serial frames check their header on its own, and a request sent again
//    with its id is answered with the reply already sent.
// 6: scopeShape gives a scope's signals and sample count in one exchange,
//    with the number of the scopes' definitions, which scopeWindow names.
inline constexpr std::uint32_t kProtocolVersion = 6;

// The two bytes every frame begins with: "ZT".
inline constexpr std::uint8_t kMagic0 = 'Z';
inline constexpr std::uint8_t kMagic1 = 'T';

inline constexpr std::size_t kHeaderSize = 12;
// Serial frames only: the CRC-32 of the header follows it, so that a header
// damaged on the line (a length among them) is known before its payload is
// waited for; the trailer is the CRC-32 of every byte before it.
inline constexpr std::size_t kHeaderCheckSize = 4;
inline constexpr std::size_t kChecksumSize = 4;
// The bytes before a frame's payload.
constexpr std::size_t headSize(bool checksummed) { return kHeaderSize + (checksummed ? kHeaderCheckSize : 0); }
// No frame carries more payload than this; a header that announces more ends
// the link before anything is allocated.
inline constexpr std::uint32_t kMaxPayload = 4u * 1024u * 1024u;
// Texts in payloads are at most this long (names, messages, detail texts).
inline constexpr std::size_t kMaxText = 65535;

// A reply's type is its request's type with this bit set.
inline constexpr std::uint16_t kReplyBit = 0x8000;

struct Header {
    std::uint16_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t length = 0;  // payload bytes after the header
};

enum class HeaderCheck { ok, badMagic, tooLarge };

// Header bytes: magic (2), type u16, id u32, length u32, little-endian.
void encodeHeader(const Header &header, std::uint8_t out[kHeaderSize]);
HeaderCheck decodeHeader(const std::uint8_t in[kHeaderSize], Header &header);

// CRC-32 (IEEE 802.3, reflected, as zlib computes it), continued from crc.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// The bytes around a payload that make it a frame: the header and, on a
// checksummed line, the header's check and the CRC-32 trailer. Both sides
// write a frame as its parts(), in one write, without copying the payload.
// A payload may end in pieces gathered from elsewhere (Writer::gather):
// they go after `payload` and before the trailer, in order.
using Pieces = std::span<const std::span<const std::uint8_t>>;
struct Frame {
    std::uint8_t head[kHeaderSize + kHeaderCheckSize] = {};
    std::uint8_t trailer[kChecksumSize] = {};
    std::span<const std::uint8_t> payload;
    Pieces gathered;
    bool checksummed = false;

    // Head, payload and trailer; a frame with gathered pieces is whole only
    // with them between the last two.
    std::array<std::span<const std::uint8_t>, 3> parts() const {
        return {std::span<const std::uint8_t>(head, headSize(checksummed)), payload,
                std::span<const std::uint8_t>(trailer, checksummed ? kChecksumSize : 0)};
    }
    // The whole frame in one piece (tests and fuzzers build their input so).
    std::vector<std::uint8_t> bytes() const;
};
Frame makeFrame(std::uint16_t type, std::uint32_t id, std::span<const std::uint8_t> payload, bool checksummed,
                Pieces gathered = {});
// The same frame in one piece.
inline std::vector<std::uint8_t> encodeFrame(std::uint16_t type, std::uint32_t id, std::span<const std::uint8_t> payload,
                                             bool checksummed) {
    return makeFrame(type, id, payload, checksummed).bytes();
}
// The header's check of a checksummed frame (after its kHeaderSize bytes)
// matches the header.
bool headerCheckMatches(const std::uint8_t head[kHeaderSize + kHeaderCheckSize]);
// The trailer of a checksummed frame matches its head (header and check) and payload.
bool trailerMatches(const std::uint8_t head[kHeaderSize + kHeaderCheckSize], std::span<const std::uint8_t> payload,
                    const std::uint8_t trailer[kChecksumSize]);

// An array of the wire (u32 count + little-endian elements) as a view: of a
// caller's values to encode, or of a payload's bytes once decoded (which need
// not be aligned, so elements are read by copy). Valid while what it views is.
template <typename T>
class Array {
public:
    Array() = default;
    Array(std::span<const T> values)
        : at_(reinterpret_cast<const std::uint8_t *>(values.data())), count_(static_cast<std::uint32_t>(values.size())) {}
    Array(const std::vector<T> &values) : Array(std::span<const T>(values)) {}
    static Array onWire(const std::uint8_t *at, std::uint32_t count) {
        Array a;
        a.at_ = at;
        a.count_ = count;
        return a;
    }
    std::uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T operator[](std::size_t i) const {
        T v;
        std::memcpy(&v, at_ + i * sizeof(T), sizeof v);
        return v;
    }
    // Copies at most `room` elements to `out`; gives the count it holds.
    std::uint32_t copyTo(T *out, std::uint32_t room) const {
        const std::uint32_t n = count_ < room ? count_ : room;
        if (n > 0) std::memcpy(out, at_, std::size_t{n} * sizeof(T));
        return count_;
    }
    std::vector<T> vector() const {
        std::vector<T> v(count_);
        copyTo(v.data(), count_);
        return v;
    }
    std::span<const std::uint8_t> bytes() const { return {at_, std::size_t{count_} * sizeof(T)}; }

private:
    const std::uint8_t *at_ = nullptr;
    std::uint32_t count_ = 0;
};
using F64s = Array<double>;
using I32s = Array<std::int32_t>;

// An allocator whose default construction leaves an element as it is, so
// that a vector grown for bytes about to be written (read from a file,
// gathered from an acquisition) is not zero-filled first.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    template <typename U>
    void construct(U *at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void *>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U *at, Args &&...args) {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};
// A payload's bytes as the writer holds them: a vector in all but the
// zero-fill of resize().
using Bytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// Builds a payload. Every field little-endian; texts are u16 length + bytes,
// arrays u32 count + elements.
class Writer {
public:
    Writer &u8(std::uint8_t v);
    Writer &u16(std::uint16_t v);
    Writer &u32(std::uint32_t v);
    Writer &i32(std::int32_t v);
    Writer &f64(double v);
    Writer &text(std::string_view s);  // cut to kMaxText
    Writer &bytes(std::span<const std::uint8_t> b);  // u32 count + bytes
    Writer &f64s(std::span<const double> v);         // u32 count + doubles
    Writer &i32s(std::span<const std::int32_t> v);   // u32 count + ints
    Writer &raw(std::span<const std::uint8_t> b);    // no count
    template <typename T>
    Writer &array(const Array<T> &a) {
        u32(a.size());
        return raw(a.bytes());
    }
    // An array filled in place, so that a large reply is read or gathered
    // straight into the payload: room for `room` elements of `size` bytes
    // after their count; endArray then sets the count to the elements
    // written and cuts the rest. The area is the payload's own bytes (no
    // alignment), valid until the next write; its bytes are not cleared, so
    // endArray must count only what was written.
    std::uint8_t *beginArray(std::uint32_t room, std::size_t size);
    void endArray(std::uint32_t written);
    // Bytes that end the payload without being copied into it, so that a
    // large reply is written from where it lies (a gathered write). `keep`
    // holds them, and they must not change, until the writer is cleared or
    // gone. A field written after them copies them in first.
    void gather(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keep);
    // The payload's own bytes and the pieces gathered after them.
    std::span<const std::uint8_t> own() const { return data_; }
    Pieces gathered() const { return gathered_; }
    std::size_t size() const { return data_.size() + gatheredSize_; }
    // The whole payload in one piece: gathered pieces are copied in first.
    const Bytes &data() const;
    Bytes take();
    // The payload as a plain vector (a copy), for callers that keep one.
    std::vector<std::uint8_t> vector() const;
    void clear();

private:
    void flatten() const;
    mutable Bytes data_;
    mutable std::vector<std::span<const std::uint8_t>> gathered_;
    mutable std::vector<std::shared_ptr<const void>> kept_;
    mutable std::size_t gatheredSize_ = 0;
    std::size_t arrayAt_ = 0, arrayElement_ = 0;
};

// Reads a payload. A read past the end, or an array whose count does not fit
// the bytes left, fails and leaves the reader failed: every later read fails
// too, so a caller checks ok() once at the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> payload) : rest_(payload) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int32_t i32();
    double f64();
    std::string text();
    std::vector<std::uint8_t> bytes();
    std::vector<double> f64s();
    std::vector<std::int32_t> i32s();
    // Views of the payload's own bytes, valid while the payload is.
    std::string_view textView();
    std::span<const std::uint8_t> bytesView();
    template <typename T>
    Array<T> array() {
        const std::uint32_t n = u32();
        const std::uint8_t *at = nullptr;
        if (n > rest_.size() / sizeof(T) || !take(std::size_t{n} * sizeof(T), at)) {
            ok_ = false;
            return {};
        }
        return Array<T>::onWire(at, n);
    }
    // Doubles straight into a caller's area of at most `room` values; gives the
    // count the payload holds (which may exceed room: only room are written).
    std::uint32_t f64sInto(double *out, std::uint32_t room);
    // The same for bytes: a large reply goes where it is wanted, without a
    // buffer of its own on the way.
    std::uint32_t bytesInto(std::uint8_t *out, std::uint32_t room);
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && rest_.empty(); }
    std::size_t left() const { return rest_.size(); }

private:
    bool take(std::size_t n, const std::uint8_t *&at);
    std::span<const std::uint8_t> rest_;
    bool ok_ = true;
};

}  // namespace zelwire

#endif
