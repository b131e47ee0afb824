// The caller's memory behind each pointer parameter of the target API
// library's entries that the library writes: how large the gateway makes it
// and what the library may put there (api/zelapi_buffers.h gives the sizes).
// Both the fake's scripted writes and the checks of our own library's writes
// keep to it.
#ifndef ZEL_FUZZ_BUFFER_CONTRACTS_H
#define ZEL_FUZZ_BUFFER_CONTRACTS_H

#include <cstddef>

#include "fake_entries.h"
#include "api/zelapi_buffers.h"

namespace zelfuzz {

namespace entry = zelfake::entry;

// How an entry may fill the memory at one of its pointer parameters.
enum class Form {
    text,    // a text and its NUL within the size
    list,    // 32-bit numbers, ended by -1 or not, within the size
    values,  // any bytes, up to the size
};
// The size in elements: fixed, or the int argument it is taken from, or the
// product of two int arguments, or the element count of the parameter the
// library reported last.
enum class SizeFrom { fixed, argument, arguments, parameterDims };

struct Contract {
    std::size_t entry;
    std::size_t param;
    Form form;
    std::size_t elementSize;
    SizeFrom from;
    std::size_t size;  // fixed: the elements; argument(s): the (first) argument's index
    std::size_t by = 0;  // arguments: the second argument's index
};

constexpr std::size_t kScopeFileName = 260;
constexpr Contract kContracts[] = {
    {entry::ZelErrorMsg, 1, Form::text, 1, SizeFrom::fixed, zelbuf::kErrorText},
    {entry::ZelTgScGetYLimits, 2, Form::values, 8, SizeFrom::fixed, 2},
    {entry::ZelGetSignalName, 2, Form::text, 1, SizeFrom::fixed, zelbuf::kName},
    {entry::ZelGetParamName, 2, Form::text, 1, SizeFrom::fixed, zelbuf::kName},
    {entry::ZelGetParamName, 3, Form::text, 1, SizeFrom::fixed, zelbuf::kName},
    {entry::ZelGetParamDims, 2, Form::values, 4, SizeFrom::fixed, 2},
    {entry::ZelScGetSignals, 2, Form::list, 4, SizeFrom::fixed, kScopeRecordSignalSlots + 1},
    {entry::ZelGetScopes, 1, Form::list, 4, SizeFrom::fixed, 31},
    {entry::ZelGetSignals, 3, Form::values, 8, SizeFrom::argument, 1},
    {entry::ZelMaximumTET, 1, Form::values, 8, SizeFrom::fixed, 2},
    {entry::ZelMinimumTET, 1, Form::values, 8, SizeFrom::fixed, 2},
    {entry::ZelScGetData, 6, Form::values, 8, SizeFrom::argument, 4},
    {entry::ZelScGetWindow, 7, Form::values, 8, SizeFrom::arguments, 5, 2},
    {entry::ZelGetTETLog, 4, Form::values, 8, SizeFrom::argument, 2},
    {entry::ZelGetTimeLog, 4, Form::values, 8, SizeFrom::argument, 2},
    {entry::ZelGetStateLog, 5, Form::values, 8, SizeFrom::argument, 2},
    {entry::ZelGetOutputLog, 5, Form::values, 8, SizeFrom::argument, 2},
    {entry::ZelGetParam, 2, Form::values, 8, SizeFrom::parameterDims, 0},
    {entry::ZelGetAppName, 1, Form::text, 1, SizeFrom::fixed, zelbuf::kReply},
    {entry::ZelGetTargetVersion, 1, Form::text, 1, SizeFrom::argument, 2},
    {entry::ZelFSReadFile, 4, Form::values, 1, SizeFrom::argument, 3},
    {entry::ZelFSGetPWD, 1, Form::text, 1, SizeFrom::fixed, zelbuf::kWorkingDirectory},
    {entry::ZelFSDir, 2, Form::text, 1, SizeFrom::argument, 3},
    {entry::ZelFSGetError, 2, Form::text, 1, SizeFrom::fixed, zelbuf::kFileErrorText},
    {entry::ZelFSScGetFilename, 2, Form::text, 1, SizeFrom::fixed, kScopeFileName},
    {entry::ZelSendMessage, 2, Form::text, 1, SizeFrom::fixed, zelbuf::kMessageReply},
    {entry::ZelSendString, 3, Form::values, 1, SizeFrom::fixed, zelbuf::kMessageReply},
    {entry::ZelFSBufferInfo, 1, Form::values, 1, SizeFrom::fixed, zelbuf::kBulk},
};

}  // namespace zelfuzz

#endif
