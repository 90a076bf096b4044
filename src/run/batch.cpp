#include "run/batch.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>

#include "geometry/number_format.h"
#include "hull_voronoi/convex_hull.h"
#include "record/config_files.h"
#include "record/criteria_panel.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/configuration.h"
#include "run/main_process.h"
#include "run/tables.h"
#include "trees/selection.h"
#include "trees/symmetry_relations.h"
#include "trees/symmetry_tree.h"

namespace kv {

namespace fs = std::filesystem;

nlohmann::json json_number(double x) {
    if (!std::isfinite(x)) return nullptr;
    return x;
}

namespace {

void apply_panel(Value& dict_input, CriteriaPanel panel, const std::string& text,
                 const char* option) {
    if (text.empty()) return;
    const std::string error = enter_option_text(panel, text);
    if (!error.empty()) throw std::invalid_argument(std::string(option) + ": " + error);
    Value record;
    try {
        record = panel.read();
    } catch (const std::runtime_error& e) {
        throw std::invalid_argument(std::string(option) + ": " + e.what());
    }
    // Keys the panel left at their start values (e.g. °f_max without a "max" line) keep what
    // --settings or --set gave them.
    for (const auto& [key, value] : record.entries()) {
        const Value* start = panel.start_record.find(key);
        if (!start || !(*start == value)) dict_input.set(key, value);
    }
}

// Files grouped by folder, folders in order of first appearance, files in given order.
std::vector<std::pair<std::string, std::vector<std::string>>> group_by_folder(
    const std::vector<std::string>& files) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const std::string& f : files) {
        const fs::path p(f);
        std::string dir = p.parent_path().string();
        dir = dir.empty() ? "./" : dir + "/";
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& g) { return g.first == dir; });
        if (it == groups.end()) {
            groups.push_back({dir, {}});
            it = groups.end() - 1;
        }
        it->second.push_back(p.filename().string());
    }
    return groups;
}

nlohmann::json counts_json(const std::vector<std::unique_ptr<MainProcess>>& drivers) {
    nlohmann::json c = {{"n_structures", 0},    {"n_arrangements", 0},     {"n_models", 0},
                        {"n_unique_models", 0}, {"n_discarded_models", 0}, {"n_output", 0}};
    for (const auto& d : drivers) {
        c["n_structures"] = c["n_structures"].get<int>() + d->n_structures;
        c["n_arrangements"] = c["n_arrangements"].get<int>() + d->n_arrangements;
        c["n_models"] = c["n_models"].get<int>() + d->n_models;
        c["n_unique_models"] = c["n_unique_models"].get<int>() + d->n_unique_models;
        c["n_discarded_models"] = c["n_discarded_models"].get<int>() + d->n_discarded_models;
        c["n_output"] = c["n_output"].get<int>() + d->n_output;
    }
    return c;
}

nlohmann::json vec_json(const Vec& v) {
    return nlohmann::json::array({json_number(v[0]), json_number(v[1]), json_number(v[2])});
}

// Atoms of a structure after symmetry expansion: every site of the three selections once.
int count_expanded_atoms(const Structure& structure) {
    std::set<std::string> seen;
    int n = 0;
    for (const SiteMap* selection :
         {&structure.dict_central, &structure.dict_ligand, &structure.dict_molecule}) {
        for (const SiteEntry& site : *selection) {
            if (!seen.insert(site.name).second) continue;
            n += static_cast<int>(
                structure.generate_equivalent_coordinates_in_cell(site.vec_fract).size());
        }
    }
    return n;
}

nlohmann::json model_json(const ModelFit& fit, const std::vector<std::string>& parents) {
    nlohmann::json parameters = nlohmann::json::object();
    for (const auto& [type, names] : fit.get_dict_parameters().entries)
        for (const auto& [name, value] : names.entries) parameters[name] = json_number(value);
    return {{"name", fit.name},
            {"delta", json_number(fit.delta)},
            {"delta_taxed", json_number(fit.delta_taxed)},
            {"S", json_number(fit.get_shape_measure())},
            {"parents", parents},
            {"parameters", parameters}};
}

nlohmann::json arrangement_json(const MainProcess& driver, const AtomArrangement& a) {
    nlohmann::json ligands = nlohmann::json::array();
    for (const ArrangementAtom& atom : a.ligand_data) ligands.push_back(atom.name);
    nlohmann::json models = nlohmann::json::array();
    for (const ListedFit& listed : driver.list_models(a)) {
        std::vector<std::string> parents;
        for (const std::string& p : listed.parents)
            if (p != ">") parents.push_back(p);
        models.push_back(model_json(*listed.fit, parents));
    }
    return {{"identifier", a.identifier},
            {"type", a.type},
            {"n_atoms", a.atom_data.size()},
            {"central_atom", a.central_atom_name},
            {"ligands", ligands},
            {"centroid_fract", vec_json(a.coordinates_fitted_centroid_fract)},
            {"hull_area", json_number(a.real_hull ? a.real_hull->surface_area : NAN)},
            {"hull_volume", json_number(a.real_hull ? a.real_hull->volume : NAN)},
            {"delta_linear", json_number(a.delta_linear)},
            {"delta_planar", json_number(a.delta_planar)},
            {"delta_spherical", json_number(a.delta_spherical)},
            {"models", models}};
}

nlohmann::json structure_json(const MainProcess& driver, const Structure& s) {
    const CellParams& p = s.cell_parameters;
    nlohmann::json arrangements = nlohmann::json::array();
    for (const auto& a : s.arrangement_objects)
        arrangements.push_back(arrangement_json(driver, *a));
    return {{"file", s.file_name},
            {"cell",
             {json_number(p[0]), json_number(p[1]), json_number(p[2]), json_number(deg(p[3])),
              json_number(deg(p[4])), json_number(deg(p[5]))}},
            {"n_atoms", count_expanded_atoms(s)},
            {"arrangements", arrangements}};
}

// One line per arrangement with its best model by taxed delta.
void print_best_models(const MainProcess& driver, std::ostream& out) {
    for (const auto& s : driver.structures) {
        for (const auto& a : s->arrangement_objects) {
            const ModelFit* best = nullptr;
            for (const ModelFit& m : a->model_objects)
                if (!best || m.delta_taxed < best->delta_taxed) best = &m;
            out << s->file_name << "  " << a->identifier << "  ";
            if (best) {
                out << best->name << "  delta " << rounded_string(best->delta, 3) << "  S "
                    << rounded_string(best->get_shape_measure(), 4) << "\n";
            } else {
                out << "(no model)\n";
            }
        }
    }
}

// The model library (or a selection of it) as text lines or as JSON.
int list_models(const Library& library, const Value& auxiliary, const BatchOptions& options,
                std::ostream& out, std::ostream& err) {
    nlohmann::json models = nlohmann::json::array();
    for (const LibraryBucket& bucket : library) {
        for (const Blueprint& original : bucket.blueprints) {
            Blueprint bp = original;
            const BlueprintInfo info = read_blueprint_info(bp.info, bp.name, false);
            std::vector<std::string> parents;
            if (const ParentSchemes* schemes = DICT_SYMMETRY_RELATIONS().find(bp.name))
                for (const auto& [parent, instructions] : schemes->entries)
                    parents.push_back(parent);
            nlohmann::json entry = {{"name", bp.name},
                                    {"n_vertices", bucket.n_vertices},
                                    {"point_group", info.point_group},
                                    {"axis", info.axis},
                                    {"variable_count", info.variable_count},
                                    {"shape_type", info.shape_type},
                                    {"tags", info.tags},
                                    {"synonyms", info.synonyms},
                                    {"parents", parents}};
            if (auxiliary.holds(Value(bp.name))) entry["auxiliary"] = true;
            if (!options.json_path.empty()) {
                const ModelPrecursor precursor(bp);
                nlohmann::json prototype = nlohmann::json::array();
                for (const auto& belt : precursor.prototype)
                    for (const Vec& v : belt) prototype.push_back(vec_json(v));
                entry["prototype"] = prototype;
            } else {
                auto join = [](const std::vector<std::string>& xs) {
                    std::string t;
                    for (const auto& x : xs) t += (t.empty() ? "" : " ") + x;
                    return t.empty() ? std::string("-") : t;
                };
                out << bp.name << (auxiliary.holds(Value(bp.name)) ? " (auxiliary)" : "")
                    << "  n=" << bucket.n_vertices << "  " << info.point_group << "  axis "
                    << info.axis << "  °f=" << info.variable_count << "  "
                    << (info.shape_type.empty() ? "-" : info.shape_type)
                    << "  tags: " << join(info.tags) << "  synonyms: " << join(info.synonyms)
                    << "  parents: " << join(parents) << "\n";
            }
            models.push_back(std::move(entry));
        }
    }
    if (options.json_path.empty()) return 0;
    const std::string text = nlohmann::json{{"models", models}}.dump(2);
    if (options.json_path == "-") {
        out << text << "\n";
        return 0;
    }
    std::ofstream f(options.json_path);
    f << text << "\n";
    if (!f) {
        err << "kestrovan-batch: could not write '" << options.json_path << "'\n";
        return 1;
    }
    return 0;
}

nlohmann::json warnings_json(const Value& dict_warnings) {
    nlohmann::json w = nlohmann::json::object();
    for (const auto& [key, list] : dict_warnings.entries()) w[key.as_text()] = list.size();
    return w;
}

}  // namespace

Value build_batch_settings(const BatchOptions& options) {
    Value dict_input = create_dict_input();
    apply_batch_stored_settings(dict_input, options.config_dir);
    dict_input.set("automatic_output", true);
    if (!options.settings_path.empty()) {
        std::ifstream in(options.settings_path);
        if (!in)
            throw std::invalid_argument("cannot read settings file '" + options.settings_path +
                                        "'");
        std::string line;
        while (std::getline(in, line)) apply_settings_line(dict_input, line);
    }
    for (const std::string& a : options.assignments) {
        const auto eq = a.find('=');
        if (eq == std::string::npos || eq == 0)
            throw std::invalid_argument("--set needs KEY=LITERAL, got '" + a + "'");
        const std::string key = a.substr(0, eq);
        try {
            dict_input.set(Value(key), parse_literal(a.substr(eq + 1)));
        } catch (const LiteralError& e) {
            throw std::invalid_argument("--set " + key + ": " + e.what());
        }
    }
    apply_panel(dict_input, create_atom_panel("central"), options.central, "--central");
    apply_panel(dict_input, create_atom_panel("ligand"), options.ligand, "--ligand");
    apply_panel(dict_input, create_atom_panel("molecule"), options.molecule, "--molecule");
    apply_panel(dict_input, create_model_panel(), options.models, "--models");
    return dict_input;
}

int run_batch(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    Value base;
    try {
        base = build_batch_settings(options);
    } catch (const std::invalid_argument& e) {
        err << "kestrovan-batch: " << e.what() << "\n";
        return 2;
    }
    const BatchLibrary config = read_batch_library(options.config_dir, base, err);
    if (options.list_models) {
        if (options.models.empty() && std::isnan(get_number(base, "°f_max")))
            return list_models(config.library, Value::set(), options, out, err);
        const LibraryTrees trees = construct_symmetrees(config.library);
        const BlueprintSelection selection =
            blueprint_search(config.library, config.library, base, &trees.dict_blueprint_nodes);
        Value auxiliary = Value::set();
        for (const std::string& name : selection.auxiliary_model_names)
            auxiliary.insert(Value(name));
        return list_models(selection.selected, auxiliary, options, out, err);
    }
    Value dict_warnings = create_warning_catalogue();
    std::vector<Value> records;
    std::vector<std::unique_ptr<MainProcess>> drivers;
    auto groups = group_by_folder(options.files);
    if (groups.empty()) {
        groups.push_back({get_text(base, "input_dir"), {}});
        // Nothing to read means nothing to report: no tables or log in the working folder.
        const Value& names = get_value(base, "input_file_names");
        if (!names.truthy() && !get_flag(base, "canvas_mode")) base.set("automatic_output", false);
    }
    records.reserve(groups.size());
    int status = 0;
    // With the summary on standard output, the human lines go to standard error.
    std::ostream& human = options.json_path == "-" ? err : out;
    for (const auto& [dir, names] : groups) {
        records.push_back(base);
        Value& dict_input = records.back();
        if (!options.files.empty()) {
            dict_input.set("input_dir", dir);
            Value::Items items;
            for (const auto& n : names) items.push_back(Value(n));
            dict_input.set("input_file_names", Value::seq(items));
        }
        drivers.push_back(
            std::make_unique<MainProcess>(dict_input, dict_warnings, config.full, config.minimal));
        MainProcess& driver = *drivers.back();
        try {
            if (options.preview) {
                driver.create_structures();
                driver.create_arrangement_objects();
            } else {
                driver.run_full();
            }
        } catch (const RunFailure&) {
            err << driver.error_message << "\n";
            try {
                write_logfile(driver);
            } catch (const RunFailure&) {
                err << driver.error_message << "\n";
            }
            status = 1;
            break;
        }
        if (!driver.output_files_written.empty())
            human << driver.output_files_written.size() << " output files written to "
                  << get_text(dict_input, "input_dir") << "kestrovan_output/\n";
    }
    nlohmann::json summary;
    summary["structures"] = nlohmann::json::array();
    summary["skipped_files"] = nlohmann::json::array();
    for (const auto& driver : drivers) {
        for (const auto& s : driver->structures)
            summary["structures"].push_back(structure_json(*driver, *s));
        for (const SkippedFile& f : driver->skipped_files) {
            summary["skipped_files"].push_back({{"file", f.file_name}, {"message", f.message}});
            err << "kestrovan-batch: skipped " << f.file_name << ": " << f.message << "\n";
        }
        if (!options.preview) print_best_models(*driver, human);
    }
    summary["counts"] = counts_json(drivers);
    summary["warnings"] = warnings_json(dict_warnings);
    summary["elapsed_s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!options.json_path.empty()) {
        const std::string text = summary.dump(2);
        if (options.json_path == "-") {
            out << text << "\n";
        } else {
            std::ofstream f(options.json_path);
            f << text << "\n";
            if (!f) {
                err << "kestrovan-batch: could not write '" << options.json_path << "'\n";
                return status ? status : 1;
            }
        }
    }
    return status;
}

}  // namespace kv
