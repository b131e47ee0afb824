#include "tests/zeltarget_network/stub_service.h"

#include <vector>

#include "zeltarget/service.h"

namespace stub {
std::atomic<int> reboots{0};
std::weak_ptr<const void> lastGathered;
}

namespace zeltarget {

using zelwire::Msg;
using zelwire::Status;

struct Service::State {
    ServiceOptions options;
};

Service::Service(const ServiceOptions &options) : state_(std::make_unique<State>(State{options})) {}
Service::~Service() = default;

Status Service::serve(Msg type, zelwire::Reader &in, zelwire::Writer &out, std::string &) {
    switch (type) {
    case Msg::ping:
        return in.atEnd() ? Status::ok : Status::badRequest;
    case Msg::version:
        if (!in.atEnd()) return Status::badRequest;
        out.text(stub::kVersion);
        return Status::ok;
    case Msg::sendMessage: {
        const std::string message = in.text();
        if (!in.atEnd()) return Status::badRequest;
        out.text(message);
        return Status::ok;
    }
    case Msg::fsRead: {
        in.i32();
        in.i32();
        const std::int32_t count = in.i32();
        if (!in.atEnd() || count < 0) return Status::badRequest;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(count));
        for (std::size_t k = 0; k < bytes->size(); ++k) (*bytes)[k] = stub::gatheredByte(k);
        stub::lastGathered = bytes;
        out.u32(std::uint32_t(count));
        const std::span<const std::uint8_t> all(*bytes);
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

}  // namespace zeltarget
