/*
 * Opens a descriptor to the target, writes encoded frames to it and parses what comes back. The
 * factory that opened the line fixes whether its frames carry checksums, and sending and receiving
 * both follow that flag. A session starts with the hello and proof exchange; other requests come
 * after it. A timeout, a closed stream and a malformed frame all end in the same empty result,
 * which the caller has to check.
 */
#include "tests/zeltarget_network/host_line.h"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zeltest {

std::int32_t Reply::status() const {
    // A payload too short to hold a status reads as -1, so it can't pass for success (0).
    zelwire::Reader in(payload);
    const std::int32_t status = in.i32();
    return in.ok() ? status : -1;
}

HostLine HostLine::tcp(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
        throw std::system_error(errno, std::generic_category(), "connect");
    return HostLine(fd, false);
}

HostLine HostLine::serial(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Frames are binary, so the terminal must not echo them or translate bytes such as newlines.
    // The flush then drops whatever an earlier host left queued.
    termios raw{};
    if (fd < 0 || ::tcgetattr(fd, &raw) != 0) throw std::system_error(errno, std::generic_category(), path);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    ::tcflush(fd, TCIOFLUSH);
    return HostLine(fd, true);
}

HostLine::HostLine(HostLine &&other) noexcept
    : fd_(other.fd_), checksummed_(other.checksummed_), nextId_(other.nextId_) {
    // The moved-from line gives up the descriptor, or both destructors would close it.
    other.fd_ = -1;
}

HostLine::~HostLine() {
    if (fd_ >= 0) ::close(fd_);
}

void HostLine::send(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would kill the test program.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A pseudo-terminal is no socket: write() there.
        const ssize_t sent = (n < 0 && errno == ENOTSOCK) ? ::write(fd_, bytes.data(), bytes.size()) : n;
        if (sent < 0) return;  // the target closed: the reads that follow tell
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
}

void HostLine::send(zelwire::Msg type, std::uint32_t id, std::span<const std::uint8_t> payload) {
    send(zelwire::encodeFrame(static_cast<std::uint16_t>(type), id, payload, checksummed_));
}

bool HostLine::readExactly(std::uint8_t *out, std::size_t n, std::chrono::steady_clock::time_point by) {
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // The deadline is absolute, so bytes that trickle in don't extend it. The check for
        // nothing left comes first because a negative timeout would make poll() wait forever.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t got = ::read(fd_, out, n);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<Reply> HostLine::receive(std::chrono::milliseconds within) {
    const auto by = std::chrono::steady_clock::now() + within;
    std::uint8_t head[zelwire::kHeaderSize + zelwire::kHeaderCheckSize];
    Reply reply;
    // The header is verified before its length is used to size the payload. A failure leaves the
    // bytes already read consumed, so the next call starts wherever the stream then stands.
    if (!readExactly(head, zelwire::headSize(checksummed_), by) ||
        (checksummed_ && !zelwire::headerCheckMatches(head)) ||
        zelwire::decodeHeader(head, reply.header) != zelwire::HeaderCheck::ok)
        return std::nullopt;
    reply.payload.resize(reply.header.length);
    if (!readExactly(reply.payload.data(), reply.payload.size(), by)) return std::nullopt;
    if (checksummed_) {
        std::uint32_t sent;
        if (!readExactly(reinterpret_cast<std::uint8_t *>(&sent), sizeof sent, by)) return std::nullopt;
        if (!zelwire::trailerMatches(head, reply.payload, reinterpret_cast<const std::uint8_t *>(&sent)))
            return std::nullopt;
    }
    return reply;
}

std::optional<Reply> HostLine::request(zelwire::Msg type, std::uint32_t id,
                                       std::span<const std::uint8_t> payload) {
    send(type, id, payload);
    // Takes the next frame without comparing ids, so earlier replies must have been read already.
    return receive();
}

std::optional<std::int32_t> HostLine::hello(const std::string &secret, std::uint32_t version) {
    zelwire::Writer payload;
    encode(payload, zelwire::msg::hello::Request{version});
    // Each attempt takes new ids (1 and 2, then 3 and 4), since a serial target answers a repeated
    // id with its old reply.
    const auto reply = request(zelwire::Msg::hello, nextId_++, payload.data());
    if (!reply || reply->status() != 0) return reply ? std::optional(reply->status()) : std::nullopt;
    const auto challenge = challengeOf(*reply);
    if (!challenge) return std::nullopt;
    const auto proof = request(zelwire::Msg::proof, nextId_++, proofPayload(secret, *challenge, version));
    if (!proof) return std::nullopt;
    return proof->status();
}

std::optional<zelwire::Challenge> challengeOf(const Reply &hello) {
    zelwire::Reader in(hello.payload);
    zelwire::msg::hello::Reply fields;
    // Reading the status moves the reader on to the fields; the size check keeps the copy within
    // the fixed-size challenge.
    if (in.i32() != 0 || !decode(in, fields) || fields.challenge.size() != zelwire::kChallengeSize) return std::nullopt;
    zelwire::Challenge challenge;
    std::copy(fields.challenge.begin(), fields.challenge.end(), challenge.begin());
    return challenge;
}

std::vector<std::uint8_t> proofPayload(const std::string &secret, const zelwire::Challenge &challenge,
                                       std::uint32_t version) {
    zelwire::Writer payload;
    encode(payload, zelwire::msg::proof::Request{zelwire::helloProof(secret, version, challenge)});
    return payload.vector();
}

bool HostLine::closedWithin(std::chrono::milliseconds within) {
    const auto by = std::chrono::steady_clock::now() + within;
    std::uint8_t sink[256];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        // Unread replies are discarded, as the end of the stream shows only after them.
        const ssize_t got = ::read(fd_, sink, sizeof sink);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
        if (got < 0) return false;
    }
}

}  // namespace zeltest
