// The virtual target's services behind the link: everything a host may ask
// once the handshake is done. The link layer (TCP, serial line, framing,
// handshake) calls it from its one I/O thread; the application runs in the
// engine's own real-time thread behind it.
#ifndef ZEL_TARGET_SERVICE_H
#define ZEL_TARGET_SERVICE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "proto/frame_assembler.h"
#include "proto/messages.h"
#include "proto/wire.h"

namespace zeltarget {

class ScopeSink;
class DisplaySettings;
class Echo;

// What the files hosts write into the target's file system may hold in all,
// by default (zeltarget --fs-quota). The target's own files (parameter sets,
// the display's picture, the file scopes' files) are not bounded by it and
// keep the room it leaves on the disk.
inline constexpr std::uint64_t kDefaultFsQuota = std::uint64_t{1} << 30;

// Bytes of a target file that a reply carries after its payload, which the
// link sends from the file itself (the system copies them from its page
// cache to the connection once, instead of a read into the reply and a
// write of it). `fd` is the link's own descriptor of the file, which it
// closes once they are sent or the link goes.
struct FileRegion {
    int fd = -1;
    std::int64_t offset = 0;
    std::uint32_t length = 0;
};

// What a link offers the request it has served: on a link whose frames
// carry no checksum (TCP), a file read may answer with a FileRegion; a
// request whose bytes outlive its reply (a file write, written behind it)
// may take the frame reader's buffer that holds them
// (FrameAssembler::takeFrame) instead of a copy; and a request the target
// cannot answer yet without waiting for the loop (the first read of a
// signal in a run) may be answered later: it sets `later` and writes no
// reply, and the link serves the same request again shortly, reading
// nothing more until it is answered, while the I/O thread goes on serving
// the other links.
struct ServeContext {
    bool takesFileRegions = false;
    FileRegion region;  // set by the request, the reply's last bytes
    zelwire::FrameAssembler *request = nullptr;
    bool answersLater = false;
    bool later = false;  // set by the request: not answered yet
};

struct ServiceOptions {
    std::filesystem::path root;  // the target's own directory: stored apps, parameter sets, files
    bool simulation = false;     // run as fast as possible instead of at the sample time
    int priority = 80;           // SCHED_FIFO priority of the real-time thread, when permitted
    bool lockMemory = true;      // mlockall before the real-time loop, when permitted
    std::uint64_t fsQuota = kDefaultFsQuota;  // bytes
    // How the target's own display draws its target scopes, shared with the
    // display; none: the service keeps its own. A reboot sets it back to its
    // defaults.
    std::shared_ptr<DisplaySettings> display;
    // Where the echo's lines go, kept across a reboot; none: the service
    // makes its own, on stdout.
    std::shared_ptr<Echo> echo;
    // Where the target's diagnostics go, its own and its link layer's; none:
    // the service makes its own, on stderr.
    std::shared_ptr<Echo> diagnostics;
};

class Service {
public:
    explicit Service(const ServiceOptions &options);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Serves one request of `type` (any but hello) whose payload is `in`.
    // On success gives Status::ok with the reply fields written to `out`; on
    // failure gives the status and may set `detail` to a text saying why.
    // A payload that does not parse as its type gives Status::badRequest.
    // `context`: what the link offers (none: a plain reply).
    zelwire::Status serve(zelwire::Msg type, zelwire::Reader &in, zelwire::Writer &out,
                          std::string &detail, ServeContext *context = nullptr);

    // Back to the boot state: the application stopped and unloaded, logs,
    // scopes and session time cleared; the options stay. The link layer
    // answers a reboot request itself and calls this once the reply is on
    // its way; serve() does not know the request.
    void reboot();

    // The host that held the target is gone, or another took the target
    // over: the files it left open are closed, so that the next host starts
    // with every handle free. Called from the link layer's I/O thread.
    void endSession();

    // Registers a sink for the finished acquisitions of the scopes of `type`
    // (2 target, 3 file). It is called from a worker thread of the service's
    // own (the removals of a reboot or of the service's end may come from the
    // thread that reboots or ends it), never from the real-time loop, and
    // one call at a time. It must outlive the service; sinks stay registered
    // across a reboot.
    void addScopeSink(ScopeSink &sink, int type);

    // The text the hello reply and the version request carry.
    std::string identification() const;

    // The writer of the target's diagnostics (ServiceOptions::diagnostics).
    std::shared_ptr<Echo> diagnostics() const;

    struct State;  // what the target holds; opaque outside the core

private:
    std::unique_ptr<State> state_;
};

}  // namespace zeltarget

#endif
