// The requests of the target's file system that the file and transfer
// entries share: reads and writes of an open file in chunks that fit a
// frame and the link's deadline, and the checks of texts handed to the
// target.
#ifndef ZEL_ZELAPI_FILE_REQUESTS_H
#define ZEL_ZELAPI_FILE_REQUESTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "proto/fs_errors.h"
#include "zelapi/registry.h"

namespace zelapi {

class Pipeline;

// Sets a file-system code as the last error.
void failFs(zelwire::FsError code, std::string_view detail = {});

// A path, file name or mode for the target: false, with the last error set,
// for none or one longer than a text carries.
bool targetText(const char *text, std::string_view what);

// The most bytes one fsRead or fsWrite moves on this link: the frame's
// bound, and on a serial line what it carries in about a second, so that a
// chunk keeps within the request's deadline.
std::size_t chunkSize(const Target &target);

// How many chunks a transfer keeps in flight (kChunksInFlight on a TCP
// link); a serial line keeps one, so that each chunk keeps within its
// request's deadline.
std::size_t chunksInFlight(const Target &target);

// Reads `count` bytes from `offset` of the open file, chunks in flight,
// handing each to `take`: its bytes (valid for the call, or for as long as
// take keeps the reply's buffer, Pipeline::takeReply), where they begin in
// the count, and the reads; false from take ends the read with the last
// error as take set it. Gives the bytes read, fewer at the file's end; -1
// when a request failed (the last error set).
using TakeChunk = std::function<bool(std::span<const std::uint8_t>, std::size_t, Pipeline &)>;
std::int64_t readChunksInto(Target &target, std::int32_t handle, std::int32_t offset, std::size_t count,
                            const TakeChunk &take);
// Reads `count` bytes from `offset` of the open file into `into`, in chunks.
// Gives the bytes read, fewer at the file's end; -1 when a request failed
// (the last error set).
std::int64_t readChunks(Target &target, std::int32_t handle, std::int32_t offset, std::size_t count,
                        std::uint8_t *into);
// Writes `count` bytes at the open file's position, in chunks.
bool writeChunks(Target &target, std::int32_t handle, const std::uint8_t *data, std::size_t count);

}  // namespace zelapi

#endif
