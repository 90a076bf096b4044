// The JSON form of an arrangement's Voronoi polyhedron for the batch summary: area, volume,
// the faces that subtend a positive solid angle and the vertices after merging (as fitted).
#pragma once

#include <nlohmann/json.hpp>

#include "fitting/atom_arrangement.h"

namespace kv {

// {"area", "volume", "n_faces", "n_vertices"}, or null when the arrangement has no polyhedron.
nlohmann::ordered_json get_voronoi_json(const AtomArrangement& arrangement);

}  // namespace kv
