#include "proto/hello_proof.h"

#include <gcrypt.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <mutex>
#include <stdexcept>

namespace zelwire {
namespace {

// What the proof covers besides the challenge: a label, so that the MAC of
// a handshake is never that of anything else keyed with the secret, and the
// protocol version the two sides agreed on.
constexpr char kLabel[] = "zel link hello proof";

// The library wants its version check before any other call; a program
// that set it up itself has done so already.
void ensureReady() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifndef _WIN32
        // What the library sets up lives as long as the process: it stays
        // loaded when a program unloads the library that brought it in.
        Dl_info self{};
        if (::dladdr(reinterpret_cast<void *>(&gcry_check_version), &self) != 0 && self.dli_fname != nullptr)
            ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            throw std::runtime_error("the cryptography library is older than the one built against");
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// A keyed MAC over the handshake's data, closed on every path.
class Mac {
public:
    Mac(std::string_view secret, std::uint32_t version, std::span<const std::uint8_t> challenge) {
        ensureReady();
        if (gcry_mac_open(&handle_, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0)
            throw std::runtime_error("HMAC-SHA-256 is not available");
        // An empty key is a valid HMAC key, and the library wants a pointer.
        static const char kNoKey = 0;
        const std::uint8_t le[4] = {std::uint8_t(version), std::uint8_t(version >> 8), std::uint8_t(version >> 16),
                                    std::uint8_t(version >> 24)};
        if (gcry_mac_setkey(handle_, secret.empty() ? &kNoKey : secret.data(), secret.size()) != 0 ||
            gcry_mac_write(handle_, kLabel, sizeof kLabel - 1) != 0 || gcry_mac_write(handle_, le, sizeof le) != 0 ||
            gcry_mac_write(handle_, challenge.data(), challenge.size()) != 0) {
            gcry_mac_close(handle_);
            throw std::runtime_error("HMAC-SHA-256 failed");
        }
    }
    ~Mac() { gcry_mac_close(handle_); }
    Mac(const Mac &) = delete;
    Mac &operator=(const Mac &) = delete;

    Proof read() {
        Proof out{};
        std::size_t size = out.size();
        if (gcry_mac_read(handle_, out.data(), &size) != 0 || size != out.size())
            throw std::runtime_error("HMAC-SHA-256 failed");
        return out;
    }
    // The library compares in constant time.
    bool verify(std::span<const std::uint8_t> proof) { return gcry_mac_verify(handle_, proof.data(), proof.size()) == 0; }

private:
    gcry_mac_hd_t handle_ = nullptr;
};

}  // namespace

Challenge freshChallenge() {
    ensureReady();
    Challenge out{};
    gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
    return out;
}

Proof helloProof(std::string_view secret, std::uint32_t version, std::span<const std::uint8_t> challenge) {
    return Mac(secret, version, challenge).read();
}

bool proofMatches(std::string_view secret, std::uint32_t version, std::span<const std::uint8_t> challenge,
                  std::span<const std::uint8_t> proof) {
    // The library would take a shorter MAC as a truncated one.
    if (proof.size() != kProofSize) return false;
    return Mac(secret, version, challenge).verify(proof);
}

}  // namespace zelwire
