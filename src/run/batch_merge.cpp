/*
 * Puts the output folders of a split run together into one. merge_output_folders reads each
 * folder's summary, run record and tables, checks that the settings agree and the tables have
 * their full row counts, and has add_shares cut them into one InputShare per record entry. The
 * shares are then sorted by input position and added up into counts, warnings, table rows and JSON
 * lists, from which the tables, log, summary and a new run record are written. Nothing is written
 * until every folder has been read and checked. run_record_json produces the record that this
 * reading depends on.
 */
#include "run/batch_merge.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "geometry/input_file.h"
#include "geometry/output_file.h"
#include "geometry/text.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/output_files.h"
#include "run/tables.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr const char* TOOL = "kestrovan-batch: ";
// Fixed columns of the model table before its parameter columns.
constexpr size_t MODEL_TABLE_FIXED_COLUMNS = 11;

// Field names here must match those in read_input_record, which looks each one up with at() and so
// throws when one is missing. The warnings become an object whose keys keep the order of the
// vector, since OrderedJson preserves insertion order.
OrderedJson input_record_json(const InputRecord& r) {
    OrderedJson warnings = OrderedJson::object();
    for (const auto& [key, entries] : r.warnings) warnings[key] = entries;
    return {{"index", r.index},
            {"file", r.file},
            {"skipped", r.skipped},
            {"n_skipped_entries", r.n_skipped_entries},
            {"n_arrangements", r.n_arrangements},
            {"n_model_rows", r.n_model_rows},
            {"n_models", r.n_models},
            {"n_discarded_models", r.n_discarded_models},
            {"n_output", r.n_output},
            {"model_names", r.model_names},
            {"table_models_head", r.table_models_head},
            {"warnings", warnings}};
}

// Throws a JSON exception on a missing field or one of the wrong type; merge_output_folders
// catches it and returns 2, so a damaged record stops the merge before any output.
InputRecord read_input_record(const OrderedJson& j) {
    InputRecord r;
    r.index = j.at("index").get<int>();
    r.file = j.at("file").get<std::string>();
    r.skipped = j.at("skipped").get<bool>();
    r.n_skipped_entries = j.at("n_skipped_entries").get<int>();
    r.n_arrangements = j.at("n_arrangements").get<int>();
    r.n_model_rows = j.at("n_model_rows").get<int>();
    r.n_models = j.at("n_models").get<int>();
    r.n_discarded_models = j.at("n_discarded_models").get<int>();
    r.n_output = j.at("n_output").get<int>();
    r.model_names = j.at("model_names").get<std::set<std::string>>();
    r.table_models_head = j.at("table_models_head").get<std::set<std::string>>();
    for (const auto& [key, entries] : j.at("warnings").items())
        r.warnings.emplace_back(key, entries.get<std::vector<std::string>>());
    return r;
}

// A file of a shard folder; nullopt when it is missing, and std::invalid_argument naming it
// when it is there but may not be read (not a regular file, too large).
std::optional<std::string> read_text(const std::string& path) {
    std::string error;
    bool missing = false;
    std::optional<std::string> text = read_input_file(path, MERGE_FILE_SIZE_LIMIT, error, &missing);
    // Absence is passed on as nullopt because the callers differ: the two JSON files are required,
    // while a table may rightly be absent.
    if (!text && !missing) throw std::invalid_argument("'" + path + "' " + error);
    return text;
}

// CSV records of a table text, each split into its fields as written (quotes kept); a line
// break inside quotes belongs to the field.
std::vector<std::vector<std::string>> split_csv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : text) {
        // A doubled quote inside a quoted field flips the flag twice and leaves it as it was, so
        // "a ""b"", c" stays one field. The quote characters are also appended to the field, which
        // lets join_fields restore the text without quoting it again.
        if (c == '"') quoted = !quoted;
        if (!quoted && c == ',') {
            fields.push_back(std::move(field));
            field.clear();
        } else if (!quoted && c == '\n') {
            fields.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(fields));
            fields.clear();
        } else {
            field += c;
        }
    }
    // Only a line break outside quotes closes a record, so an unfinished last line is dropped. A
    // table cut off in the middle of a row therefore comes out one row short, which check_rows
    // notices.
    return records;
}

// An end past the last field is allowed: SIZE_MAX joins the whole record, and a short record gives
// what it has.
std::string join_fields(const std::vector<std::string>& fields, size_t begin, size_t end) {
    std::string out;
    for (size_t i = begin; i < end && i < fields.size(); ++i)
        out += (i > begin ? "," : "") + fields[i];
    return out;
}

// What one input file contributed to its shard's folder.
struct InputShare {
    // The record says how many entries and rows the other members take; structure stays empty for
    // a skipped input. An input that was not skipped can still have skipped entries, as the two
    // are recorded separately.
    InputRecord record;
    std::optional<OrderedJson> structure;
    std::vector<OrderedJson> skipped_entries;
    std::vector<std::string> arrangement_rows;
    std::vector<ModelTableRow> model_rows;
};

// The two flags tell a table file that is absent from one that is there but holds no complete
// record; both leave the vector empty.
struct ShardFolder {
    OrderedJson summary, record;
    std::vector<std::vector<std::string>> arrangement_table, model_table;
    bool has_arrangement_table = false, has_model_table = false;
};

// The first key whose value differs between two settings records, as "key: a against b".
std::string first_difference(const Value& a, const Value& b) {
    for (const auto& [key, value] : a.entries()) {
        const Value* other = b.find(key);
        if (!other || !(*other == value))
            return to_text(key) + ": " + to_text(value) + " against " +
                   (other ? to_text(*other) : std::string("none"));
    }
    // The first loop sees only the keys of a, so a key that b alone holds needs this second pass.
    for (const auto& [key, value] : b.entries())
        if (!a.find(key)) return to_text(key) + ": none against " + to_text(value);
    return "";
}

// The rows a table of a shard must hold by its run record, and the rows it holds.
void check_rows(const std::string& path, const std::vector<std::vector<std::string>>& table,
                size_t expected) {
    // The first record is the column header: 6 records mean 5 rows. An empty table counts as 0
    // rows instead of wrapping around below zero.
    const size_t rows = table.empty() ? 0 : table.size() - 1;
    if (rows != expected)
        throw std::invalid_argument("'" + path + "' holds " + std::to_string(rows) +
                                    " rows where its run record lists " + std::to_string(expected) +
                                    " (cut short or changed?)");
}

// Every table the shard's settings made is there, whole.
void check_complete(const std::string& dir, const ShardFolder& folder, const Value& dict_input) {
    // With either setting off, the run makes no tables, so their absence is no error.
    if (!get_flag(dict_input, "automatic_output") || !get_flag(dict_input, "output_tables")) return;
    size_t arrangements = 0, models = 0, structures = 0;
    for (const OrderedJson& j : folder.record.at("inputs")) {
        arrangements += j.at("n_arrangements").get<size_t>();
        models += j.at("n_model_rows").get<size_t>();
        // The arrangement table is only required when at least one input was not skipped, the same
        // condition under which the merge writes it. The model table is required even for 0 rows,
        // since it is written with its header alone.
        if (!j.at("skipped").get<bool>()) ++structures;
    }
    const std::string arrangement_path = dir + "real_atom_arrangements.csv";
    const std::string model_path = dir + "model_fits.csv";
    if (structures > 0 && !folder.has_arrangement_table)
        throw std::invalid_argument("'" + arrangement_path + "' is missing");
    if (!folder.has_model_table) throw std::invalid_argument("'" + model_path + "' is missing");
    if (structures > 0) check_rows(arrangement_path, folder.arrangement_table, arrangements);
    check_rows(model_path, folder.model_table, models);
}

// Reads the four files without judging the tables; whether an absent one is an error depends on
// the settings, which check_complete looks at afterwards. dir must end with "/" because the file
// names are appended to it directly.
ShardFolder read_shard_folder(const std::string& dir) {
    ShardFolder folder;
    for (const auto& [name, target] :
         {std::pair{SUMMARY_FILE_NAME, &folder.summary}, {RUN_RECORD_FILE_NAME, &folder.record}}) {
        const std::string path = dir + std::string(name);
        const std::optional<std::string> text = read_text(path);
        if (!text)
            throw std::invalid_argument("'" + dir + "' holds no " + std::string(name) +
                                        " of a run with --output-dir");
        try {
            *target = OrderedJson::parse(*text);
        } catch (const nlohmann::json::exception& e) {
            // Rethrown with the path, since the parser's own message doesn't say which shard's
            // file is broken.
            throw std::invalid_argument("'" + path + "' is not readable: " + e.what());
        }
    }
    if (auto text = read_text(dir + "real_atom_arrangements.csv")) {
        folder.arrangement_table = split_csv(*text);
        folder.has_arrangement_table = true;
    }
    if (auto text = read_text(dir + "model_fits.csv")) {
        folder.model_table = split_csv(*text);
        folder.has_model_table = true;
    }
    return folder;
}

// Cuts a shard's summary and tables into the shares of its inputs.
void add_shares(const ShardFolder& folder, std::vector<InputShare>& shares) {
    const OrderedJson& structures = folder.summary.at("structures");
    const OrderedJson& skipped = folder.summary.at("skipped_files");
    // These positions run on across all inputs of the folder, so the record's entries must be in
    // the order in which the shard wrote its structures and rows. The row positions start at 1 to
    // pass over the header.
    size_t n_structure = 0, n_skipped = 0, n_arrangement_row = 1, n_model_row = 1;
    std::map<std::string, std::string> name_of_title;
    std::vector<std::string> titles;
    // The header gives the title of each parameter column. With 14 columns, titles holds those at
    // 11, 12 and 13, and titles[i] belongs to column 11 + i.
    if (!folder.model_table.empty())
        for (size_t i = MODEL_TABLE_FIXED_COLUMNS; i < folder.model_table[0].size(); ++i)
            titles.push_back(folder.model_table[0][i]);
    for (const OrderedJson& j : folder.record.at("inputs")) {
        InputShare share;
        share.record = read_input_record(j);
        // The table carries column titles but the merged table is built from parameter names, so
        // the titles are mapped back. An input's names are entered before its rows are cut, so its
        // own parameters are already known.
        for (const std::string& name : share.record.table_models_head)
            name_of_title[get_parameter_column_title(name)] = name;
        // at() throws if the summary lists fewer structures than the record claims, which ends the
        // merge with status 2; the skipped entries below behave the same way.
        if (!share.record.skipped) share.structure = structures.at(n_structure++);
        for (int k = 0; k < share.record.n_skipped_entries; ++k)
            share.skipped_entries.push_back(skipped.at(n_skipped++));
        // The bounds check matters when the run made no tables: the record still counts
        // arrangements, but there are no rows to take.
        for (int k = 0; k < share.record.n_arrangements; ++k)
            if (n_arrangement_row < folder.arrangement_table.size())
                share.arrangement_rows.push_back(
                    join_fields(folder.arrangement_table[n_arrangement_row++], 0, SIZE_MAX) + "\n");
        for (int k = 0; k < share.record.n_model_rows; ++k) {
            if (n_model_row >= folder.model_table.size()) break;
            const std::vector<std::string>& fields = folder.model_table[n_model_row++];
            ModelTableRow row;
            row.fixed = join_fields(fields, 0, MODEL_TABLE_FIXED_COLUMNS);
            for (size_t i = 0; i < titles.size(); ++i) {
                const auto name = name_of_title.find(titles[i]);
                const size_t column = MODEL_TABLE_FIXED_COLUMNS + i;
                // A column without a known name, or past the end of a short record, is left out of
                // the row's map.
                if (name != name_of_title.end() && column < fields.size())
                    row.parameters[name->second] = fields[column];
            }
            share.model_rows.push_back(std::move(row));
        }
        shares.push_back(std::move(share));
    }
}

}  // namespace

// The input folder and names are blanked because they differ between shards, and first_difference
// would otherwise refuse to merge them. The settings are stored as one literal text, which
// merge_output_folders turns back into a Value with parse_literal.
OrderedJson run_record_json(const Value& dict_input, const std::vector<InputRecord>& inputs) {
    OrderedJson list = OrderedJson::array();
    for (const InputRecord& r : inputs) list.push_back(input_record_json(r));
    // The inputs are in the list; the settings are the same for every shard.
    Value settings = dict_input;
    settings.set("input_dir", "");
    settings.set("input_file_names", Value::seq());
    return {{"dict_input", to_text(settings)}, {"inputs", list}};
}

std::string write_whole_file(const std::string& path, const std::string& text) {
    return write_file_replacing(path, text);
}

// out_dir must end with "/", since file names are appended to it as it stands; the folders in dirs
// may lack it. Returns 2 when the folders can't be merged, 1 when locking or writing fails, 3 when
// all was written but some entries were skipped, and 0 otherwise.
int merge_output_folders(const std::vector<std::string>& dirs, const std::string& out_dir,
                         const std::string& json_path, std::ostream& out, std::ostream& err) {
    std::vector<InputShare> shares;
    Value dict_input;
    double elapsed = 0.0;
    std::string first_dir;
    try {
        for (std::string dir : dirs) {
            std::error_code ec;
            // equivalent() compares the folders themselves, so another spelling of the same path
            // is caught too. Merging into a shard folder would overwrite that shard's own tables
            // and record.
            if (fs::exists(out_dir, ec) && fs::equivalent(dir, out_dir, ec))
                throw std::invalid_argument("the output folder '" + out_dir +
                                            "' is one of the folders to merge");
            if (!dir.empty() && dir.back() != '/') dir += '/';
            const ShardFolder folder = read_shard_folder(dir);
            const Value settings = parse_literal(folder.record.at("dict_input").get<std::string>());
            // The first folder sets the settings that all later ones are compared with and that
            // the merged output is written under.
            if (first_dir.empty()) {
                dict_input = settings;
                first_dir = dir;
            } else if (const std::string difference = first_difference(dict_input, settings);
                       !difference.empty()) {
                throw std::invalid_argument("'" + dir + "' was run with other settings than '" +
                                            first_dir + "' (" + difference + ")");
            }
            check_complete(dir, folder, settings);
            // The sum of the shards' times, not the time that passed: two shards of 60 s each give
            // 120 even if they ran side by side.
            elapsed += folder.summary.at("elapsed_s").get<double>();
            add_shares(folder, shares);
        }
    } catch (const std::exception& e) {
        err << TOOL << "--merge: " << escape_non_text(e.what()) << "\n";
        return 2;
    }
    OutputFolderLock lock;
    if (const std::string problem = lock.take(out_dir); !problem.empty()) {
        err << TOOL << "--merge: " << problem << "\n";
        return 1;
    }
    // Stable, because structures of one file have equal positions and must keep the order their
    // shard wrote them in.
    std::stable_sort(shares.begin(), shares.end(), [](const InputShare& a, const InputShare& b) {
        return a.record.index < b.record.index;
    });
    for (size_t i = 1; i < shares.size(); ++i)
        // The structures of one file share its position and differ in name.
        if (shares[i].record.index == shares[i - 1].record.index &&
            shares[i].record.file == shares[i - 1].record.file) {
            err << TOOL << "--merge: input " << shares[i].record.index
                << " comes from more than one folder\n";
            return 2;
        }

    Value dict_warnings = create_warning_catalogue();
    RunCounts counts;
    std::set<std::string> model_names;
    Value head = Value::set();
    int n_output = 0;
    OrderedJson structures = OrderedJson::array(), skipped = OrderedJson::array();
    std::vector<InputRecord> records;
    std::string arrangement_rows;
    for (const InputShare& share : shares) {
        const InputRecord& r = share.record;
        if (share.structure) {
            ++counts.n_structures;
            structures.push_back(*share.structure);
        }
        for (const OrderedJson& s : share.skipped_entries) skipped.push_back(s);
        counts.n_arrangements += r.n_arrangements;
        counts.n_models += r.n_models;
        counts.n_discarded_models += r.n_discarded_models;
        n_output += r.n_output;
        model_names.insert(r.model_names.begin(), r.model_names.end());
        for (const std::string& name : r.table_models_head) head.insert(Value(name));
        for (const auto& [key, entries] : r.warnings) {
            Value* list = dict_warnings.find(Value(key));
            // A key that the catalogue doesn't have is dropped along with its entries.
            if (!list) continue;
            for (const std::string& entry : entries) list->items().push_back(parse_literal(entry));
        }
        // Arrangement rows can be copied as text: their header depends on the settings alone, and
        // those are equal in all shards.
        for (const std::string& row : share.arrangement_rows) arrangement_rows += row;
        records.push_back(r);
    }
    // Names are gathered in a set, so a model found in several inputs counts once: {A, B} and {B,
    // C} give 3 unique models, while n_models adds up the inputs' own counts.
    counts.n_unique_models = static_cast<int>(model_names.size());

    OutputContext context(dict_input, dict_warnings);
    context.folder = out_dir;
    int status = 0;
    if (get_flag(dict_input, "automatic_output")) {
        if (get_flag(dict_input, "output_tables")) {
            if (counts.n_structures > 0)
                write_output_file(
                    context, "real_atom_arrangements", ".csv",
                    get_table_arrangements_header(dict_input) + "\n" + arrangement_rows,
                    "real_atom_arrangements.csv");
            // The columns come from the parameters of all shards together. One parameter can sit
            // in different columns in different shards, so model rows are rebuilt by name instead
            // of copied.
            const std::vector<std::string> names = get_table_models_head(head);
            std::string text = get_table_models_header(head, dict_input) + "\n";
            for (const InputShare& share : shares)
                for (const ModelTableRow& row : share.model_rows)
                    text += get_table_models_row_text(row, names);
            write_output_file(context, "model_fits", ".csv", text, "model_fits.csv");
        }
        if (get_flag(dict_input, "output_log")) {
            std::string message;
            try {
                write_logfile(counts, context, message);
            } catch (const RunFailure&) {
                // A failed log only sets the status; the summary and the record are still written.
                err << message << "\n";
                status = 1;
            }
        }
        // Must come before the summary is built, so that outputs skipped during the merge appear
        // in it and lead to status 3.
        for (const SkippedOutput& s : context.skipped) {
            skipped.push_back({{"file", s.path}, {"message", s.message}});
            err << TOOL << "skipped " << escape_non_text(s.path) << ": "
                << escape_non_text(s.message) << "\n";
        }
    }
    n_output += context.n_written();
    OrderedJson warnings = OrderedJson::object();
    // The summary gives only the number of entries under each key; the entries themselves stay in
    // the run record.
    for (const auto& [key, list] : dict_warnings.entries()) warnings[key.as_text()] = list.size();
    const OrderedJson summary = {{"structures", structures},
                                 {"skipped_files", skipped},
                                 {"counts",
                                  {{"n_structures", counts.n_structures},
                                   {"n_arrangements", counts.n_arrangements},
                                   {"n_models", counts.n_models},
                                   {"n_unique_models", counts.n_unique_models},
                                   {"n_discarded_models", counts.n_discarded_models},
                                   {"n_output", n_output}}},
                                 {"warnings", warnings},
                                 {"elapsed_s", elapsed}};
    const std::string text = dump_json(summary) + "\n";
    if (const std::string problem =
            write_whole_file(out_dir + std::string(SUMMARY_FILE_NAME), text);
        !problem.empty()) {
        err << TOOL << escape_non_text(problem) << "\n";
        status = 1;
    }
    if (!json_path.empty())
        if (const std::string problem = write_output_text(json_path, text, out); !problem.empty()) {
            err << TOOL << escape_non_text(problem) << "\n";
            status = 1;
        }
    // Holds the inputs of all shards in sorted order, so the merged folder has a record that
    // matches its tables row for row.
    const std::string record_path = out_dir + std::string(RUN_RECORD_FILE_NAME);
    if (const std::string problem =
            write_whole_file(record_path, dump_json(run_record_json(dict_input, records)) + "\n");
        !problem.empty()) {
        err << TOOL << escape_non_text(problem) << "\n";
        status = 1;
    }
    // A write failure outranks skipped entries, so 3 never hides a 1.
    if (status == 0 && !skipped.empty()) status = 3;
    return status;
}

}  // namespace kv
