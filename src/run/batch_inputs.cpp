#include "run/batch_inputs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "crystal/structure.h"
#include "geometry/input_file.h"
#include "geometry/text.h"
#include "record/settings.h"
#include "run/output_files.h"
#include "run/work_pool.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

Value& record_for(RunPlan& plan, const Value& base, const std::string& dir) {
    auto [it, inserted] = plan.records.try_emplace(dir, base);
    if (inserted) {
        it->second.set("input_dir", dir);
        it->second.set("input_file_names", Value::seq());
    }
    return it->second;
}

// Whether a CIF text may hold more than one data block: every block opens with a "data_" token
// (in any case), which starts the text or follows white space, so a text with fewer than two
// such words holds at most one block and need not be parsed to list its structures. Any byte
// outside printable ASCII counts as white space here, so that nothing that might separate tokens
// (a byte order mark, say) hides a block.
bool may_hold_several_blocks(std::string_view text) {
    constexpr std::string_view OPENING = "data_";
    int seen = 0;
    for (size_t i = 0; i + OPENING.size() <= text.size(); ++i) {
        if ((text[i] | 0x20) != 'd') continue;
        const auto before = i == 0 ? ' ' : static_cast<unsigned char>(text[i - 1]);
        if (before > ' ' && before < 0x80) continue;
        size_t k = 1;
        while (k < OPENING.size() &&
               std::tolower(static_cast<unsigned char>(text[i + k])) == OPENING[k])
            ++k;
        if (k == OPENING.size() && ++seen == 2) return true;
    }
    return false;
}

std::vector<std::string> list_structures(const std::string& path) {
    const std::string dir = folder_of(path);
    const std::string name = fs::path(path).filename().string();
    if (ends_with_ignoring_case(name, ".cif")) {
        std::string error;
        // One buffer per thread for every file it lists: most are read only to be looked at.
        thread_local std::string text;
        const bool read = read_input_file_into(path, STRUCTURE_FILE_SIZE_LIMIT, text, error);
        // A file that cannot be read is one input, whose reading then fails with its message.
        if (!read || !may_hold_several_blocks(text)) return {name};
    }
    return list_structures_in_file(dir, name);
}

// The structures of every input file, listed on the run's worker threads: a file of several
// blocks is parsed whole to count them, which for many files costs as much as the rest of the
// run's serial work together.
std::vector<std::vector<std::string>> list_structures_of(const std::vector<InputFile>& inputs,
                                                         int jobs) {
    std::vector<std::vector<std::string>> structures(inputs.size());
    std::vector<std::future<void>> listed;
    listed.reserve(inputs.size());
    {
        WorkPool pool(std::min(resolve_job_count(jobs), static_cast<int>(inputs.size())));
        for (size_t i = 0; i < inputs.size(); ++i)
            listed.push_back(pool.submit(
                [&inputs, &structures, i] { structures[i] = list_structures(inputs[i].path); }));
    }
    for (std::future<void>& f : listed) f.get();
    return structures;
}

}  // namespace

bool is_structure_file(const std::string& path) {
    return ends_with_ignoring_case(path, ".cif") || ends_with_ignoring_case(path, ".xyz");
}

std::vector<std::string> read_file_list(std::string_view text) {
    std::vector<std::string> paths;
    for (const std::string_view line : split_stripped_lines(text))
        if (!line.empty() && line.front() != '#') paths.emplace_back(line);
    return paths;
}

Shard parse_shard(const std::string& text) {
    Shard shard;
    char slash = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d %c %d %c", &shard.k, &slash, &shard.n, &rest) != 3 ||
        slash != '/' || shard.n < 1 || shard.k < 1 || shard.k > shard.n)
        throw std::invalid_argument("--shard needs K/N with 1 <= K <= N, got '" + text + "'");
    return shard;
}

std::vector<InputFile> collect_inputs(const BatchOptions& options) {
    std::vector<std::string> paths = options.files;
    if (!options.files_from.empty()) {
        std::string error;
        const std::optional<std::string> text =
            options.files_from == "-"
                ? read_bounded(std::cin, FILE_LIST_SIZE_LIMIT, error)
                : read_input_file(options.files_from, FILE_LIST_SIZE_LIMIT, error);
        if (!text)
            throw std::invalid_argument("cannot read the file list '" + options.files_from +
                                        "': it " + error);
        const std::vector<std::string> listed = read_file_list(*text);
        paths.insert(paths.end(), listed.begin(), listed.end());
    }
    for (const std::string& path : paths)
        if (!is_structure_file(path))
            throw std::invalid_argument("'" + path +
                                        "' is neither a .cif nor a .xyz file (a canvas run is "
                                        "--set canvas_mode=True)");
    const Shard shard = options.shard.empty() ? Shard{} : parse_shard(options.shard);
    std::vector<InputFile> inputs;
    for (size_t i = 0; i < paths.size(); ++i)
        if (static_cast<int>(i % static_cast<size_t>(shard.n)) == shard.k - 1)
            inputs.push_back({paths[i], static_cast<int>(i)});
    return inputs;
}

std::string folder_of(const std::string& path) {
    const std::string dir = fs::path(path).parent_path().string();
    return dir.empty() ? "./" : dir + "/";
}

std::string with_slash(const std::string& dir) {
    return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

RunPlan plan_run(const std::vector<InputFile>& inputs, Value& base, const BatchOptions& options) {
    RunPlan plan;
    plan.n_inputs = static_cast<int>(inputs.size());
    const bool own_folder = !options.output_dir.empty();
    if (inputs.empty()) {
        // Without file arguments the settings' own input_file_names (or the canvas) are read.
        OutputGroup group;
        group.dict_input = &base;
        group.folder = own_folder ? with_slash(options.output_dir) : get_output_folder(base);
        const Value& names = get_value(base, "input_file_names");
        if (get_flag(base, "canvas_mode")) {
            group.inputs.push_back({&base, "canvas", 0, {}});
        } else if (names.truthy() && names.is_collection()) {
            for (const Value& name : names.items())
                if (name.is_text()) group.inputs.push_back({&base, name.as_text(), 0, {}});
        } else {
            // Nothing to read means nothing to report: no tables or log in the working folder.
            base.set("automatic_output", false);
        }
        for (size_t i = 0; i < group.inputs.size(); ++i)
            group.indices.push_back(static_cast<int>(i));
        plan.n_inputs = static_cast<int>(group.inputs.size());
        plan.groups.push_back(std::move(group));
        return plan;
    }
    const std::vector<std::vector<std::string>> listed = list_structures_of(inputs, options.jobs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const InputFile& input = inputs[i];
        const std::string dir = folder_of(input.path);
        Value& record = record_for(plan, base, dir);
        record.find(Value("input_file_names"))
            ->items()
            .push_back(Value(fs::path(input.path).filename().string()));
        const std::string folder =
            own_folder ? with_slash(options.output_dir) : dir + std::string(OUTPUT_FOLDER_NAME);
        auto it = std::find_if(plan.groups.begin(), plan.groups.end(),
                               [&](const OutputGroup& g) { return g.folder == folder; });
        if (it == plan.groups.end()) {
            plan.groups.push_back({folder, &record, {}, {}});
            it = plan.groups.end() - 1;
        }
        // A file of several structures is one input per structure, at the file's position.
        const std::string name = fs::path(input.path).filename().string();
        const std::vector<std::string>& structures = listed[i];
        for (size_t block = 0; block < structures.size(); ++block) {
            it->inputs.push_back(
                {&record, name, block, structures.size() > 1 ? structures[block] : ""});
            it->indices.push_back(input.index);
        }
    }
    return plan;
}

}  // namespace kv
