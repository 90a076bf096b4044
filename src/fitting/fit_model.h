// Typed form of a prepared model for the fit loop: the prototype as one flat vertex list with
// per-belt offsets, every free parameter with the belts it moves and their per-vertex factors,
// and the bundle variables with the constrained parameters they drive. Built once per model and
// run from its precursor; fits only index into it and never look keys up.
#pragma once

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fitting/bundle_expression.h"
#include "fitting/rigid_alignment.h"
#include "geometry/vec.h"
#include "record/ordered_map.h"

namespace kv {

// Unreached distances, and the delta of a fit that has not been made.
inline constexpr double INF = std::numeric_limits<double>::infinity();

struct ModelPrecursor;

// A rigid search plan made on first use, by whichever thread asks first.
struct LazyRigidSearchPlan {
    std::once_flag once;
    std::shared_ptr<const RigidSearchPlan> plan;
};

// Which coordinate a parameter type moves, told by the end of its name.
enum class ParameterFamily { Turn, Scale, Width, Height, Bundle, Other };
ParameterFamily get_parameter_family(const std::string& type);

// One belt that carries a parameter, with the belt factor of each of its vertices (the sign of a
// "-name" already applied).
struct ParameterUse {
    int belt = 0;
    std::vector<double> factors;
};

struct FreeParameter {
    std::string type;  // the key it is listed under ("h", "~phi", ">w", ...)
    std::string name;
    double initial = 0.0;
    std::vector<ParameterUse> uses;  // belts carrying the name under `type`, in belt order
};

// One type of the parameter map, in map order; `parameters` index FitModel::parameters.
struct ParameterType {
    std::string type;
    ParameterFamily family = ParameterFamily::Other;
    bool is_modulation = false;  // begins with "~"
    bool is_factor = false;      // begins with ">"
    std::vector<int> parameters;
};

// A belt moved by a constrained parameter under one key.
struct ConstrainedUse {
    ParameterFamily family = ParameterFamily::Other;  // Height, Width or Turn
    int belt = 0;
    std::vector<double> factors;
};

struct ConstrainedParameter {
    std::string name;
    std::string expression;
    CompiledExpression compiled;  // over FitModel::expression_variables
    std::vector<ConstrainedUse> uses;
};

struct BundleVariable {
    std::string name;
    double lower = 0.0;
    double upper = 0.0;
    double initial = 0.0;
    std::vector<int> constrained;  // indices into FitModel::constrained
};

struct AuxiliaryExpression {
    std::string name;
    std::string expression;
    CompiledExpression compiled;  // over FitModel::expression_variables
};

struct FitBelt {
    int start = 0;  // offset of the belt's first vertex in the flat lists
    int size = 0;   // n_eff
    long long n = 0;
    double w_init = 1.0;
    bool has_erased = false;
    bool has_h_modulation = false;  // a "~h" or "~h_init" key
    double h_frq = 2.0;             // its "~h_frq"
    std::string sc_name;            // "" without an sc key
    // The belt's own free h and w parameters (index into parameters, -1 when absent or not free)
    // and the sign the belt writes them with; factor and modulation types are fitted against them.
    int own_h = -1;
    double own_h_sign = 1.0;
    int own_w = -1;
    double own_w_sign = 1.0;
};

// The blueprint's shape type, read once; it chooses the viability checks, the initial axis and
// the special-axis assignment.
enum class ShapeType { None, Spherical, Regular, Planar, PlanarStar, Linear, Prolate, Oblate };
// The shape type named by a blueprint's text ("" for none).
ShapeType get_shape_type(const std::string& text);

struct FitModel {
    std::string name;
    std::string shape_type;  // the blueprint's text, for reports
    ShapeType shape = ShapeType::None;
    bool atom_centered = false;
    bool mol_exclusive = false;
    bool chiral = false;
    long long n_assignments = 4;
    long long variable_count = 1;
    int n_required_perspectives = 1;

    std::vector<FitBelt> belts;
    std::vector<Vec> prototype;           // flat, belt after belt
    std::vector<double> dihedral_angles;  // flat, same layout
    std::vector<double> dihedral_cosines, dihedral_sines;

    std::vector<ParameterType> types;  // map order, "b" included
    std::vector<FreeParameter> parameters;
    std::vector<BundleVariable> bundle_variables;  // their values follow the free ones in a fit
    std::vector<ConstrainedParameter> constrained;
    std::vector<AuxiliaryExpression> auxiliaries;
    // Names the expressions may read, in slot order: bundle variables, auxiliaries, then the
    // free parameters.
    std::vector<std::string> expression_variables;
    int phi_star = -1;  // index of the reference turn "phi*", -1 when absent
    // Whether a fit of this model to the mirror image of some atoms, mirrored back, is a fit of
    // the model itself to the atoms, with the values marked in `mirror_reflects` (free
    // parameters, then bundle variables) reflected about their initial values: rigid models that
    // are not chiral, and dynamic ones with an improper symmetry (a mirror through the axis, or
    // a turn and the equatorial mirror) that takes the prototype onto itself and every
    // parameter's moves onto the same or the opposite moves.
    bool mirrors_in_place = false;
    std::vector<char> mirror_reflects;
    // The global search of a rigid model, worked out on its first use (a run prepares every
    // model its arrangements may need, and most rigid models never reach the search) and shared
    // by every model with the same prototype; empty for other models.
    const RigidSearchPlan& get_rigid_search() const;
    std::shared_ptr<LazyRigidSearchPlan> rigid_search;

    // Whether any type of the family has a free parameter (bundles: any bundle variable).
    bool has_turn = false, has_scale = false, has_width = false, has_height = false;
    bool has_bundles() const { return !bundle_variables.empty(); }

    int n_vertices() const { return static_cast<int>(prototype.size()); }
    int n_values() const { return static_cast<int>(parameters.size() + bundle_variables.size()); }
    // Initial values of the free parameters, then of the bundle variables.
    std::vector<double> get_initial_values() const;
};

// Whether the model's only freedom is one scale of all its belts.
bool is_rigid(const FitModel& model);

// Completes the derived fields (families, flags, phi*, compiled expressions) once the lists
// are filled. Throws ExpressionError for an expression that does not compile.
void finish_fit_model(FitModel& model);

// The typed form of a precursor (and of each of its degenerate versions).
FitModel make_fit_model(const ModelPrecursor& precursor);

// The empty model: no belts, no parameters, name ">".
const FitModel& ZERO_FIT_MODEL();

}  // namespace kv
