// Summary files of a run: the arrangement table (one CSV row per atom arrangement), the model
// table (one CSV row per model of the result list, with a column per parameter name met in the
// run) and the log (a one-line summary and every warning of the catalogue, in catalogue order).
// CSV fields holding a comma, a double quote or a line break are quoted as CSV does.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crystal/structure.h"
#include "record/value.h"
#include "run/main_process.h"
#include "run/output_files.h"

namespace kv {

using StructureList = std::vector<std::unique_ptr<Structure>>;

// The driver's counters that the log's summary line reports.
struct RunCounts {
    int n_structures = 0;
    int n_arrangements = 0;
    int n_models = 0;
    int n_unique_models = 0;
    int n_discarded_models = 0;
};
RunCounts get_run_counts(const MainProcess& process);

// The field as it is, or between double quotes with inner quotes doubled when it holds a comma,
// a double quote or a line break.
std::string csv_field(std::string_view field);

std::string get_table_arrangements_header(const Value& dict_input);
std::string get_table_models_header(const Value& set_table_models_head, const Value& dict_input);

// Title of a parameter column of the model table: name and unit, as a CSV field.
std::string get_parameter_column_title(const std::string& name);

// One arrangement table row, ending with a line break.
std::string get_table_arrangements_row(const std::string& file_name,
                                       const AtomArrangement& arrangement, const Value& dict_input);
// One model table row before the run's parameter columns are known: the fixed fields, and the
// field text of each parameter the fit gives a value other than zero (first type wins).
struct ModelTableRow {
    std::string fixed;
    std::map<std::string, std::string> parameters;
};
ModelTableRow get_table_models_row(const std::string& file_name, const AtomArrangement& arrangement,
                                   const ModelFit& fit, const Value& dict_input);
// The row with one field per name of `head` ("0" where the fit has none), ending with a line
// break; `head` sorted and without repeats, as get_table_models_head gives it.
std::string get_table_models_row_text(const ModelTableRow& row,
                                      const std::vector<std::string>& head);
// The same appended to `out`.
void append_table_models_row_text(std::string& out, const ModelTableRow& row,
                                  const std::vector<std::string>& head);
// The parameter names of the model table's columns, in column order.
std::vector<std::string> get_table_models_head(const Value& set_table_models_head);

// Whole table texts (header, line break, rows, each row ending with a line break).
std::string get_table_arrangements_text(const StructureList& structures, const Value& dict_input);
std::string get_table_models_text(const std::vector<ResultObject>& all_objects,
                                  const Value& set_table_models_head, const Value& dict_input);

// "Fitted 1 different model to 1 atom arrangement found in 1 crystal structure (...)."
std::string get_log_summary(const RunCounts& counts, const Value& dict_input);
// The log text: summary line, then per non-empty warning key its message and entries.
std::string get_logfile_text(const RunCounts& counts, const Value& dict_input,
                             const Value& dict_warnings);
// Rebuilds the unpopulated_number_of_vertices list: one entry per arrangement without a
// matching model, replacing the entries of any earlier call.
void record_unpopulated_arrangements(const StructureList& structures, Value& dict_warnings);

// The writers. A refused table records writing_permission_denied and is skipped; nothing is
// written for the arrangement table of a run without structures. True when written.
bool write_table_arrangements(const StructureList& structures, OutputContext& context);
bool write_table_models(const std::vector<ResultObject>& all_objects,
                        const Value& set_table_models_head, OutputContext& context);
// Rebuilds the unpopulated list and writes the log. A log that cannot be written sets
// `error_message` and raises RunFailure.
void write_logfile(const StructureList& structures, const RunCounts& counts, OutputContext& context,
                   std::string& error_message);
// Writes the log of the catalogue as it stands (no rebuilding of the unpopulated list).
void write_logfile(const RunCounts& counts, OutputContext& context, std::string& error_message);

// The same for a driver: its structures, result list, counters, set_table_models_head,
// catalogue and error_message.
bool write_table_arrangements(MainProcess& process, OutputContext& context);
bool write_table_models(MainProcess& process, OutputContext& context);
void write_logfile(MainProcess& process, OutputContext& context);
// The log alone, as after a run failure (a context of its own).
void write_logfile(MainProcess& process);

}  // namespace kv
