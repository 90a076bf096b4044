/*
 * Turns an arrangement's stored polyhedron into a small JSON object, with null for a missing
 * polyhedron.
 */
#include "run/voronoi_summary.h"

#include <cmath>

#include "hull_voronoi/voronoi_polyhedron.h"

namespace kv {

namespace {

// JSON has no literal for NaN or infinity, so a non-finite area or volume is written as an
// explicit null.
nlohmann::ordered_json finite_or_null(double x) {
    return std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json get_voronoi_json(const AtomArrangement& arrangement) {
    const VoronoiPolyhedron* polyhedron = arrangement.voronoi_polyhedron.get();
    if (!polyhedron || !polyhedron->is_present()) return nullptr;
    return {{"area", finite_or_null(polyhedron->surface_area)},
            {"volume", finite_or_null(polyhedron->volume)},
            {"n_faces", count_voronoi_faces(*polyhedron)},
            {"n_vertices", get_voronoi_vertices_around_central_atom(*polyhedron).size()}};
}

}  // namespace kv
