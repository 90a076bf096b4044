/*
 * Drives a run from its settings to fitted models: it reads structures, finds atom arrangements,
 * prepares the models these need, fits them and lists the results. The constructor builds the
 * symmetry trees and selects the models; run_full then takes the steps in order, each relying on
 * what the one before stored in the MainProcess. The free functions do the work for one structure
 * or arrangement and get their settings, warnings and stop flag as arguments. A stop, whether
 * asked for through the progress callback or the flag, travels up as RunCancelled, while
 * RunFailure carries a message to show.
 */
#include "run/main_process.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <unordered_set>

#include "arrangements/coordination.h"
#include "arrangements/molecules.h"
#include "arrangements/voronoi_environments.h"
#include "geometry/number_format.h"
#include "geometry/text.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "topology/knife_budget.h"
#include "trees/selection.h"

namespace kv {

// The catalogue is created on the first call and then shared by all callers, so what one of them
// adds is seen by the others. The language makes the creation thread-safe, but later changes
// through the reference have no lock here.
Value& shared_warning_catalogue() {
    static Value catalogue = create_warning_catalogue();
    return catalogue;
}

namespace {

// The built-in library lives as long as the program, so a driver may hold it without a copy.
std::shared_ptr<const Library> share_library(const Library& library) {
    // The address identifies the built-in library. The aliasing constructor with an empty owner
    // gives a pointer that counts and frees nothing; any other library is copied, since its
    // lifetime is in the caller's hands.
    if (&library == &DICT_BLUEPRINTS())
        return std::shared_ptr<const Library>(std::shared_ptr<const Library>(), &library);
    return std::make_shared<const Library>(library);
}

// Whether a choice takes every blueprint of `library` itself, in its order.
bool takes_whole(const BlueprintChoice& choice, const Library& library) {
    if (choice.buckets.size() != library.size()) return false;
    for (size_t k = 0; k < library.size(); ++k) {
        const auto& [n_vertices, chosen] = choice.buckets[k];
        const std::vector<Blueprint>& whole = library[k].blueprints;
        if (n_vertices != library[k].n_vertices || chosen.size() != whole.size()) return false;
        // Addresses are compared, not names: a blueprint chosen from a separately copied view lies
        // elsewhere, so the answer is false even when the contents are equal.
        for (size_t i = 0; i < whole.size(); ++i)
            if (chosen[i] != &whole[i]) return false;
    }
    return true;
}

// The model selection of a driver whose full view and trees are in place; notes the auxiliary
// models.
std::shared_ptr<const Library> select_models(MainProcess& process, const Library& minimal) {
    // Runs from the constructor's initialiser list on a half-built MainProcess, so it may use only
    // members initialised before selected_library: full_library, dict_input, library_trees and
    // set_auxiliary_model_names.
    BlueprintChoice choice = choose_blueprints(minimal, *process.full_library, process.dict_input,
                                               &process.library_trees.dict_blueprint_nodes);
    for (const std::string& name : choice.auxiliary_model_names)
        process.set_auxiliary_model_names.insert(Value(name));
    // A choice that is the whole library is shared instead of copied.
    if (takes_whole(choice, *process.full_library)) return process.full_library;
    auto selected = std::make_shared<Library>();
    for (const auto& [n_vertices, chosen] : choice.buckets) {
        LibraryBucket& bucket = selected->emplace_back();
        bucket.n_vertices = n_vertices;
        // The chosen blueprints are copied into the selection, which therefore does not depend on
        // how long `minimal` lives.
        bucket.blueprints.reserve(chosen.size());
        for (const Blueprint* b : chosen) bucket.blueprints.push_back(*b);
    }
    return selected;
}

}  // namespace

// The members build on one another: the trees read full_library, the selection reads both, and
// dict_blueprints_by_cn comes from the selection. C++ initialises members in the order of their
// declaration, whatever the order of this list, so the declarations must keep that sequence. The
// other constructors all end up here.
MainProcess::MainProcess(Value& dict_input_, Value& dict_warnings_,
                         std::shared_ptr<const Library> full, const Library& minimal,
                         std::ostream& start_line)
    : dict_input(dict_input_),
      dict_warnings(dict_warnings_),
      full_library(std::move(full)),
      library_trees(construct_symmetrees(*full_library)),
      selected_library(select_models(*this, minimal)),
      dict_blueprints_by_cn(*selected_library) {
    // Texts of the record may come from file names and labels: their control bytes escaped.
    start_line << "started process - dict_input: " << escape_non_text(to_text(dict_input))
               << std::endl;
}

// `full` is copied unless it is the built-in library; `minimal` is needed only during
// construction.
MainProcess::MainProcess(Value& dict_input_, Value& dict_warnings_, const Library& full,
                         const Library& minimal, std::ostream& start_line)
    : MainProcess(dict_input_, dict_warnings_, share_library(full), minimal, start_line) {}

MainProcess::MainProcess(Value& dict_input_, Value& dict_warnings_, const LibraryViews& views,
                         std::ostream& start_line)
    : MainProcess(dict_input_, dict_warnings_, views.full, views.minimal, start_line) {}

// The full view is shared with the caller here, where the plain LibraryViews form copies it.
MainProcess::MainProcess(Value& dict_input_, Value& dict_warnings_, const SharedLibraryViews& views,
                         std::ostream& start_line)
    : MainProcess(dict_input_, dict_warnings_, views.full, *views.minimal, start_line) {}

// With no ignored model and no empty bucket, both views are the built-in library itself and
// nothing is copied.
MainProcess::MainProcess(Value& dict_input_, Value& dict_warnings_, std::ostream& start_line)
    : MainProcess(dict_input_, dict_warnings_,
                  share_library_views(share_library(DICT_BLUEPRINTS()),
                                      get_value(dict_input_, "set_ignored_blueprints")),
                  start_line) {}

namespace {

void report(const MainProcess& process, const char* stage, size_t done, size_t total) {
    // A callback that returns false cancels the run by this exception; without a callback nothing
    // is reported and nothing cancelled here.
    if (process.on_progress &&
        !process.on_progress({stage, static_cast<int>(done), static_cast<int>(total)}))
        throw RunCancelled();
}

std::set<std::string> to_name_set(const Value& names) {
    std::set<std::string> out;
    for (const Value& v : names.items()) out.insert(v.as_text());
    return out;
}

}  // namespace

std::vector<ListedFit> MainProcess::list_models(const AtomArrangement& arrangement) const {
    // Trees exist once run_full has started fitting and are found by the arrangement's address, so
    // a copy of an arrangement would not find the tree of its original.
    if (symmetrees) {
        auto it = symmetrees->arrangement_trees.find(&arrangement);
        if (it != symmetrees->arrangement_trees.end())
            return list_symmetree(it->second, to_name_set(set_auxiliary_model_names));
    }
    // An arrangement that has no tree (not run by this driver) lists its fits as they stand.
    std::vector<ListedFit> listed;
    // These pointers own nothing: they lead into arrangement.model_objects and hold only as long
    // as that list is neither changed nor freed.
    for (const ModelFit& fit : arrangement.model_objects)
        listed.push_back(
            {std::shared_ptr<const ModelFit>(std::shared_ptr<const ModelFit>(), &fit), 1, {">"}});
    return listed;
}

MainProcess::~MainProcess() = default;

Value arrangement_identity(const AtomArrangement& arrangement) {
    // These three values in this order form the key looked up in set_ignored_arrangements, so
    // whatever fills that set has to build its entries the same way.
    return Value::tuple({Value(arrangement.source.file_name), Value(arrangement.central_atom_name),
                         Value(arrangement.total_squared_distances_from_centroid)});
}

bool is_ignored_arrangement(const Value& dict_input, const AtomArrangement& arrangement) {
    const Value& ignored = get_value(dict_input, "set_ignored_arrangements");
    // A setting that is not a set ignores nothing.
    return ignored.is_set() && ignored.holds(arrangement_identity(arrangement));
}

SelectedLibrary MainProcess::get_selected_library() const {
    SelectedLibrary selected;
    for (const LibraryBucket& bucket : dict_blueprints_by_cn) {
        // operator[] creates the entry even for a bucket without blueprints, and buckets of equal
        // vertex count would share one list.
        auto& entries = selected[bucket.n_vertices];
        entries.reserve(bucket.blueprints.size());
        for (const Blueprint& bp : bucket.blueprints)
            entries.push_back({bp.name, read_info_flag(bp.info, "atom_centered", bp.name),
                               read_info_flag(bp.info, "mol_exclusive", bp.name)});
    }
    return selected;
}

// Starts from empty lists, so a repeated call replaces the earlier structures. A RunFailure ends
// the reading and leaves its message in error_message, while another standard exception costs only
// the file at hand, which is noted in skipped_files.
void MainProcess::create_structures() {
    structures.clear();
    skipped_files.clear();
    if (get_flag(dict_input, "canvas_mode")) {
        // In canvas mode the one structure comes from the settings and no input file is read.
        structures.push_back(std::make_unique<Structure>(make_canvas_structure(dict_input)));
        return;
    }
    const Value& names = get_value(dict_input, "input_file_names");
    if (!names.is_collection()) return;
    for (size_t i = 0; i < names.items().size(); ++i) {
        // Stands outside the try block, so a cancelled run is not mistaken for an unreadable file.
        report(*this, "reading input files", i, names.items().size());
        const Value& name = names.items()[i];
        if (!name.is_text()) continue;
        const std::string& file_name = name.as_text();
        try {
            // A file of several structures gives one per data block with an atom table.
            const std::string folder = get_text(dict_input, "input_dir");
            const size_t n_structures = list_structures_in_file(folder, file_name).size();
            // A file with three data blocks is read as blocks 0, 1 and 2 and gives three
            // structures; one with an empty list of blocks adds none.
            for (size_t block = 0; block < n_structures; ++block)
                structures.push_back(std::make_unique<Structure>(
                    read_structure({folder, file_name, block}, dict_input, dict_warnings)));
        } catch (const RunFailure& failure) {
            error_message = failure.what();
            throw;
        } catch (const std::exception&) {
            error_message = "Couldn't read the input file '" + file_name +
                            "' for unknown reasons. Are you sure the file is formatted correctly? "
                            "Consider running CheckCif on it.";
            skipped_files.push_back({file_name, error_message});
        }
    }
}

namespace {

bool any_entries(const Value& v) {
    return v.is_map() && !v.entries().empty();
}

}  // namespace

int largest_vertex_count(const Library& library) {
    // Stays 0 when no bucket holds a blueprint. The result serves as the sphere limit of the
    // arrangement search, so no vertex count beyond the selected models raises it.
    long long largest = 0;
    for (const LibraryBucket& bucket : library)
        if (!bucket.blueprints.empty()) largest = std::max(largest, bucket.n_vertices);
    return static_cast<int>(largest);
}

// Multiplies the density of ligand copies in the cell by the volume of the search sphere. With 8
// copies in a cell of 1000 cubic Angstrom and a reach of 5 Angstrom this is 0.008 * 523.6, about
// 4.2.
double estimate_ligands_in_sphere(const Structure& structure, const Value& dict_input) {
    const Mat& m = structure.matrix_to_cart;
    // The triple product of the matrix rows is the cell volume, up to a sign that depends on their
    // handedness. The negated test below also catches not-a-number, and such a cell or one without
    // volume gives an estimate of 0.
    const double volume = std::abs(dot(m[0], cross(m[1], m[2])));
    if (!(volume > 0.0)) return 0.0;
    double copies = 0.0;
    for (const SiteEntry& site : structure.dict_ligand)
        copies += static_cast<double>(
            structure.generate_equivalent_coordinates_in_cell(site.vec_fract).size());
    // The gap method searches to its own fixed distance and does not use d_max.
    const double r =
        get_flag(dict_input, "use_gap_method") ? GAP_METHOD_D_HI : get_number(dict_input, "d_max");
    return copies / volume * 4.0 / 3.0 * PI * r * r * r;
}

namespace {

// Refuses a structure whose search sphere would hold more ligand copies than the search is
// built for: the distance search visits every copy within reach of every central atom.
void check_search_reach(const Structure& structure, const Value& dict_input) {
    // Without central atoms, from the structure or the settings, no sphere is searched and there
    // is nothing to limit.
    if (structure.dict_central.empty() &&
        !any_entries(get_value(dict_input, "central_coordinates")))
        return;
    // With either Voronoi setting on, the estimate is not applied.
    if (get_flag(dict_input, "fit_voronoi") || get_flag(dict_input, "use_voronoi_method")) return;
    const double n = estimate_ligands_in_sphere(structure, dict_input);
    if (!(n > MAX_LIGANDS_IN_SPHERE)) return;
    // Large estimates are put into words, which also keeps llround away from values that do not
    // fit its result type.
    const std::string count =
        n < 1e12 ? "about " + std::to_string(std::llround(n)) : std::string("over 10^12");
    const std::string reach = get_flag(dict_input, "use_gap_method")
                                  ? "the gap method's reach"
                                  : "d_max = " + to_text(get_value(dict_input, "d_max"));
    throw RunFailure("The sphere of " + reach + " Angstrom around each central atom of '" +
                     structure.file_name + "' would hold " + count +
                     " ligand atoms, more than the " +
                     std::to_string(static_cast<long>(MAX_LIGANDS_IN_SPHERE)) +
                     " a search may visit (skipped this structure; choose a smaller d_max).");
}

}  // namespace

namespace {

// Whether two fitted atoms lie closer than MIN_FITTED_ATOM_SEPARATION; if so, records the
// warning coincident_ligands with the closest such distance in `warnings`.
bool has_coincident_atoms(const AtomArrangement& arrangement, Value& warnings) {
    // Without matching models nothing would be fitted, so neither the pair search nor a warning is
    // needed.
    if (arrangement.matching_blueprints.empty()) return false;
    const std::vector<Vec>& v = arrangement.vecs_to_fit;
    // Starting at the squared limit lets one comparison do two jobs: the first hit has to be below
    // the limit, each later one closer than the last. Were the limit 0.1, squared distances 0.009
    // and then 0.004 would both pass and leave 0.004, reported as 0.06325. A pair exactly at the
    // limit does not count. Squares are compared so that a root is taken only once.
    double closest = MIN_FITTED_ATOM_SEPARATION * MIN_FITTED_ATOM_SEPARATION;
    bool found = false;
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t j = i + 1; j < v.size(); ++j) {
            const double d = get_squared_distance(v[i], v[j]);
            if (d < closest) {
                closest = d;
                found = true;
            }
        }
    if (found)
        add_warning(
            warnings, "coincident_ligands",
            {{"file_name", arrangement.source.file_name},
             {"composition", arrangement.identifier},
             {"centroid", rounded_vec_string(arrangement.coordinates_fitted_centroid_fract, 5)},
             {"distance", rounded_string(std::sqrt(closest), 5)}});
    return found;
}

}  // namespace

// Fills structure.data_for_arrangements, first with the molecules and then with the environments
// of the central atoms. The arrangement objects themselves are made from this data by
// make_arrangement_object.
void find_arrangements(Structure& structure, const Value& dict_input, Value& dict_warnings,
                       int sphere_limit, const std::atomic<int>* stop) {
    // Both lists are emptied first, so a repeated search does not add to the results of the last
    // one.
    structure.arrangement_objects.clear();
    structure.data_for_arrangements.clear();
    // Comes before any searching, so that an oversized sphere is refused before the time is spent.
    check_search_reach(structure, dict_input);
    if (!structure.dict_molecule.empty() ||
        any_entries(get_value(dict_input, "molecule_coordinates")))
        create_molecules(structure, dict_warnings);
    // Without central atoms there are no environments to find.
    if (!structure.dict_central.empty() ||
        any_entries(get_value(dict_input, "central_coordinates")))
        create_coordination_environments(structure, dict_warnings, sphere_limit, stop);
    // A stop raised during the search is caught here at the latest, before the caller turns the
    // data into arrangements.
    if (stop && stop->load() != 0) throw RunCancelled();
}

std::shared_ptr<AtomArrangement> make_arrangement_object(const Structure& structure,
                                                         const ArrangementData& data,
                                                         const Value& dict_input,
                                                         Value& dict_warnings,
                                                         const SelectedLibrary& selected) {
    // Gathers what the arrangement needs to know of its structure: the file name, the custom axis
    // and the matrix to fractional coordinates.
    ArrangementSource source;
    source.file_name = structure.source_name();
    source.custom_axis = structure.custom_axis;
    source.matrix_to_fract = structure.matrix_to_fract;
    std::vector<ArrangementAtom> atoms;
    atoms.reserve(data.atoms.size());
    for (const AtomPtr& a : data.atoms) atoms.push_back({a->name, a->element, a->vec_cart});
    auto arrangement = std::make_shared<AtomArrangement>(
        std::move(source), std::move(atoms), data.n_central_atoms, data.type, dict_input,
        dict_warnings, selected, get_fitted_voronoi_vertices(data));
    // Attached only after construction, so the constructor cannot read it from the arrangement;
    // the vertices it may need are handed over by get_fitted_voronoi_vertices above.
    arrangement->voronoi_polyhedron = data.voronoi_polyhedron;
    return arrangement;
}

void create_arrangement_objects(Structure& structure, const Value& dict_input, Value& dict_warnings,
                                const SelectedLibrary& selected, int sphere_limit,
                                const std::atomic<int>* stop) {
    find_arrangements(structure, dict_input, dict_warnings, sphere_limit, stop);
    // One object is made per data entry and in the same order.
    structure.arrangement_objects.reserve(structure.data_for_arrangements.size());
    for (const ArrangementData& data : structure.data_for_arrangements)
        structure.arrangement_objects.push_back(
            make_arrangement_object(structure, data, dict_input, dict_warnings, selected));
}

// Fits the matching models of one arrangement, leaves the kept fits in model_objects sorted by
// delta, and returns what pruning the symmetry tree reports, which run_full adds to
// n_discarded_models. The models must already be prepared, as the other overload sees to.
int fit_arrangement(AtomArrangement& arrangement, const PreparedModels& prepared_models,
                    Value& set_table_models_head, RunSymmetrees& symmetrees,
                    const std::set<std::string>& auxiliary, double delta_max, Value& warnings,
                    const std::atomic<int>* stop) {
    // Cleared before the test for coincident atoms, so an arrangement refused there is left
    // without fits instead of with those of an earlier run.
    arrangement.model_objects.clear();
    if (has_coincident_atoms(arrangement, warnings)) return 0;
    SymmetryHooks hooks = make_symmetry_hooks(symmetrees);
    if (stop) {
        // Asked once before each model: a stop waits for one model's fit at most.
        hooks.get_parents = [inner = std::move(hooks.get_parents), stop](const std::string& m) {
            // The exception leaves through run_all_matching_blueprints, so the sorting and pruning
            // below are skipped for a stopped arrangement.
            if (stop->load() != 0) throw RunCancelled();
            return inner ? inner(m) : std::vector<std::string>{};
        };
    }
    arrangement.run_all_matching_blueprints(prepared_models, set_table_models_head, warnings,
                                            hooks);
    // Only the fits read the scans: freed here, on the thread that made them, which costs less
    // than freeing them wherever the arrangement ends.
    arrangement.scan_cache.clear();
    arrangement.scan_order_cache.clear();
    auto& models = arrangement.model_objects;
    // The sort is stable, so models with equal delta keep the order in which they were fitted.
    std::stable_sort(models.begin(), models.end(),
                     [](const ModelFit& a, const ModelFit& b) { return a.delta < b.delta; });
    // Auxiliary models are fitted with the others and taken out only now. The limit is exclusive
    // and the negated test also drops a delta that is not a number: with delta_max 5, a delta of
    // 4.9 stays and 5.0 goes.
    std::erase_if(models, [&](const ModelFit& m) {
        return !(m.delta < delta_max) || auxiliary.count(m.name) > 0;
    });
    // The tree is pruned by the same names and the same limit as the list, so that both tell of
    // the same fits.
    return prune_symmetree(symmetrees.tree_of(arrangement), auxiliary, delta_max);
}

int fit_arrangement(AtomArrangement& arrangement, const PreparedLibrary& prepared_models,
                    Value& set_table_models_head, RunSymmetrees& symmetrees,
                    const std::set<std::string>& auxiliary, double delta_max, Value& warnings,
                    const std::atomic<int>* stop) {
    // Has to precede the fit: until its group is prepared, a model in models() holds nothing but
    // its name.
    prepared_models.prepare_for(arrangement);
    return fit_arrangement(arrangement, prepared_models.models(), set_table_models_head, symmetrees,
                           auxiliary, delta_max, warnings, stop);
}

void MainProcess::create_arrangement_objects() {
    // The selection and the sphere limit depend on the library alone, so they are worked out once
    // for all structures.
    const SelectedLibrary selected = get_selected_library();
    const int sphere_limit = largest_vertex_count(dict_blueprints_by_cn);
    for (size_t i = 0; i < structures.size(); ++i) {
        report(*this, "finding atom arrangements", i, structures.size());
        auto& structure = structures[i];
        // The knife reads the structure's flag.
        structure->stop_signal = stop_signal;
        try {
            kv::create_arrangement_objects(*structure, dict_input, dict_warnings, selected,
                                           sphere_limit, stop_signal);
        } catch (const RunFailure& failure) {
            error_message = failure.what();
            throw;
        } catch (const CarvingStopped&) {
            // The knife's own stop exception is turned into RunCancelled, so callers have one kind
            // of cancellation to handle.
            throw RunCancelled();
        }
        // Collects the names of all models that match some arrangement; prepare_models later files
        // only these.
        for (const auto& arrangement : structure->arrangement_objects)
            for (const LibraryEntry& entry : arrangement->matching_blueprints)
                set_all_blueprint_names.insert(Value(entry.name));
    }
    count_objects();
}

// Runs all steps on one thread. A RunCancelled or RunFailure from a step leaves this method at
// once, so the final counts, the object list and the output files are then not made.
void MainProcess::run_full() {
    set_table_models_head = Value::set();
    const double delta_max = get_number(dict_input, "delta_max");
    // Structures that are already there are used as they stand, so a caller who created them must
    // have made their arrangements too.
    if (structures.empty()) {
        create_structures();
        create_arrangement_objects();
    }
    // Must follow the arrangement search, which fills the set of names to prepare.
    prepare_models();
    // Each run begins with new trees. list_models reads them afterwards, so they are kept in the
    // driver.
    symmetrees = std::make_unique<RunSymmetrees>(library_trees);
    const std::set<std::string> auxiliary = to_name_set(set_auxiliary_model_names);
    size_t n_to_fit = 0, n_fitted = 0;
    for (const auto& structure : structures) n_to_fit += structure->arrangement_objects.size();
    for (auto& structure : structures)
        for (auto& arrangement : structure->arrangement_objects) {
            // Reported before the fit, so the number is that of the arrangements already dealt
            // with, 0 for the first; the final call after the loop brings it up to the total.
            report(*this, "fitting models", n_fitted++, n_to_fit);
            if (is_ignored_arrangement(dict_input, *arrangement)) {
                // An ignored arrangement stays in its structure and in the counts, but has no
                // fits.
                arrangement->model_objects.clear();
                continue;
            }
            n_discarded_models +=
                fit_arrangement(*arrangement, prepared_models, set_table_models_head, *symmetrees,
                                auxiliary, delta_max, dict_warnings, stop_signal);
        }
    report(*this, "fitting models", n_to_fit, n_to_fit);
    // The earlier count was taken before any model was fitted, so the totals are renewed here.
    count_objects();
    create_object_list();
    if (get_flag(dict_input, "automatic_output")) write_output_files();
}

// Registers the wanted models by bucket without preparing any. `selected` and `precursors` must
// outlive this object's use of them: the groups point to the blueprints of the one, and prepare()
// stores into the other. Must not run while another thread is preparing models.
void PreparedLibrary::file(const Library& selected, const Value& names,
                           std::map<std::string, std::unique_ptr<ModelPrecursor>>& precursors) {
    models_.clear();
    groups_.clear();
    group_of_.clear();
    precursors_ = &precursors;
    precursors.clear();
    std::unordered_set<std::string> wanted;
    for (const Value& name : names.items()) wanted.insert(name.as_text());
    for (const LibraryBucket& bucket : selected) {
        auto group = std::make_unique<Group>();
        for (const Blueprint& bp : bucket.blueprints) {
            if (!wanted.contains(bp.name)) continue;
            group->blueprints.push_back(&bp);
            // Entering each name now fixes the shape of the map, so prepare() can later fill
            // elements from several threads without inserting any.
            models_[bp.name].name = bp.name;
            // The group lives on the heap, so this pointer stays good when its owner is moved into
            // groups_ below. A group left empty is dropped, and no name refers to it.
            group_of_[bp.name] = group.get();
        }
        if (!group->blueprints.empty()) groups_.push_back(std::move(group));
    }
}

void PreparedLibrary::prepare(Group& group) const {
    // The first thread to need a group prepares it, and others asking for the same group wait
    // until it is done. If the preparation throws, the next caller tries again.
    std::call_once(group.prepared, [&] {
        for (const Blueprint* bp : group.blueprints) {
            auto precursor = std::make_unique<ModelPrecursor>(bp->name, bp->info, bp->belts);
            // Needs no lock: each group writes only the elements of its own names, and at() never
            // inserts.
            models_.at(bp->name) = prepare_model(*precursor);
            // This map does grow, and threads preparing different groups may reach it together, so
            // the insertion is locked.
            const std::lock_guard<std::mutex> lock(precursors_mutex_);
            (*precursors_)[bp->name] = std::move(precursor);
        }
    });
}

void PreparedLibrary::prepare_for(const AtomArrangement& arrangement) const {
    const Group* last = nullptr;
    for (const LibraryEntry& entry : arrangement.matching_blueprints) {
        const auto it = group_of_.find(entry.name);
        // Names that were not filed are passed over. Remembering the last group spares repeated
        // calls for neighbouring entries of one bucket; a repeat would do nothing anyway, thanks
        // to call_once.
        if (it == group_of_.end() || it->second == last) continue;
        last = it->second;
        prepare(*it->second);
    }
}

void MainProcess::prepare_models() {
    // One precursor per model any arrangement may need, shared by all arrangements.
    prepared_models.file(dict_blueprints_by_cn, set_all_blueprint_names, dict_model_precursors);
}

std::set<std::string> MainProcess::get_auxiliary_model_names() const {
    return to_name_set(set_auxiliary_model_names);
}

// Recounts everything from the structures, so it can be called at any stage. A model kept in three
// arrangements adds 3 to n_models but 1 to n_unique_models.
void MainProcess::count_objects() {
    n_structures = static_cast<int>(structures.size());
    n_arrangements = 0;
    n_models = 0;
    std::set<std::string> names;
    for (const auto& structure : structures) {
        n_arrangements += static_cast<int>(structure->arrangement_objects.size());
        for (const auto& arrangement : structure->arrangement_objects) {
            n_models += static_cast<int>(arrangement->model_objects.size());
            for (const ModelFit& m : arrangement->model_objects) names.insert(m.name);
        }
    }
    n_unique_models = static_cast<int>(names.size());
}

// Flattens the results into rows: a structure, then each of its arrangements followed by the
// models listed for it. One structure with two arrangements listing 3 and 0 models gives 1 + 2 + 3
// = 6 rows. The rows hold plain pointers, so the list must be made again whenever structures,
// arrangements or fits are replaced.
void MainProcess::create_object_list() {
    all_objects.clear();
    for (const auto& structure : structures) {
        all_objects.push_back({structure.get(), nullptr, nullptr});
        for (const auto& arrangement : structure->arrangement_objects) {
            all_objects.push_back({structure.get(), arrangement.get(), nullptr});
            for (const ListedFit& listed : list_models(*arrangement)) {
                // Point at the arrangement's own fit where it kept one, so that what the output
                // step adds to it (the model hull) shows in every listing.
                const ModelFit* own = arrangement->find_fit(listed.fit->name);
                all_objects.push_back(
                    {structure.get(), arrangement.get(), own ? own : listed.fit.get()});
            }
        }
    }
}

}  // namespace kv
