// The scratch space of a thread's fits: the lists the fit loop and the parameter adjustments
// work in, grown once to the largest model and then reused, and the state of a fit before its
// current pass.
#pragma once

#include <vector>

#include "geometry/vec.h"

namespace kv {

// Scratch space of the fit steps, shared by all fits of a thread so that neither a new fit nor an
// evaluation allocates once it has grown to the largest model.
struct FitScratch {
    std::vector<double> a, b, c, d, e, steps;
    std::vector<double> angles, cosines, sines, sorted_angles, weights, keys;
    std::vector<Vec> vecs;
    std::vector<int> order, indices, turn_indices, belt_order;
    // The fit as it stood before the current pass of the loop.
    std::vector<double> saved_values;
    std::vector<Vec> saved_model, saved_real;
    std::vector<int> saved_map;
    Vec saved_axis{0.0, 0.0, 0.0};
};

inline FitScratch& get_fit_scratch() {
    thread_local FitScratch scratch;
    return scratch;
}

}  // namespace kv
