// The batch tool's pipeline: builds the settings record from the options, runs one driver per
// input folder, prints the start lines and a compact table, and writes the JSON summary.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "record/value.h"

namespace kv {

struct BatchOptions {
    std::vector<std::string> files;
    std::string settings_path;
    std::vector<std::string> assignments;  // KEY=LITERAL
    std::string central, ligand, molecule, models;
    bool preview = false;
    bool list_models = false;
    std::string json_path;
    // Folder of the configuration files (custom models, blocked models, stored settings).
    std::string config_dir = ".";
};

// Exit status: 0 done (warnings allowed), 1 run failure, 2 unusable arguments.
int run_batch(const BatchOptions& options, std::ostream& out, std::ostream& err);

// The settings record the options describe; throws std::invalid_argument with a message
// naming the offending key or text when an option cannot be used.
Value build_batch_settings(const BatchOptions& options);

// JSON form of a number: not-a-number and infinities become null.
nlohmann::json json_number(double x);

}  // namespace kv
