// kexPrintf and the sink its text goes to.
#include "host/runtime/exports.h"

#include <cstdarg>
#include <cstdio>

#include "host/runtime/runtime.h"

namespace hostrt {

void setPrintSink(PrintSink sink) { detail::runtime().sink = std::move(sink); }

}  // namespace hostrt

extern "C" int kexPrintf(const char *format, ...) {
    if (format == nullptr) return 0;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // Measuring the length uses up args, so the formatting pass needs a copy of its own.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The extra byte is for the terminator, which falls on the string's own: a text of 3
        // characters passes 4.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    // Empty text (0) and a formatting error (negative) end here and never reach the sink.
    if (length <= 0) return length;

    const hostrt::detail::Runtime &rt = hostrt::detail::runtime();
    if (rt.sink && !rt.exiting) {
        rt.sink(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return length;
}
