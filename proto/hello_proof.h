// The proof a host gives in its handshake that it holds the shared secret,
// without the secret on the line: the target sends a fresh challenge, and
// the host answers with an HMAC-SHA-256 under the secret of that challenge
// and the handshake's own data. A proof is good for one challenge only, so
// the bytes of a captured handshake open no other link.
#ifndef ZEL_PROTO_HELLO_PROOF_H
#define ZEL_PROTO_HELLO_PROOF_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelwire {

inline constexpr std::size_t kChallengeSize = 32;
inline constexpr std::size_t kProofSize = 32;  // an HMAC-SHA-256
using Challenge = std::array<std::uint8_t, kChallengeSize>;
using Proof = std::array<std::uint8_t, kProofSize>;

// A challenge from the system's strong random source.
Challenge freshChallenge();

// The host's proof for `challenge` under `secret` (which may be empty).
Proof helloProof(std::string_view secret, std::uint32_t version, std::span<const std::uint8_t> challenge);

// Whether `proof` is the proof for `challenge` under `secret`, compared in
// constant time; a proof of another size never is.
bool proofMatches(std::string_view secret, std::uint32_t version, std::span<const std::uint8_t> challenge,
                  std::span<const std::uint8_t> proof);

}  // namespace zelwire

#endif
