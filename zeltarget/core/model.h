// An application as the target holds it once its model file has passed every
// check: the compact blocks the engine runs, the directory of parameters,
// signals, states and outputs, and the settings of the model.
#ifndef ZEL_TARGET_CORE_MODEL_H
#define ZEL_TARGET_CORE_MODEL_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "zeltarget/core/blocks.h"

namespace zeltarget {

struct Parameter {
    std::string block;  // the block's path
    std::string name;
    ParamSlot slot;
    std::uint32_t owner = 0;  // index of its block in Application::blocks
};

struct Application {
    std::string name;
    std::uint32_t checksum = 0;  // CRC-32 of the model file
    double sampleTime = 0.0;
    double stopTime = -1.0;      // -1: none
    std::uint32_t logCapacity = 0;
    std::int32_t logMode = 0;
    double logIncrement = 0.0;

    std::vector<Block> blocks;        // in the order they run
    std::vector<std::string> blockNames;
    std::vector<Input> inputs;        // the blocks' inputs, block after block
    std::vector<Parameter> params;    // numbered from 0, block after block
    std::vector<ParamSlot> slots;     // params[i].slot, as the steps read them
    std::vector<double> paramValues;  // the model's values, column-major, parameter after parameter
    std::vector<std::string> signals; // one scalar signal per element of a block's output
    std::vector<std::uint32_t> outputs;  // the signal each output reads
    std::vector<std::string> outputNames;  // the output block's name, "name/k" for a wider one's elements
    std::uint32_t states = 0;
    std::uint32_t works = 0;

    std::optional<std::uint32_t> paramIndex(const std::string &block, const std::string &param) const;
    std::optional<std::uint32_t> signalIndex(const std::string &signal) const;

    // Checks the values a parameter would take with its block's rules; gives
    // false and a detail when the block refuses them. `values` holds the
    // whole parameter vector with the candidate values in place.
    bool checkParams(std::uint32_t block, std::span<const double> values, std::string &why) const;
    // The seconds the model's blocks keep one step busy by design, with the
    // parameter vector `values`; at most limits::kBusyPerStep.
    double busySeconds(std::span<const double> values) const;

    std::unordered_map<std::string, std::uint32_t> paramByName;   // "path\nname"
    std::unordered_map<std::string, std::uint32_t> signalByName;
};

// Reads and checks a model file. On success fills `app` (named `name`); else
// gives false and a short detail naming what is wrong.
bool parseModel(std::string_view name, std::span<const std::uint8_t> file, Application &app,
                std::string &why);

}  // namespace zeltarget

#endif
