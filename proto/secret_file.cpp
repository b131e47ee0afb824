/*
 * Picks the secret out of file content already in memory, setting `problem` on each refusal.
 */
#include "proto/secret_file.h"

#include <algorithm>

namespace zelwire {

std::optional<std::string> secretFromFile(std::string_view content, std::string &problem) {
    if (content.size() > kSecretFileLimit) {
        problem = "the secret file is too large";
        return std::nullopt;
    }
    // Without a '\n', find gives npos and min makes the whole content the line. One '\r' at most
    // is dropped below.
    const std::size_t end = std::min(content.find('\n'), content.size());
    std::string_view secret = content.substr(0, end);
    if (!secret.empty() && secret.back() == '\r') secret.remove_suffix(1);
    if (secret.empty()) {
        problem = "the secret file's first line is empty";
        return std::nullopt;
    }
    if (secret.size() > kMaxText) {
        problem = "the secret is longer than a host can send";
        return std::nullopt;
    }
    return std::string(secret);
}

}  // namespace zelwire
