#include "arrangements/voronoi_environments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "crystal/supercell.h"
#include "hull_voronoi/voronoi_polyhedron.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {

namespace {

constexpr double DEGREES_TO_STERADIANS = PI / 180.0;

// Central atoms binned in cubes of edge d_max, so a distance test looks at 27 bins.
class CentralGrid {
  public:
    CentralGrid(const std::vector<AtomPtr>& centrals, double edge) : edge_(edge) {
        for (const AtomPtr& a : centrals) bins_[key(cell_of(a->vec_cart))].push_back(a->vec_cart);
    }
    bool any_closer_than(const Vec& x, double d) const {
        const std::array<long, 3> c = cell_of(x);
        for (long i = -1; i <= 1; ++i)
            for (long j = -1; j <= 1; ++j)
                for (long k = -1; k <= 1; ++k) {
                    const auto it = bins_.find(key({c[0] + i, c[1] + j, c[2] + k}));
                    if (it == bins_.end()) continue;
                    for (const Vec& p : it->second)
                        if (get_squared_distance(p, x) < d * d) return true;
                }
        return false;
    }

  private:
    std::array<long, 3> cell_of(const Vec& x) const {
        return {static_cast<long>(std::floor(x[0] / edge_)),
                static_cast<long>(std::floor(x[1] / edge_)),
                static_cast<long>(std::floor(x[2] / edge_))};
    }
    static std::int64_t key(const std::array<long, 3>& c) {
        constexpr std::int64_t span = 1 << 20;
        return ((c[0] + span / 2) * span + (c[1] + span / 2)) * span + (c[2] + span / 2);
    }
    double edge_;
    std::unordered_map<std::int64_t, std::vector<Vec>> bins_;
};

// Cell translations along each axis so that every copy within `reach` of an in-cell position
// is made: at least 1, and reach over the narrowest width of the cell, rounded up.
int get_supercell_buffer(const Structure& structure, double reach) {
    const double narrowest = get_narrowest_cell_width(structure);
    if (!(narrowest > 0.0) || !std::isfinite(narrowest)) return 1;
    return std::clamp(static_cast<int>(std::ceil(reach / narrowest)), 1, MAX_TRANSLATION_REACH);
}

}  // namespace

std::vector<AtomPtr> get_voronoi_candidates(const std::vector<AtomPtr>& central_atoms,
                                            const std::vector<AtomPtr>& all_atoms, double d_max) {
    if (central_atoms.empty()) return {};
    Vec low = central_atoms[0]->vec_cart, high = low;
    for (const AtomPtr& a : central_atoms)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], a->vec_cart[k]);
            high[k] = std::max(high[k], a->vec_cart[k]);
        }
    for (int k = 0; k < 3; ++k) {
        low[k] -= d_max;
        high[k] += d_max;
    }
    const CentralGrid grid(central_atoms, d_max);
    std::vector<AtomPtr> candidates;
    for (const AtomPtr& a : all_atoms) {
        const Vec& x = a->vec_cart;
        bool in_box = true;
        for (int k = 0; k < 3; ++k) in_box = in_box && x[k] >= low[k] && x[k] <= high[k];
        if (in_box && grid.any_closer_than(x, d_max)) candidates.push_back(a);
    }
    return candidates;
}

std::unique_ptr<VoronoiDiagram> create_voronoi_diagram(Structure& structure, bool has_models) {
    SiteMap sites = structure.dict_central;
    for (const SiteEntry& entry : structure.dict_ligand) sites.set(entry);
    const Supercell supercell = create_supercell(
        structure, sites, get_supercell_buffer(structure, VORONOI_CANDIDATE_DISTANCE));
    std::vector<AtomPtr> central_atoms;
    for (const AtomPtr& a : supercell.representatives)
        if (structure.dict_central.find(a->name)) central_atoms.push_back(a);
    std::vector<AtomPtr> none;
    if (central_atoms.empty()) return std::make_unique<VoronoiDiagram>(none);
    if (!has_models) {
        std::vector<AtomPtr> cell_atoms = get_atoms_in_buffered_cell(structure, supercell.atoms);
        return std::make_unique<VoronoiDiagram>(cell_atoms);
    }
    std::vector<AtomPtr> candidates = get_voronoi_candidates(central_atoms, supercell.atoms);
    auto diagram = std::make_unique<VoronoiDiagram>(candidates);

    const Value& dict_input = *structure.dict_input;
    const bool fit_voronoi = get_flag(dict_input, "fit_voronoi");
    const double omega_min =
        get_number(dict_input, "min_solid_angle_voronoi") * DEGREES_TO_STERADIANS;
    std::vector<ArrangementData> made;
    for (const AtomPtr& central : central_atoms) {
        auto polyhedron =
            std::make_shared<VoronoiPolyhedron>(get_voronoi_polyhedron(*diagram, central));
        ArrangementData data;
        data.atoms.push_back(central);
        for (const AtomPtr& ligand :
             get_valid_ligands(*polyhedron, structure.dict_ligand, omega_min))
            data.atoms.push_back(ligand);
        data.voronoi_polyhedron = std::move(polyhedron);
        data.n_central_atoms = 1;
        data.type = fit_voronoi ? "voronoi" : "coordination";
        made.push_back(std::move(data));
    }
    structure.data_for_arrangements.insert(structure.data_for_arrangements.end(),
                                           std::make_move_iterator(made.begin()),
                                           std::make_move_iterator(made.end()));
    return diagram;
}

void create_voronoi_environments(Structure& structure, bool has_models, Value& warnings) {
    try {
        create_voronoi_diagram(structure, has_models);
    } catch (const ConstructionFailure&) {
        add_warning(warnings, "voronoi", {{"file_name", structure.file_name}});
    }
}

std::vector<Vec> get_fitted_voronoi_vertices(const ArrangementData& data) {
    if (data.type != "voronoi" || !data.voronoi_polyhedron) return {};
    return get_voronoi_vertices_around_central_atom(*data.voronoi_polyhedron);
}

}  // namespace kv
