// The bulk parameter update: values sent to the target as text messages, in
// chunks framed by a start and an end message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "module/commands/text_messages.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "api/zelapi_buffers.h"

namespace zelgate {

namespace {

constexpr std::size_t kWorkingBufferSize = zelbuf::kBulk;
constexpr int kChunkValues = 1024;
// A chunk message, its ";" included, is sent only when shorter than this.
constexpr int kChunkLimit = 8000;
constexpr int kChunkSends = 5;
// The longest value in a chunk: its comma, a sign and ten digits.
constexpr int kLongestValue = 12;
static_assert(kChunkLimit + kLongestValue <= kWorkingBufferSize, "a value is written in place before its check");

// Writes the value as "%d" does and gives the end. A chunk has up to 1024
// values, and a format per value costs more than the exchange itself
// (std::to_chars would leave its templates among the module's exports).
char *writeDecimal(char *out, std::int32_t value) {
    static constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                     100000, 1000000, 10000000, 100000000, 1000000000};
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    if (value < 0) *out++ = '-';
    int count = 1;
    while (count < 10 && magnitude >= kPowersOfTen[count]) ++count;
    // The digits straight into place, the last first.
    char *const end = out + count;
    for (char *digit = end; digit != out; magnitude /= 10) *--digit = static_cast<char>('0' + magnitude % 10);
    return end;
}

// Composes the chunk message of `count` values into `message` (the working
// buffer). Gives false, leaving the message unfinished, as soon as it would
// reach kChunkLimit characters, so that composing never runs past the buffer.
bool composeChunk(char *message, const double *values, int count) {
    int length = std::snprintf(message, kWorkingBufferSize, msg::kChunkHead, count);
    // The value list starts right after the four blanks of the head.
    const int listStart = length;
    for (int i = 0; i < count; ++i) {
        // Written in place: the message stays shorter than kChunkLimit, and
        // a value is at most kLongestValue characters.
        char *const value = message + length;
        *value = msg::kChunkSeparator;
        const int size = static_cast<int>(writeDecimal(value + 1, toInt32(values[i])) - value);
        if (length + size + 1 >= kChunkLimit) return false;
        length += size;
    }
    // The list's length, from its first value on (its leading comma is not
    // counted), over the four blanks.
    char listLength[16];
    std::snprintf(listLength, sizeof listLength, msg::kChunkListLength, length - listStart - 1);
    std::memcpy(message + listStart - 4, listLength, 4);
    std::memcpy(message + length, msg::kChunkEnd, sizeof msg::kChunkEnd);
    return true;
}

// Sends the chunk until the target accepts it, at most kChunkSends times.
void sendChunk(int port, const char *message) {
    for (int send = 0; send < kChunkSends; ++send) {
        sendFixedMessage(port, message);
        if (std::strcmp(replyBuffer, msg::kRejectedReply) != 0) return;
    }
    kexErrMsgTxt(msg::kUpdateCommunicationError);
}

}  // namespace

// The argument: element 2 holds the number of values N, elements 3 to N + 2
// the values; element 1 and elements beyond N + 2 are not read.
void cmd_setdtparam(const Call &call) {
    auto *message = static_cast<char *>(kxCalloc(kWorkingBufferSize, 1));
    if (message == nullptr) raiseLocal(kErrMemory);
    const DoubleMatrix matrix = doubleMatrixArg(call.prhs[0]);
    if (matrix.count() < 2) kexErrMsgTxt(msg::kMatrixTooSmall);
    const int total = toInt32(matrix.data[1]);
    if (static_cast<std::int64_t>(matrix.count()) < static_cast<std::int64_t>(total) + 2)
        kexErrMsgTxt(msg::kMatrixTooSmall);

    std::snprintf(message, kWorkingBufferSize, msg::kUpdateStart, total);
    sendFixedMessage(call.port, message);

    const double *next = matrix.data + 2;
    for (int remaining = total; remaining > 0;) {
        const int count = remaining > kChunkValues ? kChunkValues : remaining;
        remaining -= count;
        const bool composed = composeChunk(message, next, count);
        next += count;
        if (composed)
            sendChunk(call.port, message);
        else
            kexPrintf("%s", msg::kChunkTooLong);
    }

    kxFree(message);
    sendFixedMessage(call.port, msg::kUpdateEnd);
}

}  // namespace zelgate
