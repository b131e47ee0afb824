// Fuzz target: the target's side of a link without a socket. The input makes
// a byte stream of frames (every request type, and replies, which a host
// never sends), each whole or with a wrong magic, length, checksum, an
// oversized length, or cut short, and raw bytes between them. The stream is
// fed in chunks of the input's choosing to a frame assembler, as a TCP
// connection or a serial line reads it; every whole frame goes to the hub and
// the target's real services, and the link does what the hub says, as the
// link layer does. Every reply must be a frame a host can take.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "proto/hello_proof.h"
#include "proto/wire.h"
#include "proto/frame_assembler.h"
#include "zeltarget/network/hub.h"
#include "zeltarget/network/stream_link.h"
#include "zeltarget/service.h"

namespace {

namespace fs = std::filesystem;
using zelwire::kChecksumSize;
using zelwire::kHeaderSize;
using zelwire::kMaxPayload;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "target_frames_fuzz: %s\n", what);
    std::abort();
}

constexpr char kSecret[] = "fuzz secret";

fs::path root;
zeltarget::Service *service = nullptr;

// What is wrong with a frame of the stream.
enum class Flaw { none, magic, shortLength, longLength, oversized, checksum, cut };

// A request type: mostly one of the families' (0x01xx to 0x08xx), at times
// any number, a reply's, or a hello.
std::uint16_t someType(FuzzInput &in) {
    const std::uint8_t choice = in.byte();
    if (choice < 16) return static_cast<std::uint16_t>(zelwire::Msg::hello);
    if (choice < 24) return in.raw<std::uint16_t>();
    const auto type = static_cast<std::uint16_t>((1 + choice % 8) << 8 | (1 + in.byte() % 16));
    return choice < 32 ? static_cast<std::uint16_t>(type | zelwire::kReplyBit) : type;
}

// The payload of a proof to be filled in with the right one when it is served.
std::vector<std::uint8_t> proofToFill() { return zelwire::Writer().bytes(zelwire::Proof{}).vector(); }

void appendFrame(FuzzInput &in, bool checksummed, std::vector<std::uint8_t> &stream) {
    const std::uint16_t type = someType(in);
    const std::uint32_t id = in.byte();
    std::vector<std::uint8_t> payload;
    // A handshake that passes, so that the requests behind it are served:
    // the hello, and the proof that serve() fills in for its challenge.
    if (type == static_cast<std::uint16_t>(zelwire::Msg::hello) && in.flag()) {
        for (const auto &[kind, fields] : {std::pair{zelwire::Msg::hello, zelwire::Writer().u32(zelwire::kProtocolVersion).vector()},
                                           std::pair{zelwire::Msg::proof, proofToFill()}}) {
            const auto frame = zelwire::encodeFrame(static_cast<std::uint16_t>(kind), id, fields, checksummed);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        return;
    }
    payload = in.bytes(4096);
    std::vector<std::uint8_t> frame = zelwire::encodeFrame(type, id, payload, checksummed);
    std::uint32_t length = static_cast<std::uint32_t>(payload.size());
    const std::uint8_t flawChoice = in.byte();
    const Flaw flaw = flawChoice < 160 ? Flaw::none : static_cast<Flaw>(1 + flawChoice % 6);
    switch (flaw) {
        case Flaw::none: break;
        case Flaw::magic: frame[in.below(2)] ^= static_cast<std::uint8_t>(1 + in.byte() % 255); break;
        case Flaw::shortLength: length -= std::min<std::uint32_t>(length, 1 + in.byte()); break;
        case Flaw::longLength: length += 1 + in.byte(); break;
        case Flaw::oversized: length = in.flag() ? kMaxPayload + 1 : zeltarget::kHelloBound + 1; break;
        case Flaw::checksum: frame.back() ^= static_cast<std::uint8_t>(1 + in.byte() % 255); break;
        case Flaw::cut: frame.resize(frame.size() - std::min<std::size_t>(frame.size(), 1 + in.byte())); break;
    }
    if (flaw == Flaw::shortLength || flaw == Flaw::longLength || flaw == Flaw::oversized)
        std::memcpy(frame.data() + 8, &length, sizeof length);  // little-endian, as the machine is
    stream.insert(stream.end(), frame.begin(), frame.end());
}

// The link as the link layer keeps it: a drop ends its session and the next
// one takes nothing but a hello; a serial line hunts for the next magic,
// skips a bad frame without ending the session, and answers a request
// repeated with its id with the reply it kept.
struct FuzzLink : zeltarget::Link {
    void notify(zelwire::Msg, std::span<const std::uint8_t>, std::uint32_t) override {}
    std::string peer() const override { return "fuzz"; }
    FuzzLink(zeltarget::Hub &hub, bool checksummed) : hub(hub), in(checksummed) { begin(); }
    void begin() {
        challenge.reset();
        kept.forget();
        in.reset();
        in.limitPayload(zeltarget::kHelloBound);
    }
    void drop() override {
        hub.release(*this);
        begin();
    }
    zeltarget::Hub &hub;
    zelwire::FrameAssembler in;
    zelwire::Writer reply;
    zeltarget::KeptReply kept;
};

// A reply as a host reads it: its request's type with the reply bit, the
// same id, a status first, within the bound, and a checksum on a serial line.
void checkReply(const zelwire::Header &request, std::span<const std::uint8_t> payload, bool checksummed) {
    if (payload.size() < sizeof(std::int32_t)) fail("a reply without a status");
    if (payload.size() > kMaxPayload) fail("a reply beyond the frame bound");
    const std::vector<std::uint8_t> frame = zelwire::encodeFrame(
        static_cast<std::uint16_t>(request.type | zelwire::kReplyBit), request.id, payload, checksummed);
    zelwire::Header header;
    if (zelwire::decodeHeader(frame.data(), header) != zelwire::HeaderCheck::ok) fail("a reply header a host refuses");
    zelwire::Reader reader(payload);
    if (reader.i32() != 0) {
        reader.text();
        if (!reader.atEnd()) fail("an error reply with more than its detail");
    }
}

// Serves one whole frame and does what the hub says after it.
void serve(FuzzLink &link, bool checksummed, bool secret) {
    const zelwire::Header request = link.in.header();
    std::span<const std::uint8_t> payload = link.in.payload();
    std::vector<std::uint8_t> filled;
    if (request.type == static_cast<std::uint16_t>(zelwire::Msg::proof) && link.challenge &&
        std::ranges::equal(payload, proofToFill())) {
        filled = zelwire::Writer()
                     .bytes(zelwire::helloProof(secret ? kSecret : "", zelwire::kProtocolVersion, *link.challenge))
                     .vector();
        payload = filled;
    }
    if (checksummed && link.kept.repeats(request)) {
        // The reply kept is the one sent: still a reply a host takes.
        checkReply(request, link.reply.data(), checksummed);
        link.in.reset();
        return;
    }
    link.kept.forget();
    // A TCP link takes a file read's bytes as the reply's region, sent from
    // the file: they are read here as the link would send them. A file
    // write may take the frame reader's buffer. A request answered later is
    // served again until it is answered, as the link does on its timer.
    zeltarget::ServeContext offer{!checksummed, {}, &link.in, true};
    zeltarget::After after;
    while ((after = link.hub.serve(link, request, payload, link.reply, &offer)) == zeltarget::After::later)
        std::this_thread::yield();
    std::vector<std::uint8_t> replied(link.reply.data().begin(), link.reply.data().end());
    if (offer.region.fd >= 0) {
        const std::size_t at = replied.size();
        replied.resize(at + offer.region.length);
        const ssize_t got = ::pread(offer.region.fd, replied.data() + at, offer.region.length, off_t(offer.region.offset));
        ::close(offer.region.fd);
        if (got != ssize_t(offer.region.length)) fail("a reply's region beyond its file's end");
    } else if (offer.region.length > 0) {
        fail("a reply's region without its file");
    }
    if (after == zeltarget::After::drop) return link.drop();
    if (checksummed && after == zeltarget::After::reply) link.kept.keep(request);
    if (link.hub.holds(link)) link.in.limitPayload(kMaxPayload);
    checkReply(request, replied, checksummed);
    switch (after) {
        case zeltarget::After::reply: link.in.reset(); break;
        case zeltarget::After::replyThenDrop: link.drop(); break;
        case zeltarget::After::replyThenReboot:
            link.drop();
            link.hub.reboot();
            break;
        case zeltarget::After::drop:
        case zeltarget::After::later: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/zeltarget-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("cannot make the target's root");
    root = pattern;
    std::atexit([] { fs::remove_all(root); });
    // What the target says on its standard output is of no interest here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence stdout");
    static zeltarget::Service target(
        zeltarget::ServiceOptions{.root = root, .simulation = true, .priority = 1, .lockMemory = false});
    service = &target;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t setup = in.byte();
    const bool checksummed = (setup & 1) != 0;
    const bool secret = (setup & 2) != 0;
    // Reads of 1, 7 or 4096 bytes at most, or whatever the frame wants.
    constexpr std::size_t kReads[] = {1, 7, 4096, SIZE_MAX};
    const std::size_t readSize = kReads[(setup >> 2) % 4];

    // Each input starts from a target just booted, with an empty root.
    service->reboot();
    for (const fs::directory_entry &entry : fs::directory_iterator(root)) fs::remove_all(entry.path());

    std::vector<std::uint8_t> stream;
    for (int step = 0; step < 16 && !in.done(); ++step) {
        if (in.byte() % 8 == 0) {
            const std::vector<std::uint8_t> noise = in.bytes(64);
            stream.insert(stream.end(), noise.begin(), noise.end());
        } else {
            appendFrame(in, checksummed, stream);
        }
    }

    zeltarget::Hub hub(*service, secret ? kSecret : "");
    FuzzLink link(hub, checksummed);
    for (std::size_t at = 0; at < stream.size();) {
        const std::span<std::uint8_t> space = link.in.space();
        if (space.empty()) fail("no room for a partial frame");
        const std::size_t n = std::min({space.size(), readSize, stream.size() - at});
        std::memcpy(space.data(), stream.data() + at, n);
        at += n;
        // Nothing is held for a frame beyond what its header may announce.
        if (link.in.held() > zelwire::headSize(true) + kMaxPayload + kChecksumSize) fail("a frame buffer beyond the bound");
        auto state = link.in.commit(n);
        // A serial line skips a bad frame and searches on in what it holds.
        while (checksummed && state == zelwire::FrameAssembler::State::bad) state = link.in.resync();
        switch (state) {
            case zelwire::FrameAssembler::State::partial: break;
            case zelwire::FrameAssembler::State::bad: link.drop(); break;
            case zelwire::FrameAssembler::State::complete: serve(link, checksummed, secret); break;
        }
    }
    hub.release(link);
    return 0;
}
