#include "proto/printable.h"

#include <cstddef>

namespace zelwire {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at text[at] (a lead byte of
// 0xC2 or above), 0 when it is not one.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if (!continuation(static_cast<unsigned char>(text[at + i]))) return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out(text);
    for (std::size_t at = 0; at < out.size();) {
        const auto c = static_cast<unsigned char>(out[at]);
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            out[at++] = kControlStandIn;
            continue;
        }
        if (c < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = utf8Length(out, at);
        // U+0080 to U+009F: C2 80 to C2 9F, one stand-in for the character.
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(out[at + 1]) <= 0x9F) {
            out.replace(at, 2, 1, kControlStandIn);
            ++at;
            continue;
        }
        at += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace zelwire
