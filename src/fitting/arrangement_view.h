// What a fit reads of the atom arrangement it is fitted to: the fitted vectors of the space the
// arrangement is fitted in, the frame and axes of that space, the terms of delta, the custom
// axis and the tax per variable. The arrangement keeps one view and brings it up to date when it
// changes space; fits and the scan read only the view, never the arrangement as measured.
#pragma once

#include <array>
#include <vector>

#include "geometry/vec.h"

namespace kv {

struct ArrangementView {
    // The fitted vectors, and those that atoms are assigned from (without the central atoms,
    // the centring correction taken back); null in the empty view.
    const std::vector<Vec>* vecs_to_fit = nullptr;
    const std::vector<Vec>* vecs_to_assign_uncorrected = nullptr;
    // A molecule whose fits include its central atoms assigns every fitted vector.
    bool assigns_all_for_molecule = false;
    std::array<Vec, 3> frame{Vec{1.0, 0.0, 0.0}, Vec{0.0, 1.0, 0.0}, Vec{0.0, 0.0, 1.0}};
    std::array<Vec, 3> eigenvectors{Vec{1.0, 0.0, 0.0}, Vec{0.0, 1.0, 0.0}, Vec{0.0, 0.0, 1.0}};
    Vec custom_axis{0.0, 0.0, 0.0};  // all zero when none is set
    bool custom_axis_optimizable = false;
    bool central_atoms_are_fitted = false;
    int n_central_atoms = 0;
    int n_atoms_to_fit = 0;
    int n_atoms_to_assign = 0;
    Vec vec_from_centroid_to_central_atom{0.0, 0.0, 0.0};
    Vec vec_to_correct_centering{0.0, 0.0, 0.0};
    double total_squared_distances_from_centroid = 1.0;
    double variable_tax = 1.5;

    bool has_custom_axis() const { return custom_axis != Vec{0.0, 0.0, 0.0}; }
    // The custom axis holds the model's axis fixed.
    bool has_fixed_axis() const { return has_custom_axis() && !custom_axis_optimizable; }
    // The vectors a model's atoms are assigned from.
    const std::vector<Vec>& get_vecs_for(bool atom_centered_model) const {
        static const std::vector<Vec> none;
        const std::vector<Vec>* vecs = atom_centered_model || assigns_all_for_molecule
                                           ? vecs_to_fit
                                           : vecs_to_assign_uncorrected;
        return vecs ? *vecs : none;
    }
};

// The view of the empty arrangement.
inline const ArrangementView EMPTY_ARRANGEMENT_VIEW{};

}  // namespace kv
