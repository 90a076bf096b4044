// Run driver: one MainProcess per run. It takes the settings record and the model library
// views, builds the structures of the input files, wraps their atom arrangements, prepares one
// precursor per needed model, runs the fits, prunes and counts the results and lays out the
// flat result list.
#pragma once

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "models/library.h"
#include "models/precursor.h"
#include "record/value.h"
#include "run/library_views.h"
#include "trees/symmetry_tree.h"

namespace kv {

inline constexpr const char* INITIAL_ERROR_MESSAGE =
    "Something went wrong. Not sure what. Sorry about that.";

// The single catalogue that drivers built without one share for the program's lifetime.
Value& shared_warning_catalogue();

// One row of the flat result list: a structure, an arrangement of it, or a model of that.
struct ResultObject {
    const Structure* structure = nullptr;
    const AtomArrangement* arrangement = nullptr;
    const ModelFit* model = nullptr;
};

// A file the driver skipped for an unforeseen reason, with the message it set.
struct SkippedFile {
    std::string file_name;
    std::string message;
};

// Where a run stands: the stage, and how many of its items (files, structures, arrangements)
// are done out of how many.
struct RunProgress {
    std::string stage;
    int done = 0;
    int total = 0;
};

// Raised when the progress callback asks the run to stop; nothing further is built or written.
struct RunCancelled : std::runtime_error {
    RunCancelled() : std::runtime_error("run cancelled") {}
};

// Fitted atoms closer than this are taken as one point counted twice (a site listed twice, a
// dummy atom on an atom): no model can tell them apart, and a fit would report a meaningless
// near-zero delta. Such an arrangement gets the warning coincident_ligands and no fit.
inline constexpr double MIN_FITTED_ATOM_SEPARATION = 0.1;  // Angstrom

// The value an arrangement is held by in the settings' set_ignored_arrangements: its identity
// (file name, central atom name, total squared distance from the centroid) as a tuple.
Value arrangement_identity(const AtomArrangement& arrangement);

// Whether the user asked to leave this arrangement out of the fits.
bool is_ignored_arrangement(const Value& dict_input, const AtomArrangement& arrangement);

// The models of a run in fit form. Preparing every selected model before the first structure
// costs more than loading the library, and a run needs only the vertex counts its arrangements
// have: each vertex count is prepared when an arrangement first needs it, once, by whichever
// thread asks first while the others wait for it. The names are filed up front, so the map of
// fit forms never changes shape during a run; only the entries of a vertex count are filled, and
// each is read only after its preparation has finished.
class PreparedLibrary {
  public:
    // Files the models of `selected` named in `names` and prepares none; the precursors go to
    // `precursors` as they are made. Both must outlive this filing.
    void file(const Library& selected, const Value& names,
              std::map<std::string, std::unique_ptr<ModelPrecursor>>& precursors);
    // Prepares the vertex counts of the arrangement's matching models not prepared yet.
    void prepare_for(const AtomArrangement& arrangement) const;
    // Every filed name; the fit forms of a vertex count once prepare_for has prepared it.
    const PreparedModels& models() const { return models_; }

  private:
    struct Group {
        std::vector<const Blueprint*> blueprints;
        std::once_flag prepared;
    };
    void prepare(Group& group) const;

    mutable PreparedModels models_;
    std::vector<std::unique_ptr<Group>> groups_;
    std::unordered_map<std::string, Group*> group_of_;
    std::map<std::string, std::unique_ptr<ModelPrecursor>>* precursors_ = nullptr;
    mutable std::mutex precursors_mutex_;
};

struct MainProcess {
    // The record and the catalogue are shared by reference with every stage of the run.
    Value& dict_input;
    Value& dict_warnings;
    std::string error_message = INITIAL_ERROR_MESSAGE;
    std::vector<std::unique_ptr<Structure>> structures;
    std::vector<ResultObject> all_objects;
    std::vector<SkippedFile> skipped_files;
    Value set_table_models_head = Value::set();
    Value set_all_blueprint_names = Value::set();
    Value set_auxiliary_model_names = Value::set();
    // The full library view the trees are built over (kept for the nodes that point into it;
    // shared, never copied, when it is the built-in library or handed over shared).
    std::shared_ptr<const Library> full_library;
    LibraryTrees library_trees;
    // The selected blueprints by vertex count, completed by their auxiliary parents: the full
    // view itself when the selection takes every model of it, else copies of the selected ones.
    // Never changed: models are prepared from copies of their records.
    std::shared_ptr<const Library> selected_library;
    const Library& dict_blueprints_by_cn;
    // Arrangement trees of the last run_full.
    std::unique_ptr<RunSymmetrees> symmetrees;
    // The precursors of the models prepared so far (written while a run fits; read after it).
    std::map<std::string, std::unique_ptr<ModelPrecursor>> dict_model_precursors;
    PreparedLibrary prepared_models;
    int n_structures = 0;
    int n_arrangements = 0;
    int n_models = 0;
    int n_unique_models = 0;
    int n_discarded_models = 0;
    int n_output = 0;
    // Output files written by the last write_output_files(), in writing order.
    std::vector<std::string> output_files_written;
    // Called between files, structures and arrangements; returning false stops the run by
    // RunCancelled. Empty: the run goes through.
    std::function<bool(const RunProgress&)> on_progress;
    // Looked at inside the long loops (neighbour search, Voronoi step, knife, fits): once it
    // points at a nonzero value, the run stops within moments by RunCancelled. Null: only
    // on_progress stops the run.
    const std::atomic<int>* stop_signal = nullptr;

    // Builds the driver over the full and the minimal library view (the built-in library by
    // default): the symmetry trees and the model selection; writes the start line. A full view
    // that is not the built-in library itself is copied.
    MainProcess(Value& dict_input, Value& dict_warnings, const Library& full,
                const Library& minimal, std::ostream& start_line = std::cout);
    MainProcess(Value& dict_input, Value& dict_warnings, std::shared_ptr<const Library> full,
                const Library& minimal, std::ostream& start_line = std::cout);
    MainProcess(Value& dict_input, Value& dict_warnings, const LibraryViews& views,
                std::ostream& start_line = std::cout);
    MainProcess(Value& dict_input, Value& dict_warnings, const SharedLibraryViews& views,
                std::ostream& start_line = std::cout);
    // Over the built-in library without the settings' set_ignored_blueprints.
    explicit MainProcess(Value& dict_input, Value& dict_warnings = shared_warning_catalogue(),
                         std::ostream& start_line = std::cout);
    ~MainProcess();
    MainProcess(const MainProcess&) = delete;
    MainProcess& operator=(const MainProcess&) = delete;

    // The whole run: structures (when none are held), arrangements, fits, counts, result list.
    void run_full();
    // The preview path: read the input files, then find the arrangements.
    void create_structures();
    void create_arrangement_objects();
    // One precursor and prepared model per name of set_all_blueprint_names, each vertex count
    // made when the fits first need it.
    void prepare_models();
    void count_objects();
    void create_object_list();
    // Writes every enabled output file for the current results; sets n_output. Defined with
    // the output step (run/output_step).
    void write_output_files();

    // The selected library in the form arrangements match against.
    SelectedLibrary get_selected_library() const;
    // An arrangement's fits in the order the result list shows them, with their parents.
    std::vector<ListedFit> list_models(const AtomArrangement& arrangement) const;
    std::set<std::string> get_auxiliary_model_names() const;
};

// The largest vertex count among the selected models: the most ligands one gap-method sphere
// may hold; 0 (no limit) when nothing is selected.
int largest_vertex_count(const Library& library);

// The most ligand copies one search sphere may hold, on average over the cell (the density of
// the ligand copies times the sphere's volume): a coordination number of a few dozen needs a
// few hundred; past this bound one environment's search alone takes seconds.
inline constexpr double MAX_LIGANDS_IN_SPHERE = 20000.0;
// The ligand copies a search sphere around a central atom holds on average: their number per
// cell volume times the volume of the sphere of d_max (of the gap method's reach).
double estimate_ligands_in_sphere(const Structure& structure, const Value& dict_input);

// Finds the arrangements of one structure and wraps them for fitting against the selection;
// the arrangements keep `dict_input` by reference. A structure whose search
// sphere would hold more than MAX_LIGANDS_IN_SPHERE ligand copies is refused with RunFailure.
// A nonzero `stop` ends the search early with RunCancelled.
void create_arrangement_objects(Structure& structure, const Value& dict_input, Value& dict_warnings,
                                const SelectedLibrary& selected, int sphere_limit,
                                const std::atomic<int>* stop = nullptr);
// The two halves of it: finding the arrangements (structure.data_for_arrangements, with
// arrangement_objects cleared), and wrapping one of them. A run that wraps each arrangement
// only when it is fitted holds the heavy objects of a few arrangements at a time rather than of
// every atom of a large structure.
void find_arrangements(Structure& structure, const Value& dict_input, Value& dict_warnings,
                       int sphere_limit, const std::atomic<int>* stop = nullptr);
std::shared_ptr<AtomArrangement> make_arrangement_object(const Structure& structure,
                                                         const ArrangementData& data,
                                                         const Value& dict_input,
                                                         Value& dict_warnings,
                                                         const SelectedLibrary& selected);

// Fits one arrangement: every matching model through the hooks of `symmetrees`, its fits sorted
// by delta, those not below delta_max and the auxiliary ones dropped, its tree pruned. Returns
// the number of fits the pruning discarded. Touches nothing shared but the read-only models, so
// arrangements with trees of their own can be fitted on several threads at once. A nonzero
// `stop` ends the fit between two models with RunCancelled. An arrangement whose fitted atoms
// lie closer than MIN_FITTED_ATOM_SEPARATION gets no fits and the warning coincident_ligands.
// The fit's warnings go to `warnings`.
int fit_arrangement(AtomArrangement& arrangement, const PreparedModels& prepared_models,
                    Value& set_table_models_head, RunSymmetrees& symmetrees,
                    const std::set<std::string>& auxiliary, double delta_max, Value& warnings,
                    const std::atomic<int>* stop = nullptr);
// The same with the run's models, preparing the vertex counts the arrangement needs first.
int fit_arrangement(AtomArrangement& arrangement, const PreparedLibrary& prepared_models,
                    Value& set_table_models_head, RunSymmetrees& symmetrees,
                    const std::set<std::string>& auxiliary, double delta_max, Value& warnings,
                    const std::atomic<int>* stop = nullptr);

}  // namespace kv
