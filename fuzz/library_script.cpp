/*
 * Turns fuzz input into planned behaviour of a faked library and carries it out when its entries
 * are called. Each scripting step either hands a result, last error or error text straight to
 * zelfake, or stores a write or text result in the shared `plans`. One hook per entry looks up
 * those plans at call time, so a step takes effect without installing hooks again. The library has
 * to be reset before the first step, since that is what installs the hooks. Writes are cut to the
 * room their contract works out from the live call's arguments or from dimensions reported
 * earlier.
 */
#include "library_script.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "buffer_contracts.h"
#include "fake_control.h"
#include "fake_entries.h"
#include "host_values.h"
#include "api/zelapi_buffers.h"

namespace {

using zelfake::Call;
using zelfake::Kind;
using zelfake::kEntries;
namespace entry = zelfake::entry;

using zelfuzz::Contract;
using zelfuzz::Form;
using zelfuzz::kContracts;
using zelfuzz::SizeFrom;

// A planned write into one parameter, and whether it is spent.
struct Write {
    std::vector<std::uint8_t> bytes;
    bool ended = true;  // lists: -1 after the numbers
    bool once = false;
    // Set by the first call that meets a `once` write. A new plan for the same entry and parameter
    // replaces the whole record and so starts unspent.
    bool spent = false;
};
// A text entry's planned result: the caller's buffer, or a text of ours.
struct TextResult {
    bool buffer = true;
    zelfake::Text text;
};

struct Plans {
    std::map<std::pair<std::size_t, std::size_t>, Write> writes;  // by entry, parameter
    std::map<std::size_t, TextResult> textResults;
    // Rows and columns last seen in ZelGetParamDims. They stay 0 by 0 until that entry is called,
    // and carry over to later calls of other entries.
    std::array<int, 2> parameterDims{0, 0};
};
Plans plans;

// The meaning of `c.size` depends on `c.from`: an element count for `fixed`, otherwise the index
// of the argument holding the count. The result is in elements, not bytes: arguments of 3 and 4
// give 12, which applyWrite turns into 96 bytes for 8-byte elements.
std::size_t elementsAllowed(const Contract &c, const Call &call) {
    switch (c.from) {
        case SizeFrom::fixed: return c.size;
        // A negative count must become 0 before the cast, or -1 would turn into a huge unsigned
        // size.
        case SizeFrom::argument: return static_cast<std::size_t>(std::max(call.arg<int>(c.size), 0));
        case SizeFrom::arguments:
            return static_cast<std::size_t>(std::max(call.arg<int>(c.size), 0)) *
                   static_cast<std::size_t>(std::max(call.arg<int>(c.by), 0));
        case SizeFrom::parameterDims: {
            const auto [rows, columns] = plans.parameterDims;
            return rows < 0 || columns < 0 ? 0 : static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
        }
    }
    return 0;
}

void applyWrite(const Contract &c, Call &call, Write &w) {
    if (w.spent) return;
    // Marked before the null check, so a call passing a null pointer still uses up a `once` write.
    if (w.once) w.spent = true;
    auto *area = call.pointer<unsigned char>(c.param);
    if (area == nullptr) return;
    const std::size_t room = elementsAllowed(c, call) * c.elementSize;
    switch (c.form) {
        case Form::text: {
            // One byte is kept for the terminator, so `room - 1` would wrap at 0. With room for 8
            // and 10 planned bytes, 7 are copied and the zero goes to index 7.
            if (room == 0) return;
            const std::size_t n = std::min(w.bytes.size(), room - 1);
            if (n > 0) std::memcpy(area, w.bytes.data(), n);
            area[n] = 0;
            break;
        }
        case Form::list: {
            std::size_t n = std::min(w.bytes.size() / 4, room / 4);
            for (std::size_t i = 0; i < n; ++i) {
                std::int32_t item;
                std::memcpy(&item, w.bytes.data() + 4 * i, 4);
                // A -1 among the numbers would end the list early, so only `ended` decides whether
                // it has an end.
                if (item == -1) item = 0;
                std::memcpy(area + 4 * i, &item, 4);
            }
            if (w.ended) {
                if (n == room / 4) --n;
                const std::int32_t end = -1;
                std::memcpy(area + 4 * n, &end, 4);
            }
            break;
        }
        case Form::values:
            // The cut is in bytes, so the last element may be only partly overwritten.
            if (const std::size_t n = std::min(w.bytes.size(), room); n > 0) std::memcpy(area, w.bytes.data(), n);
            break;
    }
}

// The one hook of an entry: its planned writes, what it reports as
// dimensions, its planned text result.
void hook(std::size_t id, Call &call) {
    for (const Contract &c : kContracts) {
        if (c.entry != id) continue;
        auto found = plans.writes.find({id, c.param});
        if (found != plans.writes.end()) applyWrite(c, call, found->second);
    }
    // This runs after the planned writes, so the dimensions recorded are the ones the caller will
    // see, scripted values included.
    if (id == entry::ZelGetParamDims) {
        if (const auto *dims = call.pointer<int>(2)) plans.parameterDims = {dims[0], dims[1]};
    }
    auto text = plans.textResults.find(id);
    if (text != plans.textResults.end()) {
        if (text->second.buffer) {
            // With several text buffers the last one becomes the result; with none, the result is
            // left alone.
            for (std::size_t k = 0; k < call.argCount; ++k)
                if (kEntries[id].params[k] == Kind::textBuffer) call.result = call.arg<void *>(k);
        } else {
            call.result = text->second.text;
        }
    }
}

void installHooks() {
    std::vector<std::size_t> hooked;
    for (const Contract &c : kContracts) hooked.push_back(c.entry);
    for (std::size_t id = 0; id < entry::count; ++id)
        if (kEntries[id].result == Kind::text) hooked.push_back(id);
    // An entry may have several contract rows and a text result too. Sorting brings the repeats
    // together for `unique`, and the single hook then goes through all rows of its entry.
    std::sort(hooked.begin(), hooked.end());
    hooked.erase(std::unique(hooked.begin(), hooked.end()), hooked.end());
    for (std::size_t id : hooked) zelfake::setHook(kEntries[id].name, [id](Call &call) { hook(id, call); });
}

int someCode(FuzzInput &in) {
    constexpr int kCodes[] = {0, 1, 2, 3, 8, 9, 10, 20, 21, 22, 56, 57, 999, 1000, 1234, 1500, 1501, -1,
                              std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    const std::uint8_t choice = in.byte();
    // The table has 20 codes, so each gets 10 of the 200 lower choices; the other 56 give any int.
    return choice < 200 ? kCodes[choice % std::size(kCodes)] : in.raw<int>();
}

int someInt(FuzzInput &in) {
    const std::uint8_t choice = in.byte();
    // Gives -1 to 6; the next range gives 0 to 39.
    if (choice < 100) return static_cast<int>(choice % 8) - 1;
    if (choice < 160) return static_cast<int>(choice % 40);
    if (choice < 200) {
        const double number = someNumber(in);
        // Converting a double outside int's range is undefined, so such numbers, and NaN, which
        // fails both comparisons, fall through to a raw int.
        if (number > -2147483649.0 && number < 2147483648.0) return static_cast<int>(number);
    }
    return in.raw<int>();
}

ScopeRecord someScopeRecord(FuzzInput &in) {
    ScopeRecord record{};
    for (std::int32_t *field : {&record.scopeno, &record.scopetype, &record.state, &record.nosamples,
                                &record.interleave, &record.triggermode, &record.noprepostsamples,
                                &record.triggersignal, &record.triggerscope, &record.triggerslope})
        *field = someInt(in);
    record.triggerlevel = someNumber(in);
    // The signal list, ended within its slots or not.
    const std::size_t n = in.below(kScopeRecordSignalSlots + 2);
    // When `n` reaches the slot count no closing -1 is added, though someInt may itself yield a -1
    // earlier in the list.
    for (std::size_t i = 0; i < kScopeRecordSignalSlots; ++i) record.signals[i] = i < n ? someInt(in) : -1;
    return record;
}

zelfake::Value someResult(FuzzInput &in, std::size_t id) {
    switch (kEntries[id].result) {
        case Kind::integer: return someInt(in);
        case Kind::unsignedInt: return static_cast<unsigned>(someInt(in));
        case Kind::real: return someNumber(in);
        case Kind::logMode: return LogMode{someInt(in), someNumber(in)};
        case Kind::scope: return someScopeRecord(in);
        // Text results are not made here: scriptLibrary plans them for the hook, because the
        // caller's buffer is known only during the call.
        default: return {};
    }
}

}  // namespace

void resetLibrary() {
    zelfake::reset();
    zelfake::setRecording(false);
    plans = Plans{};
    installHooks();
}

void scriptLibrary(FuzzInput &in) {
    const std::size_t id = in.below(entry::count);
    const std::string_view name = kEntries[id].name;
    const zelfake::Times times = in.flag() ? zelfake::Times::once : zelfake::Times::always;
    switch (in.below(5)) {
        case 0:
            if (kEntries[id].result == Kind::text) {
                TextResult result;
                result.buffer = in.flag();
                // One time in four the text stays default-constructed instead of being filled from
                // the input.
                if (!result.buffer && in.byte() % 4 != 0) {
                    result.text = in.text(300);
                }
                plans.textResults[id] = result;
            } else if (kEntries[id].result != Kind::none) {
                zelfake::setResult(name, someResult(in, id), times);
            }
            break;
        case 1:
            zelfake::setError(name, someCode(in), times);
            break;
        // Two of the five choices lead here, so writes are planned twice as often as any other
        // step. The contract picks the entry, and the `id` drawn above goes unused.
        case 2: case 3: {
            const Contract &c = kContracts[in.below(std::size(kContracts))];
            Write w;
            w.ended = in.flag();
            w.once = times == zelfake::Times::once;
            w.bytes = in.bytes(c.form == Form::text ? 3000 : 400);
            plans.writes[{c.entry, c.param}] = std::move(w);
            break;
        }
        default: {
            const int code = someCode(in);
            std::string text = in.text(1200);
            if (in.flag())
                zelfake::setErrorText(code, std::move(text));
            else
                zelfake::setFileErrorText(code, std::move(text));
            break;
        }
    }
}
