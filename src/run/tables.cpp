/*
 * Builds the two CSV tables and the log of a run as whole texts and hands them to the output file
 * functions. Header and row functions ask the same settings, so column titles, order and units
 * have to be changed on both sides together. A model row is kept in two parts, fixed columns and
 * named parameters, and becomes text only once the sorted list of all parameter columns is known.
 * The log prints the warnings collected so far, so arrangements without matching models must be
 * recorded before its text is built.
 */
#include "run/tables.h"

#include <algorithm>
#include <cmath>

#include "geometry/number_format.h"
#include "geometry/text.h"
#include "hull_voronoi/convex_hull.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/report.h"

namespace kv {

namespace {

const char* const LOG_FAILURE_MESSAGE =
    "Cannot write on 'kestrovan_report.log' file! It might be opened in another window";

// Headers and rows both decide by this, which keeps the metric named in a title and the numbers
// below it the same.
bool uses_delta(const Value& dict_input) {
    return get_text(dict_input, "fit_metric") == "delta";
}

std::string composition_field(const AtomArrangement& arrangement) {
    std::string composition = arrangement.identifier;
    // Commas become slashes, so "Fe1,O1" is written as Fe1/O1 and needs no quotes; csv_field still
    // covers quotes and line breaks.
    std::replace(composition.begin(), composition.end(), ',', '/');
    return csv_field(composition);
}

// The volume both tables report for an arrangement: of its Voronoi polyhedron when Voronoi
// vertices are fitted, else of the hull of its atoms.
double get_arrangement_volume(const AtomArrangement& arrangement, const Value& dict_input) {
    if (get_flag(dict_input, "fit_voronoi")) return get_voronoi_area_and_volume(arrangement).second;
    // An arrangement without a hull gets the volume of ZERO_HULL, so the column is filled in every
    // row.
    return arrangement.real_hull ? arrangement.real_hull->volume : ZERO_HULL.volume;
}

// Gives the parameter columns their fixed order: {"b", "a", "b"} becomes {"a", "b"}, and entries
// that are not text are passed over. Header and rows both use this list, and
// append_table_models_row_text relies on its being sorted.
std::vector<std::string> sorted_head(const Value& set_table_models_head) {
    std::vector<std::string> names;
    if (set_table_models_head.is_collection())
        for (const Value& v : set_table_models_head.items())
            if (v.is_text()) names.push_back(v.as_text());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Takes both forms because "polyhedron" has no plural in "s"; zero takes the plural.
std::string plural(int n, const std::string& one, const std::string& many) {
    return n == 1 ? one : many;
}

// Input files may bring any bytes into a warning; the log holds only text.
std::string entry_value_text(const Value& v) {
    if (v.is_text()) return escape_non_text(v.as_text());
    if (v.is_int()) return std::to_string(v.as_int());
    return escape_non_text(to_text(v));
}

}  // namespace

RunCounts get_run_counts(const MainProcess& process) {
    // The values are given by position, so their order has to follow that of RunCounts.
    return {process.n_structures, process.n_arrangements, process.n_models, process.n_unique_models,
            process.n_discarded_models};
}

std::string csv_field(std::string_view field) {
    // Only a comma, a quote or a line break makes quoting necessary; other fields are returned as
    // they are. The field a"b,c becomes "a""b,c".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string get_table_arrangements_header(const Value& dict_input) {
    const std::string m = uses_delta(dict_input) ? "delta" : "S";
    const std::string v = get_flag(dict_input, "fit_voronoi") ? "voronoi" : "real";
    // The eight titles must stay in the order in which get_table_arrangements_row writes its
    // values.
    return "filename,composition,n_fitted_vertices," + v + "_volume/Ang^3," + m + "(spherical)," +
           m + "(linear)," + m + "(planar),excentricity_length/pm";
}

std::string get_table_models_header(const Value& set_table_models_head, const Value& dict_input) {
    std::string header = "filename,composition,model_name,n_vertices,";
    header += uses_delta(dict_input) ? "delta" : "CS(h)M";
    header +=
        ",avg_difference/pm,avg_rad_difference/pm,avg_ang_difference/deg,variable_count,"
        "real_volume/Ang^3,model_volume/Ang^3";
    // These titles come last and in sorted order, the same order in which each row's parameter
    // values are appended.
    for (const std::string& name : sorted_head(set_table_models_head))
        header += "," + get_parameter_column_title(name);
    return header;
}

std::string get_parameter_column_title(const std::string& name) {
    // A name that contains "phi" anywhere counts as an angle: "phi1" becomes phi1/rad, while "r"
    // becomes r/Angstrom.
    return csv_field(name + (name.find("phi") != std::string::npos ? "/rad" : "/Angstrom"));
}

std::string get_table_arrangements_row(const std::string& file_name,
                                       const AtomArrangement& arrangement,
                                       const Value& dict_input) {
    const bool delta = uses_delta(dict_input);
    // Without the delta metric the value is the square of delta divided by 100: a delta of 12
    // gives 0.01 * 144 = 1.44.
    const auto measure = [&](double d) { return rounded_repr(delta ? d : 0.01 * d * d, 5); };
    // The last value is a length in Angstrom times 100, which gives the pm its title names: 0.123
    // is written as 12.3.
    return csv_field(file_name) + "," + composition_field(arrangement) + "," +
           std::to_string(arrangement.n_atoms_to_fit) + "," +
           rounded_string(get_arrangement_volume(arrangement, dict_input), 3) + "," +
           measure(arrangement.delta_spherical) + "," + measure(arrangement.delta_linear) + "," +
           measure(arrangement.delta_planar) + "," +
           rounded_string(100.0 * get_length(arrangement.vec_from_centroid_to_central_atom), 3) +
           "\n";
}

std::string get_table_arrangements_text(const StructureList& structures, const Value& dict_input) {
    std::string out = get_table_arrangements_header(dict_input) + "\n";
    for (const auto& structure : structures)
        for (const auto& arrangement : structure->arrangement_objects)
            out += get_table_arrangements_row(structure->source_name(), *arrangement, dict_input);
    return out;
}

ModelTableRow get_table_models_row(const std::string& file_name, const AtomArrangement& arrangement,
                                   const ModelFit& fit, const Value& dict_input) {
    const bool delta = uses_delta(dict_input);
    const double model_volume = fit.model_hull ? fit.model_hull->volume : ZERO_HULL.volume;
    // The row does not depend on the table's parameter columns, so it can be made before the names
    // used by other fits are known.
    ModelTableRow row;
    // The columns follow the header from filename to model_volume. The overall and radial
    // differences are multiplied by 100 to get pm; the angular one is written unscaled.
    row.fixed = csv_field(file_name) + "," + composition_field(arrangement) + "," +
                csv_field(fit.name) + "," + std::to_string(arrangement.n_atoms_to_fit) + "," +
                rounded_string(delta ? fit.delta : fit.get_shape_measure(), 5) + "," +
                rounded_string(100.0 * fit.avg_difference, 3) + "," +
                rounded_string(100.0 * fit.avg_difference_radial, 3) + "," +
                rounded_string(fit.avg_difference_angular, 5) + "," +
                std::to_string(fit.variable_count) + "," +
                rounded_string(get_arrangement_volume(arrangement, dict_input), 3) + "," +
                rounded_string(model_volume, 3);
    // Without a model the parameters are not asked for, and the row later shows 0 in every
    // parameter column.
    if (!fit.model) return row;
    // Zeros are left out because a missing parameter is printed as 0 anyway. If several types
    // share a name, the first value other than zero stays: 0 and then 1.5 stores 1.5.
    for (const auto& [type, parameters] : fit.get_dict_parameters())
        for (const auto& [name, value] : parameters)
            if (value != 0.0 && row.parameters.find(name) == row.parameters.end())
                row.parameters.emplace(name, rounded_string(value, 5));
    return row;
}

void append_table_models_row_text(std::string& out, const ModelTableRow& row,
                                  const std::vector<std::string>& head) {
    out += row.fixed;
    // Both the head and the row's parameters are sorted by name, so one walk pairs them.
    auto it = row.parameters.begin();
    // With the head a, b, c and a row holding only b = 1.5, this appends ",0,1.5,0". A parameter
    // that the head lacks is skipped, and a head out of order would turn existing values into 0,
    // so it should come from get_table_models_head.
    for (const std::string& name : head) {
        while (it != row.parameters.end() && it->first < name) ++it;
        out += ',';
        if (it != row.parameters.end() && it->first == name)
            out += it->second;
        else
            out += '0';
    }
    out += '\n';
}

std::string get_table_models_row_text(const ModelTableRow& row,
                                      const std::vector<std::string>& head) {
    std::string out;
    append_table_models_row_text(out, row, head);
    return out;
}

std::vector<std::string> get_table_models_head(const Value& set_table_models_head) {
    return sorted_head(set_table_models_head);
}

std::string get_table_models_text(const std::vector<ResultObject>& all_objects,
                                  const Value& set_table_models_head, const Value& dict_input) {
    const std::vector<std::string> head = sorted_head(set_table_models_head);
    std::string out = get_table_models_header(set_table_models_head, dict_input) + "\n";
    for (const ResultObject& object : all_objects) {
        // An object that lacks its model, arrangement or structure gives no line, since the row
        // needs all three.
        if (!object.model || !object.arrangement || !object.structure) continue;
        out += get_table_models_row_text(
            get_table_models_row(object.structure->source_name(), *object.arrangement,
                                 *object.model, dict_input),
            head);
    }
    return out;
}

std::string get_log_summary(const RunCounts& c, const Value& dict_input) {
    const bool voronoi = get_flag(dict_input, "fit_voronoi");
    const std::string word =
        voronoi ? plural(c.n_arrangements, "Voronoi polyhedron", "Voronoi polyhedra")
                : plural(c.n_arrangements, "atom arrangement", "atom arrangements");
    return "Fitted " + std::to_string(c.n_unique_models) + " different " +
           plural(c.n_unique_models, "model", "models") + " to " +
           std::to_string(c.n_arrangements) + " " + word + " found in " +
           std::to_string(c.n_structures) + " " +
           plural(c.n_structures, "crystal structure", "crystal structures") + " (" +
           std::to_string(c.n_models) + " " + plural(c.n_models, "valid fit", "valid fits") +
           " in total, " + std::to_string(c.n_discarded_models) + " discarded).";
}

std::string get_logfile_text(const RunCounts& counts, const Value& dict_input,
                             const Value& dict_warnings) {
    std::string out = get_log_summary(counts, dict_input) + "\n";
    // The message table sets the order of the sections, so a kind of warning without a message
    // there does not appear in the log.
    for (const auto& [key, message] : DICT_WARNING_MESSAGES) {
        const Value* entries = dict_warnings.find(Value(key));
        // Kinds without entries are left out entirely, heading included.
        if (!entries || !entries->is_collection() || entries->items().empty()) continue;
        out += "\nWarning: " + message + ":\n";
        for (const Value& entry : entries->items()) {
            std::string line;
            // The fields of one entry share a line, as in "file_name: a.cif | number_of_atoms: 7";
            // the separator is added only when something already stands before it.
            if (entry.is_map())
                for (const auto& [field, value] : entry.entries()) {
                    if (!line.empty()) line += " | ";
                    line += entry_value_text(field) + ": " + entry_value_text(value);
                }
            out += "    " + line + "\n";
        }
    }
    return out;
}

void record_unpopulated_arrangements(const StructureList& structures, Value& dict_warnings) {
    // Earlier entries of this kind are dropped first, so writing the log twice does not list the
    // same arrangement twice.
    if (Value* entries = dict_warnings.find(Value("unpopulated_number_of_vertices")))
        entries->items().clear();
    for (const auto& structure : structures)
        for (const auto& arrangement : structure->arrangement_objects)
            if (arrangement->matching_blueprints.empty())
                add_warning(dict_warnings, "unpopulated_number_of_vertices",
                            {{Value("file_name"), Value(structure->file_name)},
                             {Value("composition"), Value(arrangement->identifier)},
                             {Value("number_of_atoms"), Value(arrangement->n_atoms_to_assign)}});
}

bool write_table_arrangements(const StructureList& structures, OutputContext& context) {
    // Without structures no file is attempted. The model table has no such check and passes on a
    // text with only the header when there are no fits.
    if (structures.empty()) return false;
    return write_output_file(context, "real_atom_arrangements", ".csv",
                             get_table_arrangements_text(structures, context.dict_input),
                             "real_atom_arrangements.csv") == WriteResult::written;
}

bool write_table_models(const std::vector<ResultObject>& all_objects,
                        const Value& set_table_models_head, OutputContext& context) {
    return write_output_file(
               context, "model_fits", ".csv",
               get_table_models_text(all_objects, set_table_models_head, context.dict_input),
               "model_fits.csv") == WriteResult::written;
}

void write_logfile(const StructureList& structures, const RunCounts& counts, OutputContext& context,
                   std::string& error_message) {
    // Has to come before the other overload, which builds the log text from the warnings as they
    // stand.
    record_unpopulated_arrangements(structures, context.dict_warnings);
    write_logfile(counts, context, error_message);
}

void write_logfile(const RunCounts& counts, OutputContext& context, std::string& error_message) {
    const std::string text = get_logfile_text(counts, context.dict_input, context.dict_warnings);
    std::string reason;
    // A failed log is treated more strictly than a failed table: the tables return false, while
    // this adds the file to the skipped list, sets the message and throws.
    const WriteResult result =
        write_output_file_quietly(context, "kestrovan_report", ".log", text, reason);
    if (result == WriteResult::written) return;
    context.skipped.push_back({context.folder + "kestrovan_report.log", reason});
    // The message is stored in the caller's string before the throw, so it is still there after
    // the exception has been caught. A refused file gets the fixed text, other failures the path
    // and the reason.
    error_message = result == WriteResult::refused
                        ? LOG_FAILURE_MESSAGE
                        : "Couldn't write the output file '" + context.folder +
                              "kestrovan_report.log': " + reason;
    throw RunFailure(error_message);
}

bool write_table_arrangements(MainProcess& process, OutputContext& context) {
    return write_table_arrangements(process.structures, context);
}

bool write_table_models(MainProcess& process, OutputContext& context) {
    return write_table_models(process.all_objects, process.set_table_models_head, context);
}

void write_logfile(MainProcess& process, OutputContext& context) {
    // Passes the process's own error_message, which is where a failure text ends up.
    write_logfile(process.structures, get_run_counts(process), context, process.error_message);
}

void write_logfile(MainProcess& process) {
    // For callers without a context of their own; a failure still reaches them through the
    // exception and process.error_message.
    OutputContext context(process.dict_input, process.dict_warnings);
    write_logfile(process, context);
}

}  // namespace kv
