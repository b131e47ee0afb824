#include "zeltarget/program/settings.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "proto/secret_file.h"
#include "proto/wire.h"
#include "zeltarget/program/launch.h"

namespace zeltarget {

namespace fs = std::filesystem;

std::string readSecret(const std::string &secretFile) {
    std::string secret;
    if (!secretFile.empty()) {
        std::ifstream in(secretFile, std::ios::binary);
        std::string content(zelwire::kSecretFileLimit + 1, '\0');
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        if (in.bad() || (!in && !in.eof())) throw std::runtime_error("can't read a secret from " + secretFile);
        content.resize(static_cast<std::size_t>(in.gcount()));
        std::string problem;
        const std::optional<std::string> read = zelwire::secretFromFile(content, problem);
        if (!read) throw std::runtime_error(problem + ": " + secretFile);
        secret = *read;
    } else if (const char *value = std::getenv(launch::kSecretVariable)) {
        secret = value;
    }
    // Nothing this process starts inherits it.
    ::unsetenv(launch::kSecretVariable);
    if (secret.size() > zelwire::kMaxText) throw std::runtime_error("the secret is longer than a host can send");
    return secret;
}

fs::path defaultRoot(bool &temporary) {
    temporary = false;
    fs::path state;
    if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg && fs::path(xdg).is_absolute()) {
        state = xdg;
    } else if (const char *home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
        state = fs::path(home) / ".local" / "state";
    }
    if (!state.empty()) {
        const fs::path root = state / "zeltarget";
        fs::create_directories(root);
        return root;
    }
    std::string pattern = (fs::temp_directory_path() / "zeltarget-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("can't make a temporary root in " + pattern);
    temporary = true;
    return pattern;
}

}  // namespace zeltarget
