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

// Scale applied to the solid angle setting: 720 becomes 4 pi, a full sphere, and 9 becomes about
// 0.157.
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
    // A reach of 7 over a width of 3 gives ceil(2.33) = 3 translations to either side; a width of
    // 10 gives 1.
    return std::clamp(static_cast<int>(std::ceil(reach / narrowest)), 1, MAX_TRANSLATION_REACH);
}

// One copy of a site in the supercell: position, equivalent position and translation.
struct SiteCopy {
    Vec cart;
    Vec fract;
    int k;
    TranslationVec t;
};

// The copies of one site exactly as the supercell makes them: equivalent positions in order, the
// translations -buffer..buffer (first axis slowest), a copy within SAME_ATOM_DISTANCE of an
// earlier copy of the site left out (for_each_site_copy).
void generate_site_copies(const Structure& structure, const SiteEntry& site, int buffer,
                          std::vector<SiteCopy>& copies, CopyRegistry& registry) {
    copies.clear();
    registry.clear();
    if (site.element == dummy_element(DummyKind::molecule)) {
        copies.push_back({coordinate_transformation(site.vec_fract, structure.matrix_to_cart),
                          site.vec_fract,
                          0,
                          {0, 0, 0}});
        return;
    }
    for_each_site_copy(structure, site, buffer, registry, 0,
                       [&](const Vec& cart, const Vec& fract, int k, const TranslationVec& t) {
                           copies.push_back({cart, fract, k, t});
                       });
}

AtomPtr make_copy_atom(long index, const SiteEntry& site, const SiteCopy& c) {
    return std::make_shared<Atom>(
        Atom{index, site.name, site.element, c.cart, c.fract, site.radius, c.k, c.t});
}

// The supercell's representatives of the central sites and the copies closer to some of them
// than their radius, with the numbering of the full supercell, made without making the other
// copies: a large cell's supercell holds 27 times its atoms. With no radii yet, the
// representatives alone.
struct CandidateCopies {
    std::vector<AtomPtr> central_atoms;
    std::vector<AtomPtr> candidates;
};

CandidateCopies make_candidate_copies(const Structure& structure, const SiteMap& sites, int buffer,
                                      const std::vector<double>& radii) {
    const size_t side = static_cast<size_t>(1 + 2 * buffer);
    const size_t back = (side * side * side + 1) / 2;
    CandidateCopies result;
    std::vector<SiteCopy> copies;
    CopyRegistry registry;
    long count = 0;
    // Where each central representative stands in the numbering of all copies.
    std::vector<long> central_index;
    for (const SiteEntry& site : sites) {
        generate_site_copies(structure, site, buffer, copies, registry);
        count += static_cast<long>(copies.size());
        if (!structure.dict_central.find(site.name) || copies.empty()) continue;
        const long index = site.element == "Mol"
                               ? count - 1
                               : (static_cast<size_t>(count) >= back ? count - long(back) : 0);
        const long first = count - static_cast<long>(copies.size());
        // The representative stands among this site's copies unless copies were dropped.
        const SiteCopy& c = copies[static_cast<size_t>(std::max(index, first) - first)];
        result.central_atoms.push_back(make_copy_atom(std::max(index, first), site, c));
        central_index.push_back(std::max(index, first));
    }
    if (radii.empty()) return result;

    const std::vector<AtomPtr>& grid_atoms = result.central_atoms;
    const double widest = *std::max_element(radii.begin(), radii.end());
    Vec low = grid_atoms[0]->vec_cart, high = low;
    for (const AtomPtr& a : grid_atoms)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], a->vec_cart[k] - widest);
            high[k] = std::max(high[k], a->vec_cart[k] + widest);
        }
    const CentralGrid grid(grid_atoms, radii);
    count = 0;
    size_t next_central = 0;
    for (const SiteEntry& site : sites) {
        generate_site_copies(structure, site, buffer, copies, registry);
        for (const SiteCopy& c : copies) {
            const long index = count++;
            if (next_central < central_index.size() && central_index[next_central] == index) {
                result.candidates.push_back(result.central_atoms[next_central++]);
                continue;
            }
            bool in_box = true;
            for (int k = 0; k < 3; ++k)
                in_box = in_box && c.cart[k] >= low[k] && c.cart[k] <= high[k];
            if (in_box && grid.any_within_radius(c.cart))
                result.candidates.push_back(make_copy_atom(index, site, c));
        }
    }
    return result;
}

}  // namespace

std::vector<AtomPtr> get_voronoi_candidates(const std::vector<AtomPtr>& central_atoms,
                                            const std::vector<AtomPtr>& all_atoms, double d_max) {
    return get_candidates_within(central_atoms, std::vector<double>(central_atoms.size(), d_max),
                                 all_atoms);
}

namespace {

// The diagram and, when the run has models, the cells of the central atoms (in their order).
struct VoronoiCells {
    std::unique_ptr<VoronoiDiagram> diagram;
    std::vector<AtomPtr> central_atoms;
    std::vector<VoronoiPolyhedron> polyhedra;
};

VoronoiCells build_voronoi_cells(Structure& structure, bool has_models,
                                 const std::atomic<int>* stop) {
    VoronoiCells cells;
    std::unique_ptr<VoronoiDiagram>& diagram = cells.diagram;
    std::vector<AtomPtr>& central_atoms = cells.central_atoms;
    std::vector<VoronoiPolyhedron>& polyhedra = cells.polyhedra;
    SiteMap sites = structure.dict_central;
    for (const SiteEntry& entry : structure.dict_ligand) sites.set(entry);
    int buffer = get_supercell_buffer(structure, VORONOI_CANDIDATE_DISTANCE);
    std::vector<AtomPtr> none;
    if (!has_models) {
        const Supercell supercell = create_supercell(structure, sites, buffer);
        bool any_central = false;
        for (const AtomPtr& a : supercell.representatives)
            any_central = any_central || structure.dict_central.find(a->name);
        if (!any_central) {
            diagram = std::make_unique<VoronoiDiagram>(none);
            return cells;
        }
        std::vector<AtomPtr> cell_atoms = get_atoms_in_buffered_cell(structure, supercell.atoms);
        diagram = std::make_unique<VoronoiDiagram>(cell_atoms, stop);
        return cells;
    }
    central_atoms = make_candidate_copies(structure, sites, buffer, {}).central_atoms;
    if (central_atoms.empty()) {
        diagram = std::make_unique<VoronoiDiagram>(none);
        return cells;
    }
    // A cell is complete when every copy that could cut it was a candidate: all copies within
    // twice the distance of its farthest vertex. Cells that reach beyond half the candidate
    // distance (pore walls) get their candidates widened, and the diagram is built again.
    std::vector<double> radii(central_atoms.size(), VORONOI_CANDIDATE_DISTANCE);
    const bool periodic_within_reach =
        get_narrowest_cell_width(structure) <= MAX_VORONOI_CANDIDATE_DISTANCE;
    for (int round = 0;; ++round) {
        CandidateCopies copies = make_candidate_copies(structure, sites, buffer, radii);
        central_atoms = std::move(copies.central_atoms);
        diagram.reset();
        diagram = std::make_unique<VoronoiDiagram>(copies.candidates, stop);
        polyhedra.clear();
        polyhedra.reserve(central_atoms.size());
        for (const AtomPtr& central : central_atoms) {
            if (stop && stop->load() != 0) throw ConstructionStopped{};
            polyhedra.push_back(get_voronoi_polyhedron(*diagram, central));
        }
        bool complete = true;
        for (size_t i = 0; i < polyhedra.size(); ++i) {
            // A cell open towards the enclosing tetrahedron lacks copies the lattice has
            // within reach; a molecule's box is wider than any reach.
            if (!polyhedra[i].is_closed && !periodic_within_reach) continue;
            // An open cell tries twice its reach; a closed one what its farthest vertex needs.
            double needed = 2.0 * radii[i];
            if (polyhedra[i].is_closed) {
                double farthest = 0.0;
                for (const Vec& v : polyhedra[i].voronoi_vertices)
                    farthest = std::max(farthest, get_length(v));
                needed = 2.0 * farthest + COMPLETE_CELL_MARGIN;
            }
            needed = std::min(needed, MAX_VORONOI_CANDIDATE_DISTANCE);
            if (needed > radii[i]) {
                radii[i] = needed;
                complete = false;
            }
        }
        if (complete || round + 1 >= MAX_CANDIDATE_ROUNDS) break;
        buffer = std::max(
            buffer, get_supercell_buffer(structure, *std::max_element(radii.begin(), radii.end())));
    }

    return cells;
}

// Appends one arrangement per cell to the structure's data.
void append_voronoi_arrangements(Structure& structure, VoronoiCells& cells,
                                 const std::atomic<int>* stop) {
    const std::vector<AtomPtr>& central_atoms = cells.central_atoms;
    std::vector<VoronoiPolyhedron>& polyhedra = cells.polyhedra;
    const Value& dict_input = *structure.dict_input;
    const bool fit_voronoi = get_flag(dict_input, "fit_voronoi");
    const double omega_min =
        get_number(dict_input, "min_solid_angle_voronoi") * DEGREES_TO_STERADIANS;
    std::vector<ArrangementData> made;
    for (size_t i = 0; i < central_atoms.size(); ++i) {
        if (stop && stop->load() != 0) throw ConstructionStopped{};
        auto polyhedron = std::make_shared<VoronoiPolyhedron>(std::move(polyhedra[i]));
        const std::vector<AtomPtr> ligands =
            get_valid_ligands(*polyhedron, structure.dict_ligand, omega_min);
        ArrangementData data;
        data.atoms.reserve(1 + ligands.size());
        data.atoms.push_back(central_atoms[i]);
        data.atoms.insert(data.atoms.end(), ligands.begin(), ligands.end());
        data.voronoi_polyhedron = std::move(polyhedron);
        data.n_central_atoms = 1;
        data.type = fit_voronoi ? ArrangementType::Voronoi : ArrangementType::Coordination;
        made.push_back(std::move(data));
    }
    structure.data_for_arrangements.insert(structure.data_for_arrangements.end(),
                                           std::make_move_iterator(made.begin()),
                                           std::make_move_iterator(made.end()));
}

}  // namespace

std::unique_ptr<VoronoiDiagram> create_voronoi_diagram(Structure& structure, bool has_models,
                                                       const std::atomic<int>* stop) {
    VoronoiCells cells = build_voronoi_cells(structure, has_models, stop);
    append_voronoi_arrangements(structure, cells, stop);
    return std::move(cells.diagram);
}

void create_voronoi_environments(Structure& structure, bool has_models, Value& warnings,
                                 const std::atomic<int>* stop) {
    try {
        VoronoiCells cells = build_voronoi_cells(structure, has_models, stop);
        // The cells no longer need the diagram, the largest object of a large structure's
        // Voronoi step.
        cells.diagram.reset();
        append_voronoi_arrangements(structure, cells, stop);
    } catch (const ConstructionFailure&) {
        add_warning(warnings, "voronoi", {{"file_name", structure.file_name}});
    } catch (const ConstructionStopped&) {
        // Nothing was appended; the caller sees the raised flag and ends the run.
    }
}

std::vector<Vec> get_fitted_voronoi_vertices(const ArrangementData& data) {
    if (data.type != ArrangementType::Voronoi || !data.voronoi_polyhedron) return {};
    return get_voronoi_vertices_around_central_atom(*data.voronoi_polyhedron);
}

}  // namespace kv
