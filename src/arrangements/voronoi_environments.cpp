#include "arrangements/voronoi_environments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "arrangements/coordination.h"
#include "hull_voronoi/voronoi_polyhedron.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {

namespace {

constexpr double DEGREES_TO_STERADIANS = PI / 180.0;

// Central atoms binned in cubes of edge at least their largest radius, so a distance test looks
// at 27 bins: whether a position lies closer than its radius to some central atom.
class CentralGrid {
  public:
    CentralGrid(const std::vector<AtomPtr>& centrals, const std::vector<double>& radii) {
        for (double r : radii) edge_ = std::max(edge_, r);
        for (size_t i = 0; i < centrals.size(); ++i)
            bins_[key(cell_of(centrals[i]->vec_cart))].push_back(
                {centrals[i]->vec_cart, radii[i] * radii[i]});
    }
    bool any_within_radius(const Vec& x) const {
        const std::array<long, 3> c = cell_of(x);
        for (long i = -1; i <= 1; ++i)
            for (long j = -1; j <= 1; ++j)
                for (long k = -1; k <= 1; ++k) {
                    const auto it = bins_.find(key({c[0] + i, c[1] + j, c[2] + k}));
                    if (it == bins_.end()) continue;
                    for (const Central& p : it->second)
                        if (get_squared_distance(p.position, x) < p.squared_radius) return true;
                }
        return false;
    }

  private:
    struct Central {
        Vec position;
        double squared_radius;
    };
    std::array<long, 3> cell_of(const Vec& x) const {
        return {static_cast<long>(std::floor(x[0] / edge_)),
                static_cast<long>(std::floor(x[1] / edge_)),
                static_cast<long>(std::floor(x[2] / edge_))};
    }
    static std::int64_t key(const std::array<long, 3>& c) {
        constexpr std::int64_t span = 1 << 20;
        return ((c[0] + span / 2) * span + (c[1] + span / 2)) * span + (c[2] + span / 2);
    }
    double edge_ = 0.0;
    std::unordered_map<std::int64_t, std::vector<Central>> bins_;
};

// The copies (in their order) closer to some central atom than that atom's radius, after a
// test against the central atoms' bounding box widened by the largest radius.
std::vector<AtomPtr> get_candidates_within(const std::vector<AtomPtr>& central_atoms,
                                           const std::vector<double>& radii,
                                           const std::vector<AtomPtr>& all_atoms) {
    if (central_atoms.empty()) return {};
    const double widest = *std::max_element(radii.begin(), radii.end());
    Vec low = central_atoms[0]->vec_cart, high = low;
    for (const AtomPtr& a : central_atoms)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], a->vec_cart[k]);
            high[k] = std::max(high[k], a->vec_cart[k]);
        }
    for (int k = 0; k < 3; ++k) {
        low[k] -= widest;
        high[k] += widest;
    }
    const CentralGrid grid(central_atoms, radii);
    std::vector<AtomPtr> candidates;
    for (const AtomPtr& a : all_atoms) {
        const Vec& x = a->vec_cart;
        bool in_box = true;
        for (int k = 0; k < 3; ++k) in_box = in_box && x[k] >= low[k] && x[k] <= high[k];
        if (in_box && grid.any_within_radius(x)) candidates.push_back(a);
    }
    return candidates;
}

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
    return get_candidates_within(central_atoms, std::vector<double>(central_atoms.size(), d_max),
                                 all_atoms);
}

std::unique_ptr<VoronoiDiagram> create_voronoi_diagram(Structure& structure, bool has_models) {
    SiteMap sites = structure.dict_central;
    for (const SiteEntry& entry : structure.dict_ligand) sites.set(entry);
    int buffer = get_supercell_buffer(structure, VORONOI_CANDIDATE_DISTANCE);
    Supercell supercell = create_supercell(structure, sites, buffer);
    const auto central_atoms_of = [&](const Supercell& cell) {
        std::vector<AtomPtr> centrals;
        for (const AtomPtr& a : cell.representatives)
            if (structure.dict_central.find(a->name)) centrals.push_back(a);
        return centrals;
    };
    std::vector<AtomPtr> central_atoms = central_atoms_of(supercell);
    std::vector<AtomPtr> none;
    if (central_atoms.empty()) return std::make_unique<VoronoiDiagram>(none);
    if (!has_models) {
        std::vector<AtomPtr> cell_atoms = get_atoms_in_buffered_cell(structure, supercell.atoms);
        return std::make_unique<VoronoiDiagram>(cell_atoms);
    }
    // A cell is complete when every copy that could cut it was a candidate: all copies within
    // twice the distance of its farthest vertex. Cells that reach beyond half the candidate
    // distance (pore walls) get their candidates widened, and the diagram is built again.
    std::vector<double> radii(central_atoms.size(), VORONOI_CANDIDATE_DISTANCE);
    std::unique_ptr<VoronoiDiagram> diagram;
    std::vector<VoronoiPolyhedron> polyhedra;
    for (int round = 0;; ++round) {
        std::vector<AtomPtr> candidates =
            get_candidates_within(central_atoms, radii, supercell.atoms);
        diagram = std::make_unique<VoronoiDiagram>(candidates);
        polyhedra.clear();
        for (const AtomPtr& central : central_atoms)
            polyhedra.push_back(get_voronoi_polyhedron(*diagram, central));
        bool complete = true;
        for (size_t i = 0; i < polyhedra.size(); ++i) {
            if (!polyhedra[i].is_closed) continue;
            double farthest = 0.0;
            for (const Vec& v : polyhedra[i].voronoi_vertices)
                farthest = std::max(farthest, get_length(v));
            const double needed =
                std::min(2.0 * farthest + COMPLETE_CELL_MARGIN, MAX_VORONOI_CANDIDATE_DISTANCE);
            if (needed > radii[i]) {
                radii[i] = needed;
                complete = false;
            }
        }
        if (complete || round + 1 >= MAX_CANDIDATE_ROUNDS) break;
        const double widest = *std::max_element(radii.begin(), radii.end());
        const int wider = get_supercell_buffer(structure, widest);
        if (wider > buffer) {
            buffer = wider;
            supercell = create_supercell(structure, sites, buffer);
            central_atoms = central_atoms_of(supercell);
        }
    }

    const Value& dict_input = *structure.dict_input;
    const bool fit_voronoi = get_flag(dict_input, "fit_voronoi");
    const double omega_min =
        get_number(dict_input, "min_solid_angle_voronoi") * DEGREES_TO_STERADIANS;
    std::vector<ArrangementData> made;
    for (size_t i = 0; i < central_atoms.size(); ++i) {
        auto polyhedron = std::make_shared<VoronoiPolyhedron>(std::move(polyhedra[i]));
        ArrangementData data;
        data.atoms.push_back(central_atoms[i]);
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

void create_voronoi_environments(Structure& structure, bool has_models) {
    try {
        create_voronoi_diagram(structure, has_models);
    } catch (const ConstructionFailure&) {
        if (structure.dict_warnings)
            add_warning(*structure.dict_warnings, "voronoi", {{"file_name", structure.file_name}});
    }
}

std::vector<Vec> get_fitted_voronoi_vertices(const ArrangementData& data) {
    if (data.type != "voronoi" || !data.voronoi_polyhedron) return {};
    return get_voronoi_vertices_around_central_atom(*data.voronoi_polyhedron);
}

}  // namespace kv
