// Model precursor: a blueprint prepared for fitting, built once per model and run and shared by
// every fit of that model. The constructor completes the belt records (in the blueprint itself),
// computes the per-vertex belt factor of every parameter key, separates the bundle-controlled
// parameters, builds the prototype (vertex positions at the initial parameter values, model axis
// z), measures each vertex's turn inside its belt, derives the initial value of every free
// parameter from the prototype, and decides how many perspectives and degenerate versions the
// belt assignment needs.
//
// The open records (dict_info, belt_dicts) are kept for reports and files; everything the fit
// reads in its loops is also given as plain typed data (belts, belt_factors, prototype,
// dihedral_angles, dict_parameters), indexed by belt and by remaining vertex.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/vec.h"
#include "models/belt.h"
#include "models/blueprint.h"
#include "record/ordered_map.h"
#include "record/value.h"

namespace kv {

// Parameter types in the order they are listed; types of further modulations (~phi, ~h, ~~h,
// ~w, ...) follow in the order their first parameter is collected.
inline constexpr std::array<std::string_view, 7> BASE_PARAMETER_TYPES{"sc", "phi", "h", "w",
                                                                      ">h", ">w",  "b"};

struct ModelPrecursor {
    // Model name; versions of a chiral model carry "[dextro]" / "[laevo]".
    std::string name;
    // The info record as stored, and its typed reading.
    Value dict_info;
    BlueprintInfo info;
    // Completed belt records (the same content that was written back into the blueprint).
    Value belt_dicts;
    // Typed view of each completed belt: n, n_eff, remaining indices, h/w/phi_init, the parameter
    // named under each key with its sign, and the modulations with prefix, frq, off and init.
    std::vector<Belt> belts;
    // parameter_bundles of the info record: bundle variable -> (parameter -> expression text).
    OrderedMap<OrderedMap<std::string>> dict_bundles;
    // Per belt: parameter key ("h", "w", "phi", ">h", ">w", "~phi", "~~h", ...) -> one factor per
    // remaining vertex. "sc" has no factors. Computed for constrained parameters too.
    std::vector<OrderedMap<std::vector<double>>> belt_factors;
    // Belt key -> (constrained parameter -> its bundle expression).
    OrderedMap<OrderedMap<std::string>> dict_constrained_parameters;
    // Constrained parameter -> the keys under which it is used (without a leading "-").
    OrderedMap<std::vector<std::string>> dict_constrained_param_types;
    // Vertex positions in model coordinates, per belt, per remaining vertex.
    std::vector<std::vector<Vec>> prototype;
    // Turn of each prototype vertex about z from its belt's reference direction, in [0, 2pi).
    std::vector<std::vector<double>> dihedral_angles;
    // Parameter type -> (name -> initial value): free parameters by the key of their first use;
    // type "b" holds the bundle variables at their initial values.
    OrderedMap<OrderedMap<double>> dict_parameters;
    // 2 when the belt structure is not the same read from the top and from the bottom.
    int n_required_perspectives = 1;
    // Number of degenerate versions to fit (2 for a chiral model).
    int ambiguity = 1;

    // Prepares the blueprint; completes its belt records in place (idempotent). Throws
    // BlueprintError for a structurally faulty belt record.
    explicit ModelPrecursor(Blueprint& blueprint);
    // Prepares a record given by parts; completes a copy of the belt records.
    ModelPrecursor(std::string model_name, Value info_record, Value belt_records);

    // The precursors to fit in place of this one: this one when the ambiguity is 1, else the
    // chiral versions ("[dextro]", "[laevo]") or one version per shift of every modulation
    // offset by 0 .. ambiguity-1 vertex steps. Built on the first request, then cached; the
    // pointers stay valid as long as this precursor (or a copy sharing its cache) lives.
    std::vector<const ModelPrecursor*> get_degenerate_versions() const;

    // Cache of the versions (shared by copies, filled on the first request).
    mutable std::shared_ptr<std::vector<ModelPrecursor>> degenerate_versions;
};

// Stands for "no model": no belts, no parameters (the seven base types, empty), one
// perspective, ambiguity 1. Built on first use, so other tables may refer to it while the
// program starts.
const ModelPrecursor& ZERO_PRECURSOR();

// Value of a parameter whatever its type (nullptr when it has none).
const double* find_parameter_value(const OrderedMap<OrderedMap<double>>& dict_parameters,
                                   std::string_view name);

}  // namespace kv
