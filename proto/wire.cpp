/*
 * Turns values, headers and frames into little-endian bytes and back. Writer appends to one vector
 * and lists gathered pieces beside it; a later append or look at the data copies those in first,
 * so the bytes keep the order of the calls. Reader walks its span forward, and its first short
 * read makes the later ones fail too. makeFrame chains the checksums that headerCheckMatches and
 * trailerMatches compute again from the received bytes.
 */
#include "proto/wire.h"

#include <array>
#include <bit>
#include <cstring>

namespace zelwire {
namespace {

// put and get copy values in memory order without swapping: a u16 of 0x0102 goes out as 02 01.
static_assert(std::endian::native == std::endian::little,
              "the wire is little-endian and so are the hosts this is built for");

// Appends by resize and memcpy: the writer's vector leaves the new room as it
// is, so the bytes are written once.
void append(Bytes &out, const void *from, std::size_t n) {
    // An empty span's data() may be null, which memcpy must not be given even for no bytes.
    if (n == 0) return;
    const std::size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, from, n);
}

template <typename T>
void put(Bytes &out, T v) {
    append(out, &v, sizeof v);
}

// Copies rather than casts, since a field can start at an address not aligned for T.
template <typename T>
T get(const std::uint8_t *at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Entry n is what eight shifts of the byte n leave, low bit first. For n = 128, seven plain shifts
// give 1 and the eighth gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto kCrcTable = makeCrcTable();

}  // namespace

void encodeHeader(const Header &header, std::uint8_t out[kHeaderSize]) {
    out[0] = kMagic0;
    out[1] = kMagic1;
    std::memcpy(out + 2, &header.type, 2);
    std::memcpy(out + 4, &header.id, 4);
    std::memcpy(out + 8, &header.length, 4);
}

// `header` is left as it was on badMagic but is filled in on tooLarge.
HeaderCheck decodeHeader(const std::uint8_t in[kHeaderSize], Header &header) {
    if (in[0] != kMagic0 || in[1] != kMagic1) return HeaderCheck::badMagic;
    header.type = get<std::uint16_t>(in + 2);
    header.id = get<std::uint32_t>(in + 4);
    header.length = get<std::uint32_t>(in + 8);
    return header.length > kMaxPayload ? HeaderCheck::tooLarge : HeaderCheck::ok;
}

// The inversion on entry undoes the one on return, so calls chain: crc32(b, crc32(a)) is the
// checksum of a followed by b. An empty span returns `crc` unchanged.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    crc = ~crc;
    for (std::uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

Frame makeFrame(std::uint16_t type, std::uint32_t id, std::span<const std::uint8_t> payload, bool checksummed,
                Pieces gathered) {
    Frame frame;
    std::size_t length = payload.size();
    for (const auto piece : gathered) length += piece.size();
    encodeHeader({type, id, static_cast<std::uint32_t>(length)}, frame.head);
    frame.payload = payload;
    frame.gathered = gathered;
    frame.checksummed = checksummed;
    if (checksummed) {
        // The header's check has to be in place before the trailer is computed, because the
        // trailer covers it as well as the header, the payload and the gathered pieces in order.
        const std::uint32_t check = crc32({frame.head, kHeaderSize});
        std::memcpy(frame.head + kHeaderSize, &check, sizeof check);
        std::uint32_t crc = crc32(payload, crc32(frame.head));
        for (const auto piece : gathered) crc = crc32(piece, crc);
        std::memcpy(frame.trailer, &crc, sizeof crc);
    }
    return frame;
}

std::vector<std::uint8_t> Frame::bytes() const {
    std::vector<std::uint8_t> out;
    const auto whole = parts();
    out.insert(out.end(), whole[0].begin(), whole[0].end());
    out.insert(out.end(), whole[1].begin(), whole[1].end());
    // The gathered pieces go between payload and trailer, the order in which the trailer's
    // checksum took them.
    for (const auto piece : gathered) out.insert(out.end(), piece.begin(), piece.end());
    out.insert(out.end(), whole[2].begin(), whole[2].end());
    return out;
}

// Needs the head alone, so a damaged length can be found before the payload it counts is read.
bool headerCheckMatches(const std::uint8_t head[kHeaderSize + kHeaderCheckSize]) {
    return get<std::uint32_t>(head + kHeaderSize) == crc32({head, kHeaderSize});
}

bool trailerMatches(const std::uint8_t head[kHeaderSize + kHeaderCheckSize], std::span<const std::uint8_t> payload,
                    const std::uint8_t trailer[kChecksumSize]) {
    return get<std::uint32_t>(trailer) == crc32(payload, crc32({head, kHeaderSize + kHeaderCheckSize}));
}

// Each append flattens first; otherwise its bytes would land ahead of pieces gathered earlier.
Writer &Writer::u8(std::uint8_t v) { flatten(); data_.push_back(v); return *this; }
Writer &Writer::u16(std::uint16_t v) { flatten(); put(data_, v); return *this; }
Writer &Writer::u32(std::uint32_t v) { flatten(); put(data_, v); return *this; }
Writer &Writer::i32(std::int32_t v) { flatten(); put(data_, v); return *this; }
Writer &Writer::f64(double v) { flatten(); put(data_, v); return *this; }

Writer &Writer::text(std::string_view s) {
    // Cut before the count is written, so that count and bytes agree.
    if (s.size() > kMaxText) s = s.substr(0, kMaxText);
    u16(static_cast<std::uint16_t>(s.size()));
    append(data_, s.data(), s.size());
    return *this;
}

Writer &Writer::bytes(std::span<const std::uint8_t> b) {
    u32(static_cast<std::uint32_t>(b.size()));
    return raw(b);
}

Writer &Writer::f64s(std::span<const double> v) {
    // The count is of elements, not bytes: two doubles take 4 + 16 bytes.
    u32(static_cast<std::uint32_t>(v.size()));
    append(data_, v.data(), v.size_bytes());
    return *this;
}

Writer &Writer::i32s(std::span<const std::int32_t> v) {
    u32(static_cast<std::uint32_t>(v.size()));
    append(data_, v.data(), v.size_bytes());
    return *this;
}

// Writes a provisional count and makes room for `room` elements, returning where the first goes.
// The pointer holds only until the vector next grows, so fill the array and call endArray before
// writing anything else.
std::uint8_t *Writer::beginArray(std::uint32_t room, std::size_t size) {
    flatten();
    arrayAt_ = data_.size();
    arrayElement_ = size;
    u32(room);
    data_.resize(data_.size() + std::size_t{room} * size);
    return data_.data() + arrayAt_ + sizeof room;
}

// Sets the real count and cuts the unused room. With an array begun at offset 4 for 10 doubles,
// the vector holds 88 bytes; endArray(3) leaves 4 + 4 + 24 = 32. `written` must not exceed the
// room asked for.
void Writer::endArray(std::uint32_t written) {
    std::memcpy(data_.data() + arrayAt_, &written, sizeof written);
    data_.resize(arrayAt_ + sizeof written + std::size_t{written} * arrayElement_);
}

Writer &Writer::raw(std::span<const std::uint8_t> b) {
    flatten();
    append(data_, b.data(), b.size());
    return *this;
}

// Lists the piece without copying it. `keep` holds its owner until flatten or clear; without one,
// the caller must keep the bytes alive that long. Successive pieces of one owner store it once.
void Writer::gather(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keep) {
    if (bytes.empty()) return;
    gathered_.push_back(bytes);
    gatheredSize_ += bytes.size();
    if (keep && (kept_.empty() || kept_.back() != keep)) kept_.push_back(std::move(keep));
}

void Writer::flatten() const {
    if (gathered_.empty()) return;
    // Copy before kept_ is cleared: dropping the last owner could free the bytes a piece points
    // to.
    for (const auto piece : gathered_) append(data_, piece.data(), piece.size());
    gathered_.clear();
    kept_.clear();
    gatheredSize_ = 0;
}

const Bytes &Writer::data() const {
    flatten();
    return data_;
}

Bytes Writer::take() {
    // Gathered pieces must be in the vector before it is moved out, or the result would lack them.
    flatten();
    return std::move(data_);
}

std::vector<std::uint8_t> Writer::vector() const {
    flatten();
    return {data_.begin(), data_.end()};
}

// Unlike flatten, drops the gathered pieces uncopied and releases their owners.
void Writer::clear() {
    data_.clear();
    gathered_.clear();
    kept_.clear();
    gatheredSize_ = 0;
}

// A failure sticks and leaves `at` and the position alone. Taking 0 bytes at the end succeeds.
bool Reader::take(std::size_t n, const std::uint8_t *&at) {
    if (!ok_ || rest_.size() < n) {
        ok_ = false;
        return false;
    }
    at = rest_.data();
    rest_ = rest_.subspan(n);
    return true;
}

// A failed read gives zero, so a caller can read a whole list of fields and check for failure once
// at the end.
#define ZELWIRE_READ(T, name)                          \
    T Reader::name() {                                 \
        const std::uint8_t *at = nullptr;              \
        return take(sizeof(T), at) ? get<T>(at) : T{}; \
    }
ZELWIRE_READ(std::uint8_t, u8)
ZELWIRE_READ(std::uint16_t, u16)
ZELWIRE_READ(std::uint32_t, u32)
ZELWIRE_READ(std::int32_t, i32)
ZELWIRE_READ(double, f64)
#undef ZELWIRE_READ

std::string Reader::text() {
    // If the count itself can't be read, n is 0, yet take still refuses because ok_ is already
    // false.
    const std::uint16_t n = u16();
    const std::uint8_t *at = nullptr;
    if (!take(n, at)) return {};
    return std::string(reinterpret_cast<const char *>(at), n);
}

std::string_view Reader::textView() {
    const std::uint16_t n = u16();
    const std::uint8_t *at = nullptr;
    if (!take(n, at)) return {};
    return {reinterpret_cast<const char *>(at), n};
}

// The result points into the reader's input and is good only as long as those bytes are.
std::span<const std::uint8_t> Reader::bytesView() {
    const std::uint32_t n = u32();
    const std::uint8_t *at = nullptr;
    if (!take(n, at)) return {};
    return {at, n};
}

std::vector<std::uint8_t> Reader::bytes() {
    const std::uint32_t n = u32();
    const std::uint8_t *at = nullptr;
    if (!take(n, at)) return {};
    return std::vector<std::uint8_t>(at, at + n);
}

// Returns the count sent, not the count copied: 10 bytes into a room of 4 copy 4, return 10 and
// move the reader past all 10.
std::uint32_t Reader::bytesInto(std::uint8_t *out, std::uint32_t room) {
    const std::uint32_t n = u32();
    const std::uint8_t *at = nullptr;
    if (!take(n, at)) return 0;
    const std::uint32_t written = n < room ? n : room;
    if (written > 0) std::memcpy(out, at, written);
    return n;
}

std::vector<double> Reader::f64s() {
    const std::uint32_t n = u32();
    const std::uint8_t *at = nullptr;
    // Dividing keeps a huge count from wrapping the product where size_t is 32 bits, and refuses
    // it before the vector is allocated: 20 bytes left allow 2 doubles, not 3. ok_ is set here
    // because a failed first test skips take.
    if (n > rest_.size() / sizeof(double) || !take(std::size_t{n} * sizeof(double), at)) {
        ok_ = false;
        return {};
    }
    std::vector<double> v(n);
    if (n > 0) std::memcpy(v.data(), at, std::size_t{n} * sizeof(double));  // an empty vector's data() may be null
    return v;
}

std::vector<std::int32_t> Reader::i32s() {
    const std::uint32_t n = u32();
    const std::uint8_t *at = nullptr;
    if (n > rest_.size() / sizeof(std::int32_t) || !take(std::size_t{n} * sizeof(std::int32_t), at)) {
        ok_ = false;
        return {};
    }
    std::vector<std::int32_t> v(n);
    if (n > 0) std::memcpy(v.data(), at, std::size_t{n} * sizeof(std::int32_t));
    return v;
}

std::uint32_t Reader::f64sInto(double *out, std::uint32_t room) {
    const std::uint32_t n = u32();
    const std::uint8_t *at = nullptr;
    if (n > rest_.size() / sizeof(double) || !take(std::size_t{n} * sizeof(double), at)) {
        ok_ = false;
        return 0;
    }
    // The reader is already past all n elements, so the next field reads correctly even when the
    // copy is cut; a result above `room` tells the caller it was.
    const std::uint32_t written = n < room ? n : room;
    if (written > 0) std::memcpy(out, at, std::size_t{written} * sizeof(double));
    return n;
}

}  // namespace zelwire
