/*
 * Reads the dimensions of all parameters page by page and keeps them in target.params. paramTable
 * builds a local table and moves it in only after the last page, so a failure halfway leaves no
 * partial table. The pointer it gives leads into target.params and ends with the next reset.
 */
#include "zelapi/param_table.h"

#include <string>

#include "zelapi/exchange.h"

namespace zelapi {

namespace msg = zelwire::msg;

const Target::ParamTable *paramTable(Target &target) {
    if (target.params) return &*target.params;
    Target::ParamTable table;
    for (;;) {
        // The count read so far is the next page's first index.
        const auto first = static_cast<std::int32_t>(table.dims.size());
        Call<msg::paramTable> call(target);
        if (!call.run({first})) return nullptr;
        const zelwire::I32s dims = call.reply().dims;
        // No application file, bounded by a frame, holds more parameters than it has bytes.
        if (dims.size() % 2 != 0 || dims.size() / 2 > zelwire::kParamsPerTable ||
            table.dims.size() + dims.size() / 2 > zelwire::kMaxPayload) {
            call.refuse(std::to_string(dims.size()) + " dimensions for the parameters");
            return nullptr;
        }
        // Pages of two applications must not mix in one table.
        if (first > 0 && call.reply().application != table.application) {
            fail(Code::appChanged, "the application changed while its parameters were read");
            return nullptr;
        }
        table.application = call.reply().application;
        for (std::uint32_t i = 0; i < dims.size(); i += 2) {
            const std::int32_t rows = dims[i], columns = dims[i + 1];
            // Signs are checked before the casts. In 64 bits 65536 x 65536 stays 4294967296, where
            // 32 bits would give 0.
            if (rows < 0 || columns < 0 ||
                static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) > zelwire::kDoublesPerReply) {
                call.refuse("parameter " + std::to_string(table.dims.size()) + " of " + std::to_string(rows) + " x " +
                            std::to_string(columns));
                return nullptr;
            }
            table.dims.push_back({rows, columns});
        }
        // A full last page costs one more request, answered with none.
        if (dims.size() / 2 < zelwire::kParamsPerTable) break;
    }
    target.params = std::move(table);
    return &*target.params;
}

void readParamTable(Target &target) {
    const int before = lastError();
    // Without this, paramTable would hand back the old table unread.
    target.params.reset();
    if (paramTable(target) == nullptr) setLastError(before);
}

}  // namespace zelapi
