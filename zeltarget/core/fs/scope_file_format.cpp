/*
 * Turns a scope file's header into bytes and back, field by field in one fixed order that both
 * directions must share. ScopeFileHeader::size() ties them together: the encoder stores it and
 * pads to it, and the decoder recomputes it from the signals and names it read and compares.
 */
#include "zeltarget/core/fs/scope_file_format.h"

#include <algorithm>
#include <cstring>

#include "proto/wire.h"

namespace zeltarget::fs {
namespace {

std::size_t roundUp8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

}  // namespace

// Four bytes per signal index, and a two-byte length plus the text per name: signals named "x" and
// "yz" make 48 + 8 + 3 + 4 = 63, rounded up to 64.
std::size_t ScopeFileHeader::size() const {
    std::size_t n = kScopeFileFixed + 4 * signals.size();
    for (const std::string &name : names) n += 2 + name.size();
    return roundUp8(n);
}

std::vector<std::uint8_t> encodeHeader(const ScopeFileHeader &h) {
    zelwire::Writer out;
    out.raw(kScopeFileMagic)
        .u16(kScopeFileVersion)
        .u16(std::uint16_t(h.signals.size()))
        .u32(std::uint32_t(h.size()))
        .i32(h.scope)
        .f64(h.interval);
    const auto u64 = [&out](std::uint64_t v) { out.u32(std::uint32_t(v)).u32(std::uint32_t(v >> 32)); };
    u64(h.rows);
    u64(h.first);
    u64(h.capacity);
    for (std::int32_t s : h.signals) out.i32(s);
    // No count of names is stored; the decoder reads as many as there are signals, so the two
    // lists must be equally long.
    for (const std::string &name : h.names) out.text(name);
    std::vector<std::uint8_t> bytes = out.vector();
    bytes.resize(h.size(), 0);
    return bytes;
}

bool decodeHeader(std::span<const std::uint8_t> bytes, ScopeFileHeader &h) {
    if (bytes.size() < kScopeFileFixed || !std::equal(std::begin(kScopeFileMagic), std::end(kScopeFileMagic), bytes.begin()))
        return false;
    zelwire::Reader in(bytes.subspan(4));
    const std::uint16_t version = in.u16(), count = in.u16();
    const std::uint32_t size = in.u32();
    h.scope = in.i32();
    h.interval = in.f64();
    const auto u64 = [&in] {
        // The low half is read in a statement of its own because C++ leaves the order of the
        // operands of | open.
        const std::uint64_t low = in.u32();
        return low | std::uint64_t(in.u32()) << 32;
    };
    h.rows = u64();
    h.first = u64();
    h.capacity = u64();
    h.signals.clear();
    h.names.clear();
    for (std::uint16_t i = 0; i < count; ++i) h.signals.push_back(in.i32());
    for (std::uint16_t i = 0; i < count; ++i) h.names.push_back(in.text());
    // Everything is judged only here, after `h` has been overwritten, so its contents mean nothing
    // when this gives false.
    return in.ok() && version == kScopeFileVersion && size == h.size() && size <= bytes.size();
}

}  // namespace zeltarget::fs
