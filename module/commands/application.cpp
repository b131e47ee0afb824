// Application and run control: the application's lifecycle on the target, its
// timing and execution status, and the raw text channels to the target.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "module/commands/number_getter.h"
#include "module/commands/text_messages.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/host_calls.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "api/zelapi_buffers.h"
#include "module/binding/slots.h"

namespace zelgate {
namespace {

// The TET statistics: the entry fills two doubles; the second is an output
// only when two are wanted. The entry's error is raised before any output.
void tetGetter(const Call &call, void (*entry)(int port, double *tet)) {
    if (call.nlhs > 0) {
        double tet[2] = {0.0, 0.0};
        entry(call.port, tet);
        raiseIfError();
        call.plhs[0] = scalarOut(tet[0]);
        if (call.nlhs == 2) call.plhs[1] = scalarOut(tet[1]);
    }
    raiseIfError();
}

// Queries answered by a fixed message whose reply is one number.
void replyNumberQuery(const Call &call, const char *message, double (*read)()) {
    if (call.nlhs > 0) {
        sendFixedMessage(call.port, message);
        call.plhs[0] = scalarOut(read());
    }
    raiseIfError();
}

double replyAsIntValue() { return replyAsInt(); }

// Queries whose reply the host function "zelstrtok1" splits straight into the
// command's outputs; it is called also when no output is wanted. `checkSend`
// reports a failed send before the reply is split; without it, the reply area
// is split all the same and the send's error is raised afterwards.
void splitReplyQuery(const Call &call, const char *message, bool checkSend) {
    sendMessage(call.port, message);
    if (checkSend) raiseIfError();
    kxArray *reply = kxCreateString(replyBuffer);
    const kxArray *inputs[1] = {reply};
    kexCallTAVRIN(call.nlhs, call.plhs, 1, inputs, "zelstrtok1");
    kxDestroyArray(reply);
    raiseIfError();
}

// Starts (stops) the application unless the target reports it running (not
// running) already.
void changeRunState(const Call &call, bool wantRunning, void (*change)(int port)) {
    const bool running = api::ZelIsAppRunning(call.port) != 0;
    if (running != wantRunning) change(call.port);
    raiseIfError();
}

// The "start" request: the whole text, case-sensitive.
bool isStartRequest(const kxArray *value) {
    char *text = stringArg(value);
    const bool start = kxGetNumberOfElements(value) == sizeof msg::kStartRequest - 1 &&
                       std::memcmp(text, msg::kStartRequest, sizeof msg::kStartRequest - 1) == 0;
    kxFree(text);
    return start;
}

bool guiIsOpen() {
    kxArray *answer = callHostForValue("isguiopen", 0, nullptr);
    const bool open = toInt32(scalarArg(answer)) != 0;
    kxDestroyArray(answer);
    return open;
}

constexpr std::chrono::milliseconds kRebootSettle{50};

// Raw messages and packets: the reply area holds the expected reply length and
// 5 bytes more. The library is not told its size; it bounds every reply at
// zelbuf::kMessageReply bytes, so the area never has fewer. A negative
// expected length means nothing and is refused.
kxSize replyAreaSize(const kxArray *expectedLength) {
    const std::int32_t expected = toInt32(scalarArg(expectedLength));
    if (expected < 0) kexErrMsgTxt(msg::kNegativeReplyLength);
    return std::max(static_cast<kxSize>(expected) + zelbuf::kMessageReplySpare,
                    static_cast<kxSize>(zelbuf::kMessageReply));
}

char *newReplyArea(kxSize size) {
    void *area = kxCalloc(size, 1);
    if (area == nullptr) raiseLocal(kErrMemory);
    return static_cast<char *>(area);
}

// A packet is 4 bytes of its own, a 32-bit little-endian payload length L and
// the payload; only the 8 prefix bytes and L payload bytes are sent.
constexpr std::uint32_t kPacketPrefix = 8;
constexpr std::int64_t kLargestPacket = std::numeric_limits<std::int32_t>::max();

std::uint32_t packetPayloadLength(const char *packet) {
    std::uint32_t length = 0;
    for (int i = 7; i >= 4; --i) length = length << 8 | static_cast<unsigned char>(packet[i]);
    return length;
}

}  // namespace

// ---- Application lifecycle ---------------------------------------------------

void cmd_rlload(const Call &call) {
    char *file = stringArg(call.prhs[0], TextKind::kName);
    const bool start = call.nrhs > 1 && isStartRequest(call.prhs[1]);
    if (call.nrhs > 1 && !start) kexErrMsgTxt(msg::kSecondArgumentOnlyStart);

    // Nothing is loaded while the graphical interface is open, and that is no error.
    if (guiIsOpen()) {
        kxFree(file);
        raiseIfError();
        return;
    }

    if (file[0] == '-') {
        // "-name": a bare application name, taken as it is, without directory.
        api::ZelLoadApp(call.port, nullptr, file + 1);
        kxFree(file);
    } else {
        kxFree(file);
        // Directory and name only: the extension never reaches the target.
        kxArray *parts[2];
        const kxArray *inputs[1] = {call.prhs[0]};
        callHost("fileparts", 2, parts, 1, inputs);
        char *directory = stringArg(parts[0]);
        char *name = stringArg(parts[1]);
        kxDestroyArray(parts[0]);
        kxDestroyArray(parts[1]);
        api::ZelLoadApp(call.port, directory[0] != '\0' ? directory : nullptr, name);
        kxFree(directory);
        kxFree(name);
    }
    raiseIfError();

    // Started as asked, without asking first whether an application runs.
    if (start) {
        api::ZelStartApp(call.port);
        raiseIfError();
    }
}

void cmd_rlstart(const Call &call) { changeRunState(call, true, api::ZelStartApp); }

void cmd_rlstop(const Call &call) { changeRunState(call, false, api::ZelStopApp); }

void cmd_stopsess(const Call &call) {
    api::ZelUnloadApp(call.port);
    raiseIfError();
}

void cmd_getname(const Call &call) {
    if (call.nlhs > 0) {
        replyBuffer[0] = '\0';
        const char *name = api::ZelGetAppName(call.port, replyBuffer);
        // The library takes no size: never read past the buffer.
        replyBuffer[sizeof replyBuffer - 1] = '\0';
        call.plhs[0] = kxCreateString(name != nullptr ? name : "");
    }
    raiseIfError();
}

void cmd_zelreboot(const Call &call) {
    api::ZelReboot(call.port);
    raiseIfError();
    // A short pause for the target before its link is dropped.
    std::this_thread::sleep_for(kRebootSettle);
    api::ZelCloseConnection(call.port);
    // Closed whatever the close says: the next command opens the link again.
    currentSlot->connected = 0;
    raiseIfError();
}

// ---- Timing and execution status ----------------------------------------------

// Command, entry giving one number (double or 32-bit integer).
#define ZEL_NUMBER_GETTERS(X)       \
    X(getsimtime, ZelGetExecTime)   \
    X(gettfin, ZelGetStopTime)      \
    X(getts, ZelGetSampleTime)      \
    X(avgtet, ZelAverageTET)        \
    X(getdisp, ZelGetEcho)          \
    X(getnumop, ZelGetNumOutputs)   \
    X(getnumst, ZelGetNumStates)    \
    X(isrun, ZelIsAppRunning)       \
    X(isoverl, ZelIsOverloaded)

// Command, entry filling the two TET doubles.
#define ZEL_TET_GETTERS(X)    \
    X(mintet, ZelMinimumTET)  \
    X(maxtet, ZelMaximumTET)

// Command, fixed message, reader of the reply.
#define ZEL_REPLY_NUMBER_QUERIES(X)                                  \
    X(getsessiontime, msg::kMessageSessionTime, replyAsDouble)       \
    X(getsimmode, msg::kMessageSimulationMode, replyAsIntValue)

#define ZEL_DEFINE(command, entry) \
    void cmd_##command(const Call &call) { numberGetter(call, api::entry); }
ZEL_NUMBER_GETTERS(ZEL_DEFINE)
#undef ZEL_DEFINE

#define ZEL_DEFINE(command, entry) \
    void cmd_##command(const Call &call) { tetGetter(call, api::entry); }
ZEL_TET_GETTERS(ZEL_DEFINE)
#undef ZEL_DEFINE

#define ZEL_DEFINE(command, message, read) \
    void cmd_##command(const Call &call) { replyNumberQuery(call, message, read); }
ZEL_REPLY_NUMBER_QUERIES(ZEL_DEFINE)
#undef ZEL_DEFINE

#undef ZEL_NUMBER_GETTERS
#undef ZEL_TET_GETTERS
#undef ZEL_REPLY_NUMBER_QUERIES

void cmd_settfin(const Call &call) {
    if (call.nrhs == 0) {
        // Without an argument the target gets its stop-time message; the reply is not used.
        sendFixedMessage(call.port, msg::kMessageStopTime);
    } else {
        double stopTime = scalarArg(call.prhs[0]);
        // An infinite or undefined stop time goes to the target as -1.
        if (stopTime == kxGetInf() || std::isnan(stopTime)) stopTime = -1.0;
        api::ZelSetStopTime(call.port, stopTime);
    }
    raiseIfError();
}

void cmd_setts(const Call &call) {
    api::ZelSetSampleTime(call.port, scalarArg(call.prhs[0]));
    raiseIfError();
}

// The echo flag is the logical negation of the argument; getdisp reports the
// flag as it is.
void cmd_setdisp(const Call &call) {
    const std::int32_t display = toInt32(scalarArg(call.prhs[0]));
    api::ZelSetEcho(call.port, display == 0 ? 1 : 0);
    raiseIfError();
}

// ---- Text messages ---------------------------------------------------------------

void cmd_sendmsg(const Call &call) {
    char *text = stringArg(call.prhs[0]);
    const kxSize size = replyAreaSize(call.prhs[1]);
    char *area = newReplyArea(size);
    api::ZelSendMessage(call.port, text, area);
    // The library takes no size: the reply is read no further than the area.
    area[size - 1] = '\0';
    if (call.nlhs > 0) call.plhs[0] = kxCreateString(area);
    kxFree(text);
    kxFree(area);
    raiseIfError();
}

void cmd_sendstring(const Call &call) {
    // The packet keeps its zero bytes: its length comes from its length field.
    char *packet = stringArg(call.prhs[0]);
    const kxSize held = kxGetNumberOfElements(call.prhs[0]);
    const kxSize size = replyAreaSize(call.prhs[1]);
    if (held < kPacketPrefix) kexErrMsgTxt(msg::kPacketTooShort);
    const std::uint32_t payload = packetPayloadLength(packet);
    // The entry takes the packet's length as a 32-bit integer.
    if (payload > held - kPacketPrefix || payload > kLargestPacket - kPacketPrefix)
        kexErrMsgTxt(msg::kPacketLengthTooLarge);

    char *area = newReplyArea(size);
    const int replyLength = api::ZelSendString(call.port, packet, static_cast<int>(payload + kPacketPrefix), area);
    const std::int64_t replySize = static_cast<std::int64_t>(replyLength) + kPacketPrefix;
    kxFree(packet);
    if (replySize < 0 || static_cast<std::uint64_t>(replySize) > size) {
        // A failed send explains a reply length that makes no sense.
        kxFree(area);
        raiseIfError();
        kexErrMsgTxt(msg::kReplyOutsideArea);
    }
    if (call.nlhs > 0) {
        const auto bytes = static_cast<kxSize>(replySize);
        kxArray *reply = kxCreateNumericMatrix(1, bytes, kxUINT8_CLASS, kxREAL);
        if (bytes > 0) std::memcpy(kxGetData(reply), area, bytes);
        call.plhs[0] = reply;
    }
    kxFree(area);
    raiseIfError();
}

// Command, fixed message, whether a failed send is reported before the split.
#define ZEL_SPLIT_REPLY_QUERIES(X)                      \
    X(getchecksum, msg::kMessageChecksum, true)         \
    X(getlogstatus, msg::kMessageLogStatus, false)

#define ZEL_DEFINE(command, message, checkSend) \
    void cmd_##command(const Call &call) { splitReplyQuery(call, message, checkSend); }
ZEL_SPLIT_REPLY_QUERIES(ZEL_DEFINE)
#undef ZEL_DEFINE
#undef ZEL_SPLIT_REPLY_QUERIES

}  // namespace zelgate
