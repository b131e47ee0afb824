// The application: loading it from a file of the host or from the target's
// own store, starting, stopping, unloading, its name.
#include <filesystem>
#include <sys/stat.h>

#include "api/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/param_table.h"
#include "zelapi/regular_file.h"

namespace zelapi::entries {
namespace {

namespace msg = zelwire::msg;

using zelwire::kAppExtension;
// The loadApp payload beside the file: the name text and the file's count.
constexpr std::size_t kLoadAppFields = zelwire::field::text::most + sizeof(std::uint32_t);
constexpr std::size_t kLargestAppFile = zelwire::kMaxPayload - kLoadAppFields;

bool fileExists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool loadFile(Target &target, const std::string &name, const std::string &path) {
    std::string model;
    switch (readRegularFile(path, kLargestAppFile, model)) {
        case FileRead::ok:
            break;
        case FileRead::missing:
            fail(Code::appFileNotFound, path);
            return false;
        case FileRead::tooLarge:
            fail(Code::appFileTooLarge, path);
            return false;
        case FileRead::notRegular:
        case FileRead::unreadable:
            fail(Code::appFileNotFound, "cannot read " + path);
            return false;
    }
    return Call<msg::loadApp>(target).run({name, {reinterpret_cast<const std::uint8_t *>(model.data()), model.size()}},
                                   std::chrono::seconds(target.loadTimeout));
}

bool loadStored(Target &target, const std::string &name) {
    return Call<msg::loadStoredApp>(target).run({name}, std::chrono::seconds(target.loadTimeout));
}

}  // namespace

// With a directory, the file <directory>/<name>.zelapp of the host. Without
// one, <name>.zelapp of the current directory when there is such a file, else
// the application the target holds under that name.
void ZelLoadApp(int port, const char *directory, const char *name) {
    if (name == nullptr || std::string_view(name).size() > zelwire::kMaxText) {
        fail(Code::badArgument, "no application name");
        return;
    }
    onTarget(port, [&](Target &target) {
        target.params.reset();
        const std::string local = std::string(name) + std::string(kAppExtension);
        const bool loaded = directory != nullptr ? loadFile(target, name, (std::filesystem::path(directory) / local).string())
                            : fileExists(local)  ? loadFile(target, name, local)
                                                 : loadStored(target, name);
        if (loaded) readParamTable(target);
    });
}

#define ZELAPI_RUN_CONTROL(X) \
    X(ZelStartApp, startApp)  \
    X(ZelStopApp, stopApp)

#define ZELAPI_DEFINE(entry, request) \
    void entry(int port) { onTarget(port, [](Target &target) { ask<msg::request>(target); }); }
ZELAPI_RUN_CONTROL(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE
#undef ZELAPI_RUN_CONTROL

void ZelUnloadApp(int port) {
    onTarget(port, [](Target &target) {
        target.params.reset();
        ask<msg::unloadApp>(target);
    });
}

const char *ZelGetAppName(int port, char *buffer) {
    if (buffer == nullptr) {
        fail(Code::badArgument, "no room for the name");
        return nullptr;
    }
    buffer[0] = '\0';
    onTarget(port, [&](Target &target) {
        Call<msg::appName> call(target);
        if (call.run({})) copyText(call.reply().name, buffer, zelbuf::kReply);
    });
    return buffer;
}

}  // namespace zelapi::entries
