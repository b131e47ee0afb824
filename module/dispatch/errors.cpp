#include "module/dispatch/errors.h"

#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "module/binding/slots.h"
#include "api/zelapi_buffers.h"
#include "api/zelapi_codes.h"

namespace zelgate {
namespace {

const char *localMessage(int code) {
    switch (code) {
    case kErrComplex: return msg::kComplexNotPermitted;
    case kErrNotChar: return msg::kNotChar;
    case kErrNotDouble: return msg::kNotDouble;
    case kErrTooManyDimensions: return msg::kMoreThanTwoDimensions;
    case kErrMemory: return msg::kMemoryAllocation;
    case kErrScopeIndexScalar: return msg::kScopeIndexScalar;
    case kErrNotRowVector: return msg::kMustBeRowVector;
    case kErrTooManySignals: return msg::kTooManySignals;
    case kErrTooManyValues: return msg::kTooManyValues;
    default: return msg::kUnknownError;  // code 3, and any code without a text of its own
    }
}

// The text of a target file-system error.
char fileErrorText[zelbuf::kFileErrorText];

}  // namespace

bool isLinkLoss(int code) { return zelcode::isLinkLoss(code); }

[[noreturn]] void raiseLocal(ErrorCode code) {
    errorState = code;
    raiseIfError();
    // raiseIfError cannot return with errorState set.
    kexErrMsgTxt(msg::kUnknownError);
}

void raiseIfError() {
    if (const char *text = pendingErrorText()) kexErrMsgTxt(text);
}

const char *pendingErrorText() {
    if (errorState != kErrNone) return localMessage(errorState);

    const int code = api::ZelGetLastError();
    if (code == 0) return nullptr;

    // Before the first command with a connection there is no current slot:
    // the error is still reported, from the library's own text, and no slot
    // is touched.
    if (currentSlot != nullptr) {
        if (isLinkLoss(code)) {
            api::ZelCloseConnection(currentSlot->port);
            currentSlot->connected = 0;
        } else if (zelcode::isFsCode(code)) {
            fileErrorText[0] = '\0';
            api::ZelFSGetError(currentSlot->port, code, fileErrorText);
            fileErrorText[sizeof fileErrorText - 1] = '\0';
            return fileErrorText;
        }
    }
    messageBuffer[0] = '\0';
    const char *text = api::ZelErrorMsg(code, messageBuffer);
    // The library takes no size: a text it wrote into the buffer ends there.
    messageBuffer[sizeof messageBuffer - 1] = '\0';
    return text != nullptr ? text : messageBuffer;
}

}  // namespace zelgate
