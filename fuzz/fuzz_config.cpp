// libFuzzer target for the configuration files and the criteria texts. An input is cut at its
// NUL bytes into up to five parts: settings.cfg, custom_models.cfg, carving_schemes.cfg,
// blocked_models.cfg and a criteria text. The four files are read as at start-up (every line
// through its reader, the kind and range checks of the stored settings) and rendered back as
// at exit; each settings line is also applied as --settings applies it; the criteria text is
// entered into each criteria panel (atoms, molecules with carving schemes, models) and read
// into a settings record. Refusals with a message are expected outcomes; any other exception
// that escapes, a read-back that drops an unreadable line, and every sanitizer report is a
// finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "record/config_files.h"
#include "record/criteria_panel.h"
#include "record/entry.h"
#include "record/settings.h"
#include "run/configuration.h"
#include "topology/carving_schemes.h"

namespace {

constexpr const char* FILES[] = {"settings.cfg", "custom_models.cfg", "carving_schemes.cfg",
                                 "blocked_models.cfg"};

struct Folder {
    std::filesystem::path dir;
    kv::SchemeTables schemes;
    Folder() {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        dir = base / ("kestrovan_fuzz_config_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (const auto& [name, record] : kv::DICT_CARVING_INSTRUCTIONS())
            schemes.builtin[name] = record;
        schemes.check = [](const kv::Value& record) { return kv::validate_carving_scheme(record); };
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::vector<std::string_view> split_parts(std::string_view input) {
    std::vector<std::string_view> parts;
    while (parts.size() < 4) {
        const size_t nul = input.find('\0');
        if (nul == std::string_view::npos) break;
        parts.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    parts.push_back(input);
    return parts;
}

void read_files(const Folder& folder, const std::vector<std::string_view>& parts) {
    for (size_t i = 0; i < 4; ++i) {
        std::ofstream out(folder.dir / FILES[i], std::ios::binary | std::ios::trunc);
        if (i < parts.size() - 1) out.write(parts[i].data(), static_cast<long>(parts[i].size()));
    }
    const kv::Workspace ws = kv::transfer_config(folder.dir, false, folder.schemes);
    // Every unreadable line is kept for the rewrite.
    const auto rendered = kv::render_config_files(ws);
    for (const auto& [name, lines] : ws.unreadable_lines)
        for (const std::string& line : lines)
            for (const auto& [file, text] : rendered)
                if (file == name + ".cfg" && text.find(line) == std::string::npos) __builtin_trap();
    kv::Value record = kv::create_dict_input();
    for (const std::string& line : kv::split_config_lines(parts.front())) {
        const auto split = kv::split_settings_line(line);
        if (!split) continue;
        std::string reason;
        if (auto value =
                kv::conform_setting(split->first, kv::read_settings_value(split->second), reason))
            record.set(kv::Value(split->first), std::move(*value));
        else if (reason.empty())
            __builtin_trap();
    }
    (void)kv::check_setting_pairs(record);
    (void)kv::to_text(record);
}

void enter_criteria(std::string_view text) {
    std::vector<kv::CriteriaPanel> panels = {kv::create_atom_panel("central"),
                                             kv::create_atom_panel("molecule"),
                                             kv::create_model_panel()};
    kv::offer_carving_schemes(panels[1], kv::DICT_CARVING_INSTRUCTIONS());
    for (kv::CriteriaPanel& panel : panels) {
        if (!kv::enter_option_text(panel, text).empty()) continue;
        kv::Value record = kv::create_dict_input();
        try {
            const kv::Value read = panel.read();
            for (const auto& [key, value] : read.entries()) record.set(key, value);
            kv::resolve_carving_instructions(record, kv::DICT_CARVING_INSTRUCTIONS());
        } catch (const kv::InvalidEntry&) {
        } catch (const kv::EmptyEntry&) {
        } catch (const kv::InvalidCarvingScheme&) {
        }
        (void)kv::to_text(record);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    const std::vector<std::string_view> parts =
        split_parts(std::string_view(reinterpret_cast<const char*>(data), size));
    read_files(folder, parts);
    enter_criteria(parts.back());
    return 0;
}
