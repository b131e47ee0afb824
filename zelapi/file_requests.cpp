#include "zelapi/file_requests.h"

#include <algorithm>
#include <cstring>

#include "zelapi/exchange.h"

namespace zelapi {

using zelwire::FsError;
namespace msg = zelwire::msg;

void failFs(FsError code, std::string_view detail) { fail(static_cast<int>(code), detail); }

bool targetText(const char *text, std::string_view what) {
    if (text == nullptr) {
        failFs(FsError::badName, "no " + std::string(what));
        return false;
    }
    if (std::strlen(text) > zelwire::kMaxText) {
        failFs(FsError::pathTooLong, std::string(what) + " of " + std::to_string(std::strlen(text)) + " bytes");
        return false;
    }
    return true;
}

std::size_t chunkSize(const Target &target) {
    constexpr std::size_t kSmallest = 1024;
    // A chunk a line's noise seldom hits: at a bit error rate of 1e-5 one
    // in four is sent again (a second's worth at 115200 baud: three in five).
    constexpr std::size_t kLargestOnSerial = 4096;
    if (target.endpoint.kind != Endpoint::Kind::serial) return zelwire::kMaxFileChunk;
    // 10 bits a byte on the line.
    const std::size_t perSecond = target.endpoint.baudRate / 10;
    return std::clamp<std::size_t>(perSecond, kSmallest, kLargestOnSerial);
}

std::int64_t readChunks(Target &target, std::int32_t handle, std::int32_t offset, std::size_t count,
                        std::uint8_t *into) {
    const std::size_t chunk = chunkSize(target);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t want = std::min(chunk, count - done);
        Call<msg::fsRead> call(target);
        if (!call.run({handle, offset + static_cast<std::int32_t>(done), static_cast<std::int32_t>(want)})) return -1;
        const std::span<const std::uint8_t> bytes = call.reply().data;
        const std::size_t got = bytes.size();
        if (got > 0) std::memcpy(into + done, bytes.data(), std::min(got, want));
        if (got > want) {
            call.refuse("fsRead gave " + std::to_string(got) + " bytes for " + std::to_string(want));
            return -1;
        }
        done += got;
        if (got < want) break;  // the file's end
    }
    return static_cast<std::int64_t>(done);
}

bool writeChunks(Target &target, std::int32_t handle, const std::uint8_t *data, std::size_t count) {
    const std::size_t chunk = chunkSize(target);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(chunk, count - done);
        if (!ask<msg::fsWrite>(target, {handle, {data + done, n}})) return false;
        done += n;
    }
    return true;
}

}  // namespace zelapi
