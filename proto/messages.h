// The requests of the wire protocol, the value and text properties that the
// generic get/set requests carry, and the status codes of replies. Numbers are
// wire values: never renumber one, only add.
#ifndef ZEL_PROTO_MESSAGES_H
#define ZEL_PROTO_MESSAGES_H

#include <cstdint>

#include "proto/wire.h"

namespace zelwire {

// Request types. The payload of each request and of its reply is given in
// docs/protocol.md; the reply's type is the request's with kReplyBit set.
enum class Msg : std::uint16_t {
    // link
    hello = 0x0101,
    ping = 0x0102,
    reboot = 0x0103,
    version = 0x0104,
    // application and run control
    loadApp = 0x0201,
    loadStoredApp = 0x0202,
    unloadApp = 0x0203,
    startApp = 0x0204,
    stopApp = 0x0205,
    appName = 0x0206,
    getValue = 0x0207,
    setValue = 0x0208,
    getText = 0x0209,
    setText = 0x020A,
    // parameters and signals
    paramName = 0x0301,
    paramIndex = 0x0302,
    paramDims = 0x0303,
    getParam = 0x0304,
    setParam = 0x0305,
    signalName = 0x0306,
    signalIndex = 0x0307,
    signalWidth = 0x0308,
    getSignals = 0x0309,
    saveParamSet = 0x030A,
    loadParamSet = 0x030B,
    // logs
    getLog = 0x0401,
    // text messages and string packets
    sendMessage = 0x0501,
    sendString = 0x0502,
    // scopes (their properties are getValue/setValue with the scope number)
    scopeAdd = 0x0601,
    scopeRemove = 0x0602,
    scopeList = 0x0603,
    scopeAddSignal = 0x0604,
    scopeRemoveSignal = 0x0605,
    scopeSignals = 0x0606,
    scopeStart = 0x0607,
    scopeStop = 0x0608,
    scopeTrigger = 0x0609,
    scopeData = 0x060A,
    scopeGetRecord = 0x060B,
    scopeSetRecord = 0x060C,
    // the target's display: getValue/setValue with the 0x02xx properties
    // the file system (failures answer the codes of proto/fs_errors.h)
    fsOpen = 0x0801,
    fsRead = 0x0802,
    fsWrite = 0x0803,
    fsClose = 0x0804,
    fsSize = 0x0805,
    fsPwd = 0x0806,
    fsCd = 0x0807,
    fsMkdir = 0x0808,
    fsRmdir = 0x0809,
    fsRemove = 0x080A,
    fsDir = 0x080B,
    fsDirSize = 0x080C,
    fsBufferInfo = 0x080D,
};

// The most file bytes one fsRead reply or fsWrite request carries: the
// frame bound (4 MiB) less room for the fields around them. The library
// moves larger files in chunks of this size.
inline constexpr std::uint32_t kMaxFileChunk = 4u * 1024u * 1024u - 4096u;

// The log a getLog request reads.
enum class LogKind : std::uint8_t { time = 0, state = 1, output = 2, tet = 3 };

// Properties of getValue / setValue: an id and an argument (0 where the
// property has none; a scope number for the scope properties), carrying an
// array of doubles. Ids 0x0100 and up are per scope (0x01xx scopes,
// 0x02xx the target's display, 0x03xx file scopes).
enum class Prop : std::uint16_t {
    execTime = 1,        // get: [seconds since start]
    stopTime = 2,        // get/set: [seconds], -1 for none
    sampleTime = 3,      // get/set: [seconds]
    echo = 4,            // get/set: [0 or 1]
    numOutputs = 5,      // get
    numStates = 6,       // get
    numParams = 7,       // get
    numSignals = 8,      // get
    running = 9,         // get: [0 or 1]
    overloaded = 10,     // get: [0 or 1]
    averageTet = 11,     // get: [seconds]
    minimumTet = 12,     // get: [seconds, execution time when seen]
    maximumTet = 13,     // get: [seconds, execution time when seen]
    logMode = 14,        // get/set: [mode, increment]
    logSamples = 15,     // get: samples held
    logCapacity = 16,    // get: samples the log holds at most
    logWraps = 17,       // get: wrap-arounds since the start
    sessionTime = 18,    // get: seconds since the target booted
    simulationMode = 19, // get: 0 real time, 1 simulation
    // per scope: the argument is the scope number
    scopeType = 0x0101,         // get: ScopeType
    scopeState = 0x0102,        // get: ScopeState
    scopeStartTime = 0x0103,    // get: execution time of the first sample of the acquisition the host sees
    scopeSamples = 0x0104,      // get/set: samples of one acquisition
    scopePrePost = 0x0105,      // get/set: pre-trigger (<0) or post-trigger (>0) samples
    scopeDecimation = 0x0106,   // get/set: one sample every this many steps
    scopeTriggerMode = 0x0107,  // get/set: TriggerMode
    scopeTriggerSignal = 0x0108,       // get/set: signal index
    scopeTriggerScope = 0x0109,        // get/set: scope number
    scopeTriggerScopeSample = 0x010A,  // get/set: sample of the trigger scope, from 0
    scopeTriggerLevel = 0x010B,        // get/set
    scopeTriggerSlope = 0x010C,        // get/set: TriggerSlope
    scopeAutoRestart = 0x010D,         // get/set: 0 or 1
    scopeFinished = 0x010E,            // get: 0 or 1, a finished acquisition to fetch
    scopeLostSamples = 0x010F,         // get: samples lost since the scope started
    // the target's display, per target scope (view mode: argument 0)
    displayGrid = 0x0201,      // get/set
    displayMode = 0x0202,      // get/set
    displayYLimits = 0x0203,   // get/set: [low, high]
    displayViewMode = 0x0204,  // get/set
    // file scopes
    fileScopeWriteMode = 0x0301,  // get/set
    fileScopeWriteSize = 0x0302,  // get/set: bytes
};

// Scopes. A target holds at most kMaxScopes of them, numbered from 1; a
// scope holds at most kScopeSignals signals, the slots of the scope record.
inline constexpr std::int32_t kMaxScopes = 30;
inline constexpr std::int32_t kScopeSignals = 20;
inline constexpr std::size_t kScopeRecordSize = 136;  // scopeGetRecord / scopeSetRecord bytes
// The most doubles one scopeData reply carries: the frame bound less the
// status and the array's count.
inline constexpr std::uint32_t kScopeDataPerReply = (kMaxPayload - 8) / 8;

enum class ScopeType : std::int32_t { host = 1, target = 2, file = 3 };
enum class ScopeState : std::int32_t {
    idle = 0,         // defined, not started since
    waiting = 1,      // started: gathering pre-trigger samples, waiting for its trigger
    acquiring = 2,    // triggered: taking the samples of the acquisition
    finished = 3,     // the acquisition is complete and the scope takes no samples
    interrupted = 4,  // stopped (by the host or the application's stop) before it was complete
};
enum class TriggerMode : std::int32_t {
    freeRun = 0,   // triggered by its first sample
    software = 1,  // only by scopeTrigger
    signal = 2,    // the trigger signal crossing the trigger level in the trigger slope
    scope = 3,     // a sample of another scope
};
enum class TriggerSlope : std::int32_t { either = 0, rising = 1, falling = 2 };

// Text properties of getText / setText (file scope names, in 0x03xx).
enum class TextProp : std::uint16_t {
    fileScopeName = 0x0301,  // get/set: the file a file scope writes, on the target
};

// Status codes of replies: 0 success, else an error code of the target API
// library, whose texts the library owns (ZelErrorMsg).
enum class Status : std::int32_t {
    ok = 0,
    unknownRequest = 1,    // the target does not serve this request
    badRequest = 2,        // a payload that does not fit its request
    noApplication = 3,     // no application is loaded
    appFileNotFound = 4,   // no such application file (host or target)
    appFileInvalid = 5,    // the model file is refused; the detail says why
    indexRange = 6,        // a parameter, signal, state or output index out of range
    appRunning = 7,        // the request needs a stopped application
    // 8, 9, 10, 20, 21, 22: link loss, set by the library, never sent
    badValue = 11,         // a value the target refuses (size, range)
    accessRefused = 12,    // the shared secret did not match
    versionMismatch = 13,  // the target speaks another protocol version
    paramSetMissing = 14,  // no parameter set of that name
    storageFailed = 15,    // the target could not store or read a file
    busy = 16,             // another request of this kind is in progress
    unknownParameter = 56, // no parameter of that path and name
    unknownSignal = 57,    // no signal of that name
    notSupported = 99,     // not served by this target yet
};

}  // namespace zelwire

#endif
