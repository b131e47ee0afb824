// A transfer's chunks from the target moved by the system from the
// connection into the host file (Linux), never through the library's memory.
#ifndef ZEL_ZELAPI_PIPE_FETCH_H
#define ZEL_ZELAPI_PIPE_FETCH_H

#include <cstddef>
#include <cstdint>

#include "zelapi/host_file.h"
#include "zelapi/registry.h"

namespace zelapi {

// Reads `count` bytes of the open target file from its start into `out`,
// chunks in flight, on a connection that moves file bytes
// (Transport::movesFileBytes). Each chunk goes from the socket into a pipe
// that a writer thread of its own empties into the file, while the link
// brings the next. Gives the bytes read, fewer at the file's end, or -1 when
// a request failed (the last error set, unless the host file's write
// failed: then `written` is false, with out.reason()).
std::int64_t fetchThroughPipe(Target &target, std::int32_t handle, std::size_t count, HostFileOut &out, bool &written);

}  // namespace zelapi

#endif
