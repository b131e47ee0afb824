/*
 * Looks settings up in the environment on each call and caches nothing, so a changed variable
 * counts from the next call. An empty variable is treated as unset. Only the secret can fail;
 * time-outs and device names fall back to a default.
 */
#include "zelapi/settings.h"

#include <cmath>
#include <cstdlib>

#include "proto/secret_file.h"
#include "zelapi/regular_file.h"
#include "zelapi/serial_line.h"

namespace zelapi {
namespace {

// A time-out setting in seconds; a value that is not a positive number, or
// absurdly large, leaves the default.
Clock::duration secondsSetting(const char *name, double fallback) {
    double seconds = fallback;
    if (const char *text = std::getenv(name)) {
        char *end = nullptr;
        const double value = std::strtod(text, &end);
        // The whole text must parse: "3" is taken, while "3s" stops at the s and keeps the
        // fallback, as do "nan" and "90000".
        if (end != text && *end == '\0' && std::isfinite(value) && value > 0 && value <= 86400) seconds = value;
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Clock::duration connectTimeout() { return secondsSetting("ZELAPI_CONNECT_TIMEOUT", 2.0); }
Clock::duration requestTimeout() { return secondsSetting("ZELAPI_REQUEST_TIMEOUT", 5.0); }

std::optional<std::string> sharedSecret(std::string &problem) {
    // This variable wins outright: the file is then not opened, so a bad path goes unnoticed.
    if (const char *secret = std::getenv("ZELAPI_SECRET"); secret != nullptr && *secret != '\0') return secret;
    const char *file = std::getenv("ZELAPI_SECRET_FILE");
    if (file == nullptr || *file == '\0') return std::string();
    std::string content;
    // The secret's name is never part of a text: only the file's path is.
    switch (readRegularFile(file, zelwire::kSecretFileLimit, content)) {
        case FileRead::ok:
            break;
        case FileRead::tooLarge:
            problem = std::string("the secret file is too large: ") + file;
            return std::nullopt;
        default:
            problem = std::string("the secret file cannot be read: ") + file;
            return std::nullopt;
    }
    std::optional<std::string> secret = zelwire::secretFromFile(content, problem);
    // The parser sees only the content, so the path is added to its reason here.
    if (!secret) problem += std::string(": ") + file;
    return secret;
}

std::string serialDevice(int comPort) {
    // The variable counts from 1: comPort 2 looks up ZELAPI_COM3.
    const std::string name = "ZELAPI_COM" + std::to_string(comPort + 1);
    if (const char *device = std::getenv(name.c_str()); device != nullptr && *device != '\0') return device;
    return systemSerialDevice(comPort);
}

}  // namespace zelapi
