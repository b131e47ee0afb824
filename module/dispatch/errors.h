// The one error reporter.
#ifndef ZEL_MODULE_DISPATCH_ERRORS_H
#define ZEL_MODULE_DISPATCH_ERRORS_H

namespace zelgate {

// Local error codes stored in errorState.
enum ErrorCode : int {
    kErrNone = 0,
    kErrComplex = 1,
    kErrNotChar = 2,
    kErrUnknown = 3,
    kErrNotDouble = 4,
    kErrTooManyDimensions = 5,
    kErrMemory = 7,
    kErrScopeIndexScalar = 8,
    kErrNotRowVector = 9,
    kErrTooManySignals = 11,
    kErrTooManyValues = 12,
};

// Raises the pending local error, else the target API's last error (closing
// the connection of currentSlot first when the error says the link was lost);
// returns only when neither is set.
void raiseIfError();

// What raiseIfError would raise, without raising it (the link of currentSlot
// is closed all the same on a link loss): the text, valid until the next
// report, or nullptr when no error is pending.
const char *pendingErrorText();

// Stores a local error code and reports it at once.
[[noreturn]] void raiseLocal(ErrorCode code);

// True for the last-error codes that mean the link to the target failed.
bool isLinkLoss(int code);

}  // namespace zelgate

#endif
