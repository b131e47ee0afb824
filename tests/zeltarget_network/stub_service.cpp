/*
 * Serves link requests through one switch in serve(): a case decodes its request from `in`, writes
 * the reply to `out` and returns a status, and the context lets it hand back a file region or put
 * the answer off instead. The globals in stub lie outside any Service, so all services in the
 * process share them.
 */
#include "tests/zeltarget_network/stub_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "zeltarget/core/echo.h"
#include "zeltarget/service.h"

namespace stub {
std::atomic<int> reboots{0};
std::string readFile;
// Weak, so it keeps no buffer alive: it expires once the last holder of the bytes lets go.
std::weak_ptr<const void> lastGathered;
}

namespace zeltarget {

using zelwire::Msg;
using zelwire::Status;

struct Service::State {
    ServiceOptions options;
};

// The default goes into State's own copy of the options; the caller's stay as they were.
Service::Service(const ServiceOptions &options) : state_(std::make_unique<State>(State{options})) {
    // The link layer's diagnostics on stderr, as the target's own service has them.
    if (!state_->options.diagnostics) state_->options.diagnostics = std::make_shared<Echo>(STDERR_FILENO);
}
Service::~Service() = default;

Status Service::serve(Msg type, zelwire::Reader &in, zelwire::Writer &out, std::string &, ServeContext *context) {
    switch (type) {
    case Msg::fsRead: {
        zelwire::msg::fsRead::Request r;
        if (!decode(in, r)) return Status::badRequest;
        const int fd = ::open(stub::readFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Status::badValue;
        if (context != nullptr && context->takesFileRegions) {
            // The region carries the data, so only its length is written here. The descriptor
            // stays open, as the region still refers to it.
            out.u32(std::uint32_t(r.count));
            context->region = {fd, r.offset, std::uint32_t(r.count)};
            return Status::ok;
        }
        std::uint8_t *into = out.beginArray(std::uint32_t(r.count), 1);
        const ssize_t got = ::pread(fd, into, std::size_t(r.count), r.offset);
        ::close(fd);
        // A short read shrinks the array to what came: 100 asked with 40 left gives 40. A failed
        // read gives an empty array, still with ok.
        out.endArray(got > 0 ? std::uint32_t(got) : 0);
        return Status::ok;
    }
    case Msg::ping:
        return in.atEnd() ? Status::ok : Status::badRequest;
    case Msg::version:
        if (!in.atEnd()) return Status::badRequest;
        out.text(stub::kVersion);
        return Status::ok;
    case Msg::sendMessage: {
        const std::string message = in.text();
        if (!in.atEnd()) return Status::badRequest;
        // Served from the one I/O thread: a plain count will do.
        static unsigned laterServes = 0;
        // The count moves only for this message on such a link: serves 1 and 2 are put off, 3
        // echoes, 4 and 5 are put off again.
        if (message == stub::kAnswerLater && context != nullptr && context->answersLater && ++laterServes % 3 != 0) {
            context->later = true;
            return Status::ok;
        }
        out.text(message);
        return Status::ok;
    }
    case Msg::scopeData: {
        zelwire::msg::scopeData::Request r;
        // A negative count must stop here, since the cast to size_t below would make it huge.
        if (!decode(in, r) || r.count < 0) return Status::badRequest;
        const std::int32_t count = r.count;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(count));
        for (std::size_t k = 0; k < bytes->size(); ++k) (*bytes)[k] = stub::gatheredByte(k);
        stub::lastGathered = bytes;
        out.u32(std::uint32_t(count));
        const std::span<const std::uint8_t> all(*bytes);
        // The last piece takes the remainder: 10 bytes go as 3, 3 and 4, and 2 bytes as 0, 0 and
        // 2.
        const std::size_t third = all.size() / 3;
        out.gather(all.first(third), bytes);
        out.gather(all.subspan(third, third), bytes);
        out.gather(all.subspan(2 * third), bytes);
        return Status::ok;
    }
    default:
        return Status::unknownRequest;
    }
}

void Service::reboot() { ++stub::reboots; }

void Service::endSession() {}

void Service::addScopeSink(ScopeSink &, int) {}

std::string Service::identification() const { return stub::kIdentification; }

std::shared_ptr<Echo> Service::diagnostics() const { return state_->options.diagnostics; }

}  // namespace zeltarget
