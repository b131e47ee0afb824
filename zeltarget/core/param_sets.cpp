/*
 * Writes an application's parameters with their values as JSON text, and reads such text back into
 * entries. Both ways go through the application's directory: encoding cuts each parameter's values
 * out of the flat vector by its slot, and decoding finds the index by block and name and insists
 * on the same sizes.
 */
#include "zeltarget/core/param_sets.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zeltarget {

using nlohmann::json;

// The numbers come from the argument, not from app.paramValues, and must cover the whole parameter
// vector.
std::string encodeParamSet(const Application &app, std::span<const double> values) {
    json list = json::array();
    for (const Parameter &p : app.params) {
        const auto first = values.begin() + p.slot.at;
        list.push_back({{"block", p.block},
                        {"name", p.name},
                        {"rows", p.slot.dims.rows},
                        {"cols", p.slot.dims.cols},
                        {"values", std::vector<double>(first, first + std::ptrdiff_t(p.slot.dims.size()))}});
    }
    return json{{"application", app.name}, {"parameters", list}}.dump(1) + "\n";
}

bool decodeParamSet(const Application &app, std::span<const std::uint8_t> file,
                    std::vector<ParamSetEntry> &entries, std::string &why) {
    const json root = json::parse(file.begin(), file.end(), nullptr, false);
    const auto list = root.is_object() ? root.find("parameters") : root.end();
    if (!root.is_object() || list == root.end() || !list->is_array()) {
        why = "not a parameter set";
        return false;
    }
    entries.clear();
    for (const json &e : *list) {
        // A missing key reads as null through value() and fails like one of the wrong type. The
        // plain e["block"] below relies on this, as it needs the key to exist.
        if (!e.is_object() || !e.value("block", json()).is_string() || !e.value("name", json()).is_string() ||
            !e.value("values", json()).is_array()) {
            why = "not a parameter set";
            return false;
        }
        const std::string block = e["block"], name = e["name"];
        const auto index = app.paramIndex(block, name);
        const json &values = e["values"];
        if (!index || !e.value("rows", json()).is_number_integer() || !e.value("cols", json()).is_number_integer() ||
            e["rows"] != app.params[*index].slot.dims.rows || e["cols"] != app.params[*index].slot.dims.cols ||
            values.size() != app.params[*index].slot.dims.size()) {
            why = "set does not fit: " + block + "/" + name;
            return false;
        }
        ParamSetEntry entry{*index, {}};
        for (const json &v : values) {
            if (!v.is_number() || !std::isfinite(v.get<double>())) {
                why = "set does not fit: " + block + "/" + name;
                return false;
            }
            entry.values.push_back(v.get<double>());
        }
        // A later refusal leaves the entries added so far, so they count only when the result is
        // true.
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace zeltarget
