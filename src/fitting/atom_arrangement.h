// An atom arrangement to which models are fitted: a coordination environment, a molecule or
// section of one, or the vertices of a Voronoi polyhedron. The constructor takes the atoms to
// vectors about a fitted centroid, measures how linear, planar and spherical they are (spread
// about the scatter-matrix line, plane and a centred sphere), measures their convex hull and lists
// the models of the run's selection with the matching vertex count. The model run then fits each
// of them: viability by the generic measures, candidate belt assignments, one fit per candidate
// with two passes, and the winner optimised further and polished.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crystal/arrangement_type.h"
#include "fitting/arrangement_view.h"
#include "fitting/belt_assignment.h"
#include "fitting/fit_model.h"
#include "fitting/model_fit.h"
#include "geometry/vec.h"
#include "record/value.h"

namespace kv {

struct AtomArrangement;
struct VoronoiPolyhedron;
struct ModelPrecursor;

// An arrangement whose delta_planar is at most this is flat (all atoms in one plane up to
// rounding): it has no hull, and a failed hull of it or of a model fitted to it is expected,
// not a warning.
inline constexpr double FLAT_DELTA_PLANAR = 0.1;

// An atom as an arrangement sees it.
struct ArrangementAtom {
    std::string name;
    std::string element;
    Vec vec_cart{0.0, 0.0, 0.0};
};

// Surface area and volume of the atoms' convex hull, which is all the reports read of it; the
// hull itself is not kept, since a large structure has one arrangement per atom.
struct HullMeasures {
    double surface_area = NAN;
    double volume = NAN;
};

// What an arrangement takes from its structure.
struct ArrangementSource {
    std::string file_name;
    Vec custom_axis{0.0, 0.0, 0.0};  // Cartesian unit vector; all zero when none is set
    Mat matrix_to_fract{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
};

// A model of the run's selection as matching needs it.
struct LibraryEntry {
    std::string name;
    bool atom_centered = false;
    bool mol_exclusive = false;
};
// The run's selected library (selected models and their auxiliary parents) by vertex count, in
// library order.
using SelectedLibrary = std::map<long long, std::vector<LibraryEntry>>;

// Every model of a run in fit form, by name: its degenerate versions in order (the model itself
// when it has just one). Built once per run.
struct PreparedModel {
    std::string name;
    const ModelPrecursor* precursor = nullptr;
    std::vector<FitModel> versions;
    std::vector<const ModelPrecursor*> version_precursors;  // parallel to versions
};
using PreparedModels = std::map<std::string, PreparedModel>;
// The fit form of a precursor and its degenerate versions; the precursor must outlive it.
PreparedModel prepare_model(const ModelPrecursor& precursor);

// A candidate that fits this well ends the candidate loop of its version.
inline constexpr double PERFECT_FIT_DELTA = 1e-5;
// Passes of the winner's optimisation.
inline constexpr int MAX_WINNER_PASSES = 10;
inline constexpr int MIN_WINNER_PASSES = 2;
// A child fitting worse than its best parent by more than this is refitted from the parent's
// assignment, and if still worse flagged and given FAILED_FIT_DELTA.
inline constexpr double PARENT_DELTA_MARGIN = 0.0005;
// Parents fitting at least this badly pass no assignment on to their children.
inline constexpr double MAX_INHERITING_PARENT_DELTA = 18.0;

// What the symmetry-tree code supplies to a model run. While a hook is empty its step does not
// take place: no model counts as a child, so there is no redundancy test, no inherited
// assignment, no parent comparison, and fits are kept in model_objects only.
struct SymmetryHooks {
    // Parents of a model that have a non-empty mapping list, in relation order; empty for a
    // model that is not a child.
    std::function<std::vector<std::string>(const std::string& model)> get_parents;
    // Whether the current model is redundant for the arrangement.
    std::function<bool(const AtomArrangement&, const std::string& model)> get_is_redundant;
    // Candidates carried over from the given fitted parents (all parents when empty).
    std::function<std::vector<BeltAssignment>(const AtomArrangement&, const std::string& model,
                                              const std::vector<Vec>& vecs,
                                              const std::vector<std::string>& parents)>
        inherit_belt_assignment;
    // Whether a parent's fit is linked into the arrangement's tree.
    std::function<bool(const AtomArrangement&, const std::string& parent)> has_tree_node;
    // Links a new fit into the arrangement's tree.
    std::function<void(AtomArrangement&, const ModelFit&)> add_to_symmetree;
};

struct AtomArrangement {
    ArrangementSource source;
    const Value* dict_input = nullptr;

    std::vector<ArrangementAtom> atom_data;
    int n_central_atoms = 0;
    // The central atoms and the ligands: the start and the rest of atom_data (an arrangement
    // never moves, so they stay valid).
    std::span<const ArrangementAtom> central_data, ligand_data;
    ArrangementType kind = ArrangementType::Coordination;
    std::vector<Vec> voronoi_vertices_around_central_atom;
    std::shared_ptr<const VoronoiPolyhedron> voronoi_polyhedron;  // null: none

    bool fits_include_central_atoms = false;
    bool central_atoms_are_fitted = false;
    Vec coordinates_fitted_centroid_cart{0.0, 0.0, 0.0};
    Vec coordinates_fitted_centroid_fract{0.0, 0.0, 0.0};
    Vec vec_from_centroid_to_central_atom{0.0, 0.0, 0.0};
    // Whether the fitted vectors below, the frame and the axes are the mirror image of the
    // atoms (across the plane normal to `mirror_normal`). An arrangement whose own frame is
    // left-handed is fitted as its mirror image, so that a mirrored copy is fitted exactly as a
    // turned copy is; its fits are mirrored back (turn parameters reflected, the two hands of a
    // chiral model swapped). Models whose fits cannot be mirrored back are fitted in the atoms'
    // own space (`use_mirrored_space`).
    bool fitted_mirrored = false;
    Vec mirror_normal{0.0, 0.0, 0.0};
    std::vector<Vec> vecs_to_fit;
    int n_atoms_to_fit = 0;
    int n_atoms_to_assign = 0;
    Vec vec_to_correct_centering{0.0, 0.0, 0.0};
    std::string composition = "{}";
    std::string central_atom_name = "Aux";
    std::string identifier;
    // Shortest, middle and longest axis; signs, and directions where spreads are equal, follow
    // `frame`.
    std::array<Vec, 3> eigenvectors{};
    // Axes tied to the atoms rather than the laboratory (arrangement_frame.h); the scan is laid
    // out in them.
    std::array<Vec, 3> frame{Vec{1.0, 0.0, 0.0}, Vec{0.0, 1.0, 0.0}, Vec{0.0, 0.0, 1.0}};
    double total_squared_distances_from_centroid = 1.0;
    double delta_linear = 0.0;
    double delta_planar = 0.0;
    double delta_spherical = 0.0;
    double delta_spherical_centered = 0.0;

    // Settings read once.
    double delta_max = 100.0;
    double variable_tax = 1.5;
    bool custom_axis_optimizable = false;
    bool skip_redundant_models = true;

    // What fits and the scan read of the arrangement, in the space in use.
    ArrangementView view;

    const FitModel* current_model = nullptr;  // the model being run (its first version)
    std::vector<ModelFit> model_objects;
    std::vector<int> models_to_write_home_about;  // indices into model_objects, set by the driver
    std::optional<HullMeasures> real_hull;        // none when the hull could not be built
    std::vector<LibraryEntry> matching_blueprints;
    // Scans by vector list and belt layout, shared by the models of one layout, and the orders
    // along the scan directions by vector list, shared by every layout.
    mutable std::map<std::string, ScannedCandidates> scan_cache;
    mutable std::map<std::string, ScanOrders> scan_order_cache;

    AtomArrangement() = default;
    // Fits point back at their arrangement, so an arrangement that has run stays where it is.
    AtomArrangement(const AtomArrangement&) = delete;
    AtomArrangement& operator=(const AtomArrangement&) = delete;
    // Measures the arrangement and lists its matching models. May record a
    // convex_hull_arrangement warning in `dict_warnings`. `dict_input` is kept by reference.
    AtomArrangement(ArrangementSource source, std::vector<ArrangementAtom> atom_data,
                    int n_central_atoms, ArrangementType kind, const Value& dict_input,
                    Value& dict_warnings, const SelectedLibrary& library,
                    std::vector<Vec> voronoi_vertices = {});

    bool has_custom_axis() const;
    // A vector between the atoms' space and the fitted vectors' space (the mirror is its own
    // inverse); unchanged unless the fitted vectors are mirrored now.
    Vec mirror_for_fit(const Vec& v) const;
    // Puts the fitted vectors, frame and axes into the mirrored space (when the arrangement is
    // fitted mirrored at all) or into the atoms' own.
    void use_mirrored_space(bool mirrored);
    bool is_space_mirrored() const { return space_mirrored; }
    // The fitted vectors without the central atoms, and with the centring correction taken
    // back when the central atoms are fitted; the unit vectors of the former.
    const std::vector<Vec>& get_vecs_to_assign() const;
    const std::vector<Vec>& get_vecs_to_assign_uncorrected() const;
    const std::vector<Vec>& get_unit_vecs_to_assign() const;
    // The vectors and unit vectors that atoms are assigned from for a model.
    bool assigns_all_fitted_vecs(const FitModel& model) const;
    const std::vector<Vec>& get_vecs_for(const FitModel& model) const;
    const std::vector<Vec>& get_unit_vecs_for(const FitModel& model) const;

    // Fits every matching model in order; appends the fits to model_objects and the parameter
    // names of each model's first fit to `set_table_models_head` (a set value); the fits'
    // warnings go to `warnings`.
    void run_all_matching_blueprints(const PreparedModels& models, Value& set_table_models_head,
                                     Value& warnings, const SymmetryHooks& hooks = {});
    // Fits one model (all its versions); two fits for a chiral model, else one.
    std::vector<ModelFit> run_model(const PreparedModel& model, Value& warnings,
                                    const SymmetryHooks& hooks = {});
    // A polished fit made on the fitted vectors, turned back into the atoms' space.
    void mirror_fit_back(ModelFit& fit) const;
    // Whether the fits of a model can be mirrored back.
    static bool can_mirror(const PreparedModel& model);

  private:
    // The fitted vectors, frame and axes of the space not in use.
    struct FitSpace {
        std::vector<Vec> vecs_to_fit, vecs_to_assign, vecs_to_assign_uncorrected;
        std::vector<Vec> unit_vecs_to_fit, unit_vecs_to_assign;
        Vec vec_to_correct_centering{0.0, 0.0, 0.0};
        std::array<Vec, 3> eigenvectors{}, frame{};
    };
    void swap_space(FitSpace& other);
    // The view's copy of what fits read, after construction and after each change of space.
    void refresh_view();
    // Fitted positions as the constructor takes them, and the number of central atoms among
    // them (first).
    std::vector<Vec> get_fitted_positions(size_t& n_central_fitted) const;
    // The atoms' own vectors, frame and axes, computed as the constructor computes them.
    FitSpace make_own_space() const;
    // What only fits need, made on first use: the unit vectors, and the atoms' own space of an
    // arrangement fitted mirrored.
    void prepare_fit_space() const;
    mutable bool fit_space_ready = false;
    mutable std::unique_ptr<FitSpace> other_space;
    mutable std::vector<Vec> unit_vecs_to_fit;
    bool space_mirrored = false;
    // Lists equal to another are not stored: with no central atom fitted the vectors to assign
    // are the fitted ones, and without the centring correction the uncorrected ones are too.
    bool assigns_fitted = true;
    bool uncorrected_as_assigned = true;
    std::vector<Vec> vecs_to_assign, vecs_to_assign_uncorrected;
    mutable std::vector<Vec> unit_vecs_to_assign;

  public:
    // Fits one candidate: two passes (two axes for a single-belt model); the better fit.
    ModelFit run_assignment(const BeltAssignment& assignment, const FitModel& model,
                            const ModelPrecursor* precursor = nullptr) const;
    bool check_model_viability_by_generic_delta(const FitModel& model) const;
    // Candidate assignments for a model (special axis, inherited, or from the scan).
    std::vector<BeltAssignment> assign_to_belts(const FitModel& model,
                                                const SymmetryHooks& hooks = {}) const;

    // The first fit of that name in model_objects, or null.
    const ModelFit* find_fit(const std::string& name) const;

    // Identity used by the settings' set of ignored arrangements.
    bool operator==(const AtomArrangement& other) const;

  private:
    void measure_shape();
    void build_hull(Value& warnings);
    void list_matching_blueprints(const SelectedLibrary& library);
    void optimize_winner(ModelFit& best, const PreparedModel& model, const FitModel& version,
                         const SymmetryHooks& hooks, Value& warnings) const;
    void start_from_parent_shape(ModelFit& best, const ModelFit& parent, const PreparedModel& model,
                                 const FitModel& version, const SymmetryHooks& hooks) const;
    void record_fit_warning(Value& warnings, const std::string& key, const ModelFit& fit,
                            Value::Entries extra) const;
};

// A hash consistent with equality (file name, central atom name, total squared distance).
struct AtomArrangementHash {
    size_t operator()(const AtomArrangement& a) const;
};

// The empty arrangement: no atoms, type "dummy", all measures 0 and total squared distance 1.
const AtomArrangement& ZERO_ARRANGEMENT();

}  // namespace kv
