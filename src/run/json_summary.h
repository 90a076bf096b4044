// The JSON summary of a batch run, object by object in the layout of the documented summary
// (one function per object, one line per member), the run's counts, and the destinations the
// summary streams to: standard output, a pipe or a terminal as a stream, or temporary files
// created beside each destination and renamed into place when the summary is whole.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "geometry/output_file.h"
#include "record/value.h"
#include "run/json_stream.h"
#include "run/tables.h"
#include "trees/symmetry_tree.h"

namespace kv {

// JSON form of a number: not-a-number and infinities become null.
nlohmann::json json_number(double x);
OrderedJson vec_json(const Vec& v);

// Atoms of a structure after symmetry expansion: every site of the three selections once.
int count_expanded_atoms(const Structure& structure);
// The members of a structure before its arrangements.
OrderedJson structure_json(const Structure& s);
OrderedJson model_json(const ModelFit& fit, const std::vector<std::string>& parents);
// The summary of one arrangement and its listed fits as text, as dump_json gives it.
std::string arrangement_json_text(const AtomArrangement& a, const std::vector<ListedFit>& listed);

// What a run (or one output group of it) counted.
struct Counts {
    int n_structures = 0;
    int n_arrangements = 0;
    int n_models = 0;
    std::set<std::string> model_names;
    int n_discarded_models = 0;
    int n_output = 0;

    RunCounts run_counts() const {
        return {n_structures, n_arrangements, n_models, static_cast<int>(model_names.size()),
                n_discarded_models};
    }
    void add(const Counts& other) {
        n_structures += other.n_structures;
        n_arrangements += other.n_arrangements;
        n_models += other.n_models;
        model_names.insert(other.model_names.begin(), other.model_names.end());
        n_discarded_models += other.n_discarded_models;
        n_output += other.n_output;
    }
};

OrderedJson counts_json(const Counts& c);
// Adds the entries per warning key, in catalogue order.
void add_warning_counts(OrderedJson& totals, const Value& dict_warnings);

// The streams the summary goes to: standard output (for "-" or a path naming it), a pipe or a
// terminal written as a stream, or else a temporary file created beside each destination that
// is renamed into place when the summary is whole. Throws std::invalid_argument naming a
// destination the summary may not be written at (a link to anything else, a device, a folder).
class SummaryFiles {
  public:
    SummaryFiles(std::ostream& out, const std::vector<std::string>& paths);
    ~SummaryFiles();
    SummaryFiles(const SummaryFiles&) = delete;
    SummaryFiles& operator=(const SummaryFiles&) = delete;

    const std::vector<std::ostream*>& streams() const { return streams_; }
    // Puts every file in place; the message of the first that failed, or empty.
    std::string place();

  private:
    struct Target {
        std::string path, temp;  // temp: empty for a stream
        int fd = -1;
        std::unique_ptr<FdStreamBuf> buffer;
        std::unique_ptr<std::ostream> stream;
    };
    // Closes the descriptor and removes a temporary file not placed; false when closing failed.
    static bool close(Target& t);
    std::vector<std::ostream*> streams_;
    std::vector<std::unique_ptr<Target>> targets_;
};

}  // namespace kv
