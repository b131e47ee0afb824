// The library's error codes, its last error with the detail that came with
// it, and the texts of the codes.
#ifndef ZEL_ZELAPI_ERRORS_H
#define ZEL_ZELAPI_ERRORS_H

#include <string>
#include <string_view>

#include "api/zelapi_codes.h"
#include "proto/messages.h"

namespace zelapi {

// Every code of the library's table (api/zelapi_codes.h) by its name.
namespace Code {
inline constexpr int none = 0;
#define ZELAPI_CODE(code, name, origin, text) inline constexpr int name = code;
ZEL_ERROR_CODES(ZELAPI_CODE)
#undef ZELAPI_CODE
}  // namespace Code

// The link failed: the library closed it (api/zelapi_codes.h).
inline bool isLinkLoss(int code) { return zelcode::isLinkLoss(code); }


// Sets the last error, with a detail text (the target's reason, a path, the
// system's error) that ZelErrorMsg appends to the code's text.
void fail(int code, std::string_view detail = {});

int lastError();
// The caller's own setting: clears the detail.
void setLastError(int code);

// The last error with its detail, to be set again once a failure that
// follows it is dropped (a reply read only to keep the link in step).
struct KeptError {
    int code = 0;
    std::string detail;
};
KeptError keepError();
void restoreError(const KeptError &kept);

// The code's text, followed by ": detail" when the last error is this code
// and came with a detail that has a word of its own (one that only restates
// the code's text is left out); cut to fit `size` bytes with the NUL.
void errorText(int code, char *buffer, int size);
// The code's text alone ("Unknown error" for a code without one); lives as
// long as the library.
const char *baseText(int code);

}  // namespace zelapi

#endif
