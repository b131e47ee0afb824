// Reading a whole file that must be a regular file of bounded size: an
// application file or the secret file. A FIFO or device is refused before it
// is read, so a read never waits.
#ifndef ZEL_ZELAPI_REGULAR_FILE_H
#define ZEL_ZELAPI_REGULAR_FILE_H

#include <cstddef>
#include <string>

namespace zelapi {

enum class FileRead { ok, missing, notRegular, tooLarge, unreadable };

FileRead readRegularFile(const std::string &path, std::size_t maxBytes, std::string &content);

}  // namespace zelapi

#endif
