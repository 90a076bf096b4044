// Validity of a prepared model: the prototype is centred, every scale parameter's belts have
// unit mean distance from the centre, the height and turn parameters balance (opposite pairs on
// belts of equal size, or a balancing h* / phi* among other names), and no two completed belt
// records are equal. Library models satisfy these; custom models are refused without them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "geometry/vec.h"
#include "models/precursor.h"
#include "record/ordered_map.h"

namespace kv {

// Centroid of all prototype vertices.
Vec get_prototype_centroid(const ModelPrecursor& precursor);

// For every scale parameter (in order of first use): the mean distance from the origin of the
// prototype vertices of the belts whose "sc" is that name.
OrderedMap<double> get_scale_means(const ModelPrecursor& precursor);

// Balance of the parameters under the key "h" or "phi" (bundle-controlled ones left out):
// every name written with "-" on some belts is written without it equally often on belts of the
// same n (and modulation offset and frequency), and names without a counterpart occur only
// beside the balancing name "h*" / "phi*", which on its own is not enough.
bool check_balance(const ModelPrecursor& precursor, std::string_view type);

// Indices (0-based) of the first two equal completed belt records, or {-1, -1}.
std::pair<int, int> find_identical_belts(const ModelPrecursor& precursor);

// Degrees of freedom the belts imply: free parameters other than h* and phi*, plus the bundle
// variables. A library model's variable_count equals it.
long long count_free_parameters(const ModelPrecursor& precursor);

struct InvariantFailure {
    int invariant;  // 1 centroid, 2 unit scale, 3 balance, 4 identical belts
    std::string message;
};

// Every failing check among the four above, in that order (empty when the model is valid).
std::vector<InvariantFailure> check_invariants(const ModelPrecursor& precursor);

}  // namespace kv
