// A target core in a fresh root folder, driven through Service::serve.
#ifndef ZEL_TESTS_TARGET_CORE_TARGET_FIXTURE_H
#define ZEL_TESTS_TARGET_CORE_TARGET_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "proto/messages.h"
#include "proto/wire.h"
#include "zeltarget/service.h"

using zelwire::LogKind;
using zelwire::Msg;
using zelwire::Prop;
using zelwire::Status;
using zelwire::Writer;

struct Reply {
    Status status = Status::ok;
    std::vector<std::uint8_t> bytes;
    std::string detail;
    zelwire::Reader reader() const { return zelwire::Reader(bytes); }
};

std::string appText(const std::string &name);  // a sample application of apps/

class TargetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void makeTarget(bool simulation, std::uint64_t fsQuota = zeltarget::kDefaultFsQuota);

    Reply call(Msg type, const Writer &payload = Writer());
    // A request's payload built by the schema's encoder, and the request.
    template <class K>
    static Writer payload(const typename K::Request &request = {}) {
        Writer w;
        encode(w, request);
        return w;
    }
    template <class K>
    Reply ask(const typename K::Request &request = {}) {
        return call(K::kind, payload<K>(request));
    }
    void load(const std::string &name, const std::string &model);
    Reply tryLoad(const std::string &name, const std::string &model);
    std::vector<double> get(Prop prop);
    double value(Prop prop) { return get(prop).at(0); }
    Reply set(Prop prop, std::vector<double> values);
    std::vector<double> param(std::int32_t index);
    Reply setParam(std::int32_t index, std::vector<double> values);
    // What the loaded application's parameter requests name it by.
    std::uint32_t application();
    std::vector<double> signals(std::vector<std::int32_t> indices);
    Reply logWindow(LogKind log, std::int32_t index, std::int32_t first, std::int32_t count,
                    std::int32_t decimation = 1);
    std::vector<double> logValues(LogKind log, std::int32_t index = 0);  // the whole log
    Reply message(const std::string &text);
    std::string reply(const std::string &text);  // the reply of an accepted message
    void start();
    void waitStopped();  // until the application stops by itself
    void waitRunFor(double seconds);  // until the running application's time has passed `seconds`

    std::filesystem::path root_;
    std::unique_ptr<zeltarget::Service> target_;
};

#endif
