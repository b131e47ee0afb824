// Where the system moves no connection's bytes into a file, no transfer
// asks for it (Transport::movesFileBytes is false).
#include "zelapi/pipe_fetch.h"

#include "zelapi/file_requests.h"

namespace zelapi {

std::int64_t fetchThroughPipe(Target &, std::int32_t, std::size_t, HostFileOut &, bool &written) {
    written = true;
    failFs(zelwire::FsError::hostWrite, "no pipe on this system");
    return -1;
}

}  // namespace zelapi
