// The target's file system: files by handle, the current directory,
// directories and their listing, the texts of the file-system codes and the
// file buffer information.
#include <cstring>
#include <limits>

#include "api/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/file_requests.h"

namespace zelapi::entries {
namespace {

using zelwire::FsError;
namespace msg = zelwire::msg;

constexpr std::int64_t kLargestFile = std::numeric_limits<std::int32_t>::max();

// A request of one path whose reply has no fields.
template <class K>
void pathRequest(int port, const char *path) {
    if (!targetText(path, "path")) return;
    onTarget(port, [&](Target &target) { ask<K>(target, {path}); });
}

// A count the target answers: never negative.
template <class K>
int countReply(Call<K> &call, std::int32_t n, const char *what) {
    if (n < 0) {
        call.refuse(std::string(what) + " " + std::to_string(n));
        return 0;
    }
    return n;
}

// An offset and count within what a file can hold.
bool rangeArgs(int offset, int count) {
    if (offset < 0 || count < 0 || std::int64_t(offset) + count > kLargestFile) {
        failFs(FsError::badRange, "offset " + std::to_string(offset) + ", count " + std::to_string(count));
        return false;
    }
    return true;
}

}  // namespace

int ZelFSOpenFile(int port, const char *name, const char *mode) {
    if (!targetText(name, "file name") || !targetText(mode, "mode")) return -1;
    return onTarget(port, -1, [&](Target &target) {
        Call<msg::fsOpen> call(target);
        return call.run({name, mode}) ? call.reply().handle : -1;
    });
}

void ZelFSCloseFile(int port, int handle) {
    onTarget(port, [&](Target &target) { ask<msg::fsClose>(target, {handle}); });
}

int ZelFSGetFileSize(int port, int handle) {
    return onTarget(port, 0, [&](Target &target) {
        Call<msg::fsSize> call(target);
        return call.run({handle}) ? countReply(call, call.reply().size, "file size") : 0;
    });
}

// Fewer bytes than asked for (the file ended) fail with 1028; the rest of
// the area is zeroed, so the caller never reads what was there before.
void ZelFSReadFile(int port, int handle, int offset, int count, unsigned char *buffer) {
    if (!rangeArgs(offset, count)) return;
    if (count > 0 && buffer == nullptr) {
        fail(Code::badArgument, "no room for the bytes");
        return;
    }
    onTarget(port, [&](Target &target) {
        const std::int64_t got = readChunks(target, handle, offset, std::size_t(count), buffer);
        if (got < 0 || got == count) return;
        std::memset(buffer + got, 0, std::size_t(count - got));
        failFs(FsError::shortFile, std::to_string(got) + " of " + std::to_string(count) + " bytes");
    });
}

void ZelFSWriteFile(int port, int handle, int count, const unsigned char *data) {
    if (!rangeArgs(0, count)) return;
    if (count > 0 && data == nullptr) {
        fail(Code::badArgument, "no bytes to write");
        return;
    }
    onTarget(port, [&](Target &target) { writeChunks(target, handle, data, std::size_t(count)); });
}

void ZelFSGetPWD(int port, char *buffer) {
    if (buffer == nullptr) {
        fail(Code::badArgument, "no room for the directory");
        return;
    }
    buffer[0] = '\0';
    onTarget(port, [&](Target &target) {
        Call<msg::fsPwd> call(target);
        if (call.run({})) copyText(call.reply().path, buffer, zelbuf::kWorkingDirectory);
    });
}

void ZelFSCD(int port, const char *path) { pathRequest<msg::fsCd>(port, path); }
void ZelFSMKDIR(int port, const char *path) { pathRequest<msg::fsMkdir>(port, path); }
void ZelFSRMDIR(int port, const char *path) { pathRequest<msg::fsRmdir>(port, path); }
void ZelFSRemoveFile(int port, const char *name) { pathRequest<msg::fsRemove>(port, name); }

namespace {

// The listing of a path: false with the last error set.
bool fetchListing(Target &target, const char *path, std::string &text) {
    Call<msg::fsDir> call(target);
    if (!call.run({path})) return false;
    text.assign(call.reply().listing.begin(), call.reply().listing.end());
    return true;
}

}  // namespace

int ZelFSDirSize(int port, const char *path) {
    if (!targetText(path, "path")) return 0;
    return onTarget(port, 0, [&](Target &target) {
        target.measuredListing.reset();
        std::string text;
        if (!fetchListing(target, path, text)) return 0;
        const int size = static_cast<int>(text.size() + 1);
        target.measuredListing = Target::Listing{path, std::move(text)};
        return size;
    });
}

// The listing ZelFSDirSize just measured for this path, else a fresh one. A
// listing larger than the area gives the whole lines that fit and fails
// with 1026.
void ZelFSDir(int port, const char *path, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        fail(Code::badArgument, "no room for the listing");
        return;
    }
    buffer[0] = '\0';
    if (!targetText(path, "path")) return;
    onTarget(port, [&](Target &target) {
        std::string text;
        if (target.measuredListing && target.measuredListing->path == path) {
            text = std::move(target.measuredListing->text);
        } else if (!fetchListing(target, path, text)) {
            target.measuredListing.reset();
            return;
        }
        target.measuredListing.reset();
        if (text.size() < std::size_t(size)) {
            copyText(text, buffer, std::size_t(size));
            return;
        }
        const std::size_t room = std::size_t(size) - 1;
        const std::size_t lineEnd = room == 0 ? std::string::npos : text.rfind('\n', room - 1);
        copyText(std::string_view(text).substr(0, lineEnd == std::string::npos ? 0 : lineEnd + 1), buffer,
                 std::size_t(size));
        failFs(FsError::bufferTooSmall, std::to_string(text.size() + 1) + " bytes needed, " + std::to_string(size) +
                                            " given");
    });
}

// The texts are the library's own: no target is asked.
void ZelFSGetError(int, int code, char *buffer) { errorText(code, buffer, zelbuf::kFileErrorText); }

void ZelFSBufferInfo(int port, char *buffer) {
    if (buffer == nullptr) {
        fail(Code::badArgument, "no room for the information");
        return;
    }
    buffer[0] = '\0';
    onTarget(port, [&](Target &target) {
        Call<msg::fsBufferInfo> call(target);
        if (call.run({})) copyText(call.reply().info, buffer, zelbuf::kBulk);
    });
}

}  // namespace zelapi::entries
