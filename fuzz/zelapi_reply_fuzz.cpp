// Fuzz target: our target API library's handling of what comes back from a
// target. The library is built with a stand-in for its byte stream
// (scripted_transport.cpp) that answers every request from the input; the
// input also picks the entries called, any but the file transfers, with their arguments,
// and the caller's memory is sized by the library's conventions
// (buffer_contracts.h), so that the sanitizers catch a write past it. A text
// the library writes ends within its area; a link that got a reply no host
// may accept is closed before it is used again.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffer_contracts.h"
#include "fuzz_input.h"
#include "scripted_transport.h"
#include "tests/zelapi/zelapi_api.h"

namespace {

using zelfuzz::Contract;
using zelfuzz::Form;
using zelfuzz::SizeFrom;
namespace entry = zelfake::entry;

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "zelapi_reply_fuzz: %s\n", what.c_str());
    std::abort();
}

// The memory behind a pointer parameter that the library reads: its size in
// elements, fixed or from an int argument or from the parameter's dimensions.
struct InputArea {
    std::size_t entry;
    std::size_t param;
    SizeFrom from;
    std::size_t size;
};
constexpr InputArea kInputs[] = {
    {entry::ZelTgScSetYLimits, 2, SizeFrom::fixed, 2},
    {entry::ZelGetSignals, 2, SizeFrom::argument, 1},
    {entry::ZelScGetWindow, 3, SizeFrom::argument, 2},
    {entry::ZelSetParam, 2, SizeFrom::parameterDims, 0},
    {entry::ZelFSWriteFile, 3, SizeFrom::argument, 2},
    {entry::ZelSendString, 1, SizeFrom::argument, 2},
};

// The largest count argument given: the caller's areas are that large.
constexpr int kLargestCount = 600;
// The most signals asked of a window: a scope's and a few more.
constexpr int kMostSignals = 24;

// The names of an entry's parameters, from its row of the entry list.
std::vector<std::string> parameterNames(std::string_view params) {
    std::vector<std::string> names;
    std::string name;
    for (char c : params) {
        if (c == ',' || c == ')') {
            names.push_back(name);
            name.clear();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            name += c;
        } else {
            name.clear();
        }
    }
    if (names.size() == 1 && names[0] == "void") names.clear();
    return names;
}

// The entries one input calls at most.
constexpr int kSteps = 24;

// The two targets each input registers first.
std::vector<int> ports;

int someInt(FuzzInput &in) {
    const std::uint8_t choice = in.byte();
    if (choice < 120) return static_cast<int>(choice % 10) - 1;
    if (choice < 200) return static_cast<int>(choice);
    return in.raw<int>();
}

// One call of an entry with arguments of the input's.
class EntryCall {
public:
    EntryCall(std::size_t id, const std::vector<std::string> &names, FuzzInput &in) : id_(id), names_(names), in_(in) {}

    template <class R, class... A>
    void run(R (*fn)(A...)) {
        run(fn, std::index_sequence_for<A...>{});
    }

private:
    template <class R, class... A, std::size_t... K>
    void run(R (*fn)(A...), std::index_sequence<K...>) {
        // Numbers first: the size of an area may come from an argument after it.
        (number<A>(K), ...);
        std::tuple<A...> args{argument<A>(K)...};
        if (skip_) return;
        std::apply(fn, args);
        checkTexts();
    }

    template <class T>
    void number(std::size_t k) {
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned>) {
            const std::string &name = names_[k];
            int value = someInt(in_);
            if (name == "port" && !ports.empty() && in_.byte() % 8 != 0) value = ports[in_.below(ports.size())];
            if (name == "count" || name == "size" || name == "length") value = std::clamp(value, -2, kLargestCount);
            if (name == "nsig") value = std::clamp(value, -2, kMostSignals);
            ints_[k] = value;
        }
    }

    template <class T>
    T argument(std::size_t k) {
        if constexpr (std::is_same_v<T, int>) {
            return ints_[k];
        } else if constexpr (std::is_same_v<T, unsigned>) {
            return static_cast<unsigned>(ints_[k]);
        } else if constexpr (std::is_same_v<T, double>) {
            return in_.raw<double>();
        } else if constexpr (std::is_same_v<T, LogMode>) {
            return LogMode{someInt(in_), in_.raw<double>()};
        } else if constexpr (std::is_same_v<T, ScopeRecord>) {
            ScopeRecord record;
            for (std::size_t i = 0; i < sizeof record; ++i) reinterpret_cast<unsigned char *>(&record)[i] = in_.byte();
            return record;
        } else if constexpr (std::is_pointer_v<T>) {
            using Element = std::remove_cv_t<std::remove_pointer_t<T>>;
            if constexpr (std::is_const_v<std::remove_pointer_t<T>>) {
                if (const InputArea *area = inputArea(k)) return reinterpret_cast<T>(newArea(elements(area->from, area->size) * sizeof(Element), true));
                if constexpr (std::is_same_v<Element, char>) {
                    if (in_.byte() % 16 == 0) return nullptr;
                    texts_.push_back(in_.text(300));
                    return texts_.back().c_str();
                }
                skip_ = true;
                return nullptr;
            } else {
                const Contract *contract = outputArea(k);
                if (contract == nullptr) {
                    skip_ = true;
                    return nullptr;
                }
                unsigned char *area = newArea(elements(contract->from, contract->size, contract->by) * contract->elementSize, false);
                if (contract->form == Form::text) textAreas_.push_back({area, areaSizes_.back()});
                return reinterpret_cast<T>(area);
            }
        } else {
            static_assert(!sizeof(T *), "an entry parameter the fuzzer cannot make");
        }
    }

    const InputArea *inputArea(std::size_t k) const {
        for (const InputArea &a : kInputs)
            if (a.entry == id_ && a.param == k) return &a;
        return nullptr;
    }
    const Contract *outputArea(std::size_t k) const {
        for (const Contract &c : zelfuzz::kContracts)
            if (c.entry == id_ && c.param == k) return &c;
        return nullptr;
    }

    // The elements of an area, by its rule; a parameter's come from asking
    // the library for its dimensions first, as a caller does.
    std::size_t elements(SizeFrom from, std::size_t size, std::size_t by = 0) {
        switch (from) {
            case SizeFrom::fixed: return size;
            case SizeFrom::argument: return static_cast<std::size_t>(std::max(ints_[size], 0));
            case SizeFrom::arguments:
                return static_cast<std::size_t>(std::max(ints_[size], 0)) * static_cast<std::size_t>(std::max(ints_[by], 0));
            case SizeFrom::parameterDims: {
                int dims[2] = {0, 0};
                ZelSetLastError(0);
                ZelGetParamDims(ints_[0], ints_[1], dims);
                const std::size_t count = static_cast<std::size_t>(std::max(dims[0], 0)) * static_cast<std::size_t>(std::max(dims[1], 0));
                // A parameter too large for the fuzzer to give room for is not asked for.
                if (ZelGetLastError() != 0 || count > (1u << 20)) skip_ = true;
                return skip_ ? 0 : count;
            }
        }
        return 0;
    }

    // Exactly `bytes` long, so that a write past it is caught; what the
    // library reads comes from the input.
    unsigned char *newArea(std::size_t bytes, bool fromInput) {
        areas_.emplace_back(new unsigned char[bytes]());
        areaSizes_.push_back(bytes);
        unsigned char *area = areas_.back().get();
        if (fromInput)
            for (std::size_t i = 0; i < bytes && !in_.done(); ++i) area[i] = in_.byte();
        return area;
    }

    void checkTexts() const {
        for (const auto &[area, size] : textAreas_)
            if (size > 0 && std::memchr(area, 0, size) == nullptr)
                fail(std::string(zelfake::kEntries[id_].name) + " left a text without its end in an area of " +
                     std::to_string(size) + " bytes");
    }

    std::size_t id_;
    const std::vector<std::string> &names_;
    FuzzInput &in_;
    std::array<int, zelfake::kMaxArgs> ints_{};
    std::vector<std::unique_ptr<unsigned char[]>> areas_;
    std::vector<std::size_t> areaSizes_;
    std::vector<std::pair<unsigned char *, std::size_t>> textAreas_;
    std::deque<std::string> texts_;  // push_back keeps the earlier ones where they are
    bool skip_ = false;
};

// The entries called: each with its parameter names and its call. The file
// transfers are left out: they write and read host files named by the input.
struct Served {
    std::size_t id;
    std::vector<std::string> names;
    void (*call)(std::size_t id, const std::vector<std::string> &names, FuzzInput &in);
};

#define ZEL_ENTRY(name, ret, params, args)                                                          \
    {entry::name, parameterNames(#params),                                                          \
     [](std::size_t id, const std::vector<std::string> &names, FuzzInput &in) { EntryCall(id, names, in).run(&name); }},
const std::vector<Served> kAll = {
#include "api/zelapi_entries.def"
};

const std::vector<Served> kServed = [] {
    std::vector<Served> served;
    for (const Served &s : kAll)
        if (s.id != entry::ZelFTPGet && s.id != entry::ZelFTPPut) served.push_back(s);
    return served;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    replyscript::use(&in);
    ZelSetLastError(0);
    // One target on TCP, one on a serial line (whose frames carry a checksum).
    ports = {ZelRegisterTarget(2, "127.0.0.1", "22222", 0, 115200), ZelRegisterTarget(1, nullptr, nullptr, 0, 115200)};
    if (ports[0] < 0 || ports[1] < 0) fail("the library refused to register the targets");
    for (int step = 0; step < kSteps && !in.done(); ++step) {
        const Served &entry = kServed[in.below(kServed.size())];
        entry.call(entry.id, entry.names, in);
        replyscript::checkClosedAfterBadReplies();
    }
    // Ports are never reused: these are all the ones the input registered.
    for (int port = ports[0]; port <= ports[1] + kSteps; ++port) ZelDeRegisterTarget(port);
    replyscript::use(nullptr);
    return 0;
}
