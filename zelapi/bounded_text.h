// Texts into the caller's areas, never past their size.
#ifndef ZEL_ZELAPI_BOUNDED_TEXT_H
#define ZEL_ZELAPI_BOUNDED_TEXT_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace zelapi {

// Writes `text`, cut to fit `size` bytes with its NUL; an area of no byte is left alone.
inline void copyText(std::string_view text, char *area, std::size_t size) {
    if (area == nullptr || size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    if (n > 0) std::memcpy(area, text.data(), n);  // an empty view may have no data
    area[n] = '\0';
}

}  // namespace zelapi

#endif
