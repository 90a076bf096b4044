/*
 * Finds the ligands around each central site among the periodic copies of the ligand sites and
 * stores them as arrangements. create_coordination_environments reads the settings, passes Voronoi
 * runs on, and otherwise adds the dummy sites before it builds one LigandSearch, whose binned
 * copies serve all central atoms. Each search returns ligands sorted by distance, which are cut
 * into spheres at the gaps or shortened to cn_max. These results live in the search object until
 * its next call, so atoms are made from them first. coordinate_multiple_atoms does the
 * corresponding work for a whole molecule, over a supercell.
 */
#include "arrangements/coordination.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "arrangements/voronoi_environments.h"
#include "crystal/cell_subdivision.h"
#include "crystal/supercell.h"
#include "hull_voronoi/convex_hull.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {

namespace {

// Replaces d_min in the gap method; it keeps out the copy of a ligand site that coincides with the
// central atom, at distance 0.
constexpr double GAP_METHOD_D_LO = 0.01;
// Sub-cells of the ligand search grid across the search radius, and at most per cell edge.
constexpr double SUBCELLS_ACROSS_REACH = 3.0;
constexpr int MAX_SEARCH_SUBCELLS = 256;
// The grid has at most this many sub-cells per ligand copy, and never needs to be held below
// MIN_SUBCELL_BUDGET: empty sub-cells cost a word each, and a sparse grid of a few copies is
// still cheap to walk.
constexpr long long SUBCELLS_PER_COPY = 8;
constexpr long long MIN_SUBCELL_BUDGET = 4096;

Vec to_cart(const Structure& structure, const Vec& vec_fract) {
    return coordinate_transformation(vec_fract, structure.matrix_to_cart);
}

Vec as_vec(const TranslationVec& t) {
    return {double(t[0]), double(t[1]), double(t[2])};
}

// True below 5e-7 in magnitude, which absorbs the rounding noise that the cosine of a right angle
// leaves in the matrix. NaN gives false.
bool rounds_to_zero(double x) {
    return std::round(x * 1e6) == 0.0;
}

// Rounds towards minus infinity for n > 0, where plain division rounds towards zero: with n = 5,
// -1 gives -1 and -6 gives -2. Sub-cells left of the cell thus get the translation they belong to.
long long floor_div(long long a, long long n) {
    return a >= 0 ? a / n : -((-a + n - 1) / n);
}

// Which cell angles are right decides how translated copies are pruned.
enum class CellShape { orthogonal, alpha_beta_right, alpha_gamma_right, general };

// Looks at the three entries above the diagonal. The orthogonal test comes first because such a
// cell would pass the two later tests as well.
CellShape get_cell_shape(const Mat& m) {
    if (rounds_to_zero(m[0][1]) && rounds_to_zero(m[0][2]) && rounds_to_zero(m[1][2]))
        return CellShape::orthogonal;
    if (rounds_to_zero(m[0][2]) && rounds_to_zero(m[1][2])) return CellShape::alpha_beta_right;
    if (rounds_to_zero(m[0][1]) && rounds_to_zero(m[1][2])) return CellShape::alpha_gamma_right;
    return CellShape::general;
}

// The axis order in which translations are enumerated for each cell shape, slowest first.
std::array<int, 3> get_enumeration_axes(CellShape shape) {
    // An axis at right angles to both others comes first. generate_translated_atoms loops in this
    // order and LigandSearch sorts by it, so a change here alters the numbering of ligands and the
    // choice among coinciding copies.
    switch (shape) {
        case CellShape::alpha_beta_right:
            return {2, 0, 1};
        case CellShape::alpha_gamma_right:
            return {1, 0, 2};
        default:
            return {0, 1, 2};
    }
}

// The pruning test of the enumeration for one copy: right-angled axes compare the copy's
// coordinate along that axis alone (inclusive), the others the Cartesian components (strict).
bool may_lie_within(CellShape shape, const Mat& m, const Vec& central, const Vec& copy_fract,
                    const Vec& copy_cart, double limit) {
    // One matrix element times one fraction is the Cartesian coordinate only where the axis is not
    // mixed with the others, hence the choice by shape below.
    const auto axis_far = [&](int c) {
        return std::abs(copy_fract[c] * m[c][c] - central[c]) > limit;
    };
    const auto cart_near = [&](int c) { return std::abs(copy_cart[c] - central[c]) < limit; };
    // The strictness shows at the edge: a copy exactly `limit` away along x stays in an orthogonal
    // cell and is dropped in a general one.
    switch (shape) {
        case CellShape::orthogonal:
            return !axis_far(0) && !axis_far(1) && !axis_far(2);
        case CellShape::alpha_beta_right:
            return !axis_far(2) && cart_near(0) && cart_near(1);
        case CellShape::alpha_gamma_right:
            return !axis_far(1) && cart_near(0) && cart_near(2);
        case CellShape::general:
            break;
    }
    return cart_near(0) && cart_near(1) && cart_near(2);
}

// NaN radii are passed over, and the result is NaN when no site has a radius.
// coordinate_multiple_atoms relies on that NaN spreading through its sum.
double largest_radius(const SiteMap& sites) {
    double r = NAN;
    for (const SiteEntry& s : sites)
        if (!std::isnan(s.radius) && (std::isnan(r) || s.radius > r)) r = s.radius;
    return r;
}

// Finds the ligands of one central atom among all copies of the ligand sites. The in-cell copies
// (equivalent positions) are binned once on a dense grid over the cell (cell-linked lists in
// compressed form); a search visits the sub-cells
// the sphere around the central atom reaches, each as the in-cell sub-cell and the translation
// that carries it there, and keeps only translations of the enumerated range. Candidates are
// then taken in the order of site, equivalent position and enumerated translation, so that the
// accepted ligands, their numbering and the choice among coinciding copies do not depend on the
// grid.
class LigandSearch {
  public:
    // Keeps references to the structure and the settings and pointers into dict_ligand, so these
    // must outlive the search and the ligand sites must stay put. Only the ends of `translations`
    // are kept: the list must be ascending and without holes. An empty one becomes the range 0 to
    // -1, which get_range refuses.
    LigandSearch(const Structure& structure, const CoordinationSettings& settings,
                 std::vector<int> translations)
        : structure_(structure),
          settings_(settings),
          shape_(get_cell_shape(structure.matrix_to_cart)),
          enumeration_axes_(get_enumeration_axes(shape_)),
          t_min_(translations.empty() ? 0 : translations.front()),
          t_max_(translations.empty() ? -1 : translations.back()),
          search_radius_(settings.use_gap_method ? GAP_METHOD_D_HI : settings.d_max) {
        int site_index = 0;
        for (const SiteEntry& site : structure.dict_ligand) {
            sites_.push_back(&site);
            // Dummy sites are taken at their given position alone, without symmetry or
            // translation, so they stay out of the grid.
            if (site.element == dummy_element(DummyKind::ligand)) {
                dummies_.push_back(site_index++);
                continue;
            }
            const std::vector<Vec> positions =
                structure.generate_equivalent_coordinates_in_cell(site.vec_fract);
            // A position that is not finite has no sub-cell and is dropped. k still counts it, so
            // the others keep the index of their symmetry position.
            for (int k = 0; k < static_cast<int>(positions.size()); ++k)
                if (std::isfinite(positions[k][0]) && std::isfinite(positions[k][1]) &&
                    std::isfinite(positions[k][2]))
                    copies_.push_back({site_index, k, site.radius, positions[k]});
            ++site_index;
        }
        // A row of matrix_to_fract is as long as the inverse spacing of the lattice planes across
        // that axis, so the product is the largest fractional step inside the sphere. For a
        // right-angled edge of 5 and a radius of 3 it is 0.6.
        for (int c = 0; c < 3; ++c)
            reach_[c] = search_radius_ * get_length(structure.matrix_to_fract[c]);
        // Comes last because it needs the complete copies_ and reach_.
        bin_copies();
    }

    // One accepted ligand: its distance, its number in order of acceptance, its candidate.
    struct AcceptedLigand {
        double distance;
        long number;
        // Index into candidates_, which the next search overwrites.
        size_t candidate;
    };

    // The accepted ligands of `central`, sorted by distance (ties in order of acceptance). Atoms
    // are made only for the ligands an environment keeps (make_ligand), until the next search.
    const std::vector<AcceptedLigand>& find_ligands(const Atom& central) {
        // Returns a reference to accepted_, which the next call clears and refills.
        candidates_.clear();
        collect_translated_copies(central);
        collect_dummies(central);
        // No two candidates agree in all three keys, so the order is fully determined although
        // std::sort is not stable, and the sequence of grid visits leaves no trace.
        std::sort(candidates_.begin(), candidates_.end(),
                  [](const Candidate& a, const Candidate& b) {
                      return std::tie(a.site, a.k, a.order) < std::tie(b.site, b.k, b.order);
                  });
        registry_.clear();
        accepted_.clear();
        // Ligands count from 1; the central atom is made with number 0.
        long number = 1;
        for (size_t i = 0; i < candidates_.size(); ++i) {
            const Candidate& c = candidates_[i];
            // A site met once cannot repeat an atom; most sites of a large cell are.
            const bool alone = (i == 0 || candidates_[i - 1].site != c.site) &&
                               (i + 1 == candidates_.size() || candidates_[i + 1].site != c.site);
            // Of copies the registry takes for the same atom, the first in sorted order stays: the
            // lowest k, then the earliest translation. A refused copy uses up no number. Dummies
            // skip the registry.
            if (!c.dummy && !alone && !registry_.insert(c.site, c.vec_cart)) continue;
            accepted_.push_back({c.distance, number++, i});
        }
        // Stability keeps equal distances in order of acceptance: distances 2.1, 1.9, 2.1 with
        // numbers 1, 2, 3 come out as 2, 1, 3. With cn_max = 2 the ligands kept are then 2 and 1.
        std::stable_sort(accepted_.begin(), accepted_.end(),
                         [](const AcceptedLigand& a, const AcceptedLigand& b) {
                             return a.distance < b.distance;
                         });
        return accepted_;
    }

    // Valid for results of the latest find_ligands call, since it looks the candidate up by index.
    AtomPtr make_ligand(const AcceptedLigand& ligand) const {
        const Candidate& c = candidates_[ligand.candidate];
        return make_site_atom(ligand.number, *sites_[c.site], c.vec_cart, c.vec_fract, c.k,
                              c.translation);
    }

  private:
    struct InCellCopy {
        int site;
        int k;
        double radius;
        Vec vec_fract;
    };
    struct Candidate {
        int site;
        int k;
        std::array<int, 3> order;  // the translation in enumeration order
        bool dummy;
        TranslationVec translation;
        Vec vec_fract;
        Vec vec_cart;
        double distance;
    };

    // The sum of the radii, capped by d_max: 1.2 + 1.4 gives 2.6 under a d_max of 3, and d_max
    // stands in when a radius is NaN. The result does not exceed search_radius_, so the box
    // searched is large enough for each copy.
    double upper_limit(double central_radius, double ligand_radius) const {
        if (settings_.use_gap_method) return GAP_METHOD_D_HI;
        if (std::isnan(central_radius) || std::isnan(ligand_radius)) return settings_.d_max;
        return std::min(settings_.d_max, central_radius + ligand_radius);
    }
    double lower_limit() const {
        return settings_.use_gap_method ? GAP_METHOD_D_LO : settings_.d_min;
    }

    // Sub-cells per axis: a few across the search sphere, so that a search looks at a box not
    // much larger than the sphere; the whole grid stays within a small multiple of the copies.
    void bin_copies() {
        for (int c = 0; c < 3; ++c) {
            const double n = std::floor(SUBCELLS_ACROSS_REACH / reach_[c]);
            // A reach of 0.6 gives floor(3 / 0.6) = 5 sub-cells and a reach of 2 gives one. A
            // reach of zero makes n infinite, which the cap holds at 256 before the conversion to
            // int; NaN fails the test and gives one.
            n_[c] = n >= 1.0 ? static_cast<int>(std::min(n, double(MAX_SEARCH_SUBCELLS))) : 1;
        }
        const long long budget = std::max(
            MIN_SUBCELL_BUDGET, SUBCELLS_PER_COPY * static_cast<long long>(copies_.size()));
        // Halving the widest axis keeps the sub-cells balanced: 256 per axis against a budget of
        // 4,096 ends at 16 x 16 x 16. The budget is at least 4,096, so the loop ends.
        while (static_cast<long long>(n_[0]) * n_[1] * n_[2] > budget) {
            int& widest = *std::max_element(n_.begin(), n_.end());
            widest = std::max(1, widest / 2);
        }
        // One entry more than there are sub-cells. Counts are first gathered one place to the
        // right; their running sum then gives the starts, so counts 2, 0, 3 become 0, 2, 2, 5.
        bin_start_.assign(static_cast<size_t>(n_[0]) * n_[1] * n_[2] + 1, 0);
        std::vector<int> bins(copies_.size());
        for (size_t i = 0; i < copies_.size(); ++i) {
            std::array<int, 3> j;
            for (int c = 0; c < 3; ++c) {
                // Coordinates a rounding error outside the cell are pulled onto its face, and 1.0
                // goes into the last sub-cell: with n = 5 it would otherwise index 5.
                const double f = std::clamp(copies_[i].vec_fract[c], 0.0, 1.0);
                j[c] = std::min(static_cast<int>(f * n_[c]), n_[c] - 1);
            }
            bins[i] = bin_index(j);
            ++bin_start_[bins[i] + 1];
        }
        for (size_t b = 1; b < bin_start_.size(); ++b) bin_start_[b] += bin_start_[b - 1];
        // Copies stored sub-cell by sub-cell, so that a search reads them in sequence.
        std::vector<InCellCopy> binned(copies_.size());
        // The next free place of each sub-cell. It advances as copies are placed, while bin_start_
        // itself must stay unchanged for the searches.
        std::vector<int> fill(bin_start_.begin(), bin_start_.end() - 1);
        for (size_t i = 0; i < copies_.size(); ++i) binned[fill[bins[i]]++] = copies_[i];
        copies_ = std::move(binned);
    }

    // The last axis runs fastest, so the innermost loop of a search walks through neighbouring
    // entries of bin_start_.
    int bin_index(const std::array<int, 3>& j) const {
        return (j[0] * n_[1] + j[1]) * n_[2] + j[2];
    }

    // Range of global sub-cells (in-cell sub-cell plus n times the translation) along axis c
    // that the search sphere reaches, within the enumerated translations. Two sub-cells of slack
    // cover copies binned at the cell faces and rounding at the sphere's edge.
    bool get_range(const Atom& central, int c, long long& lo, long long& hi) const {
        const long long n = n_[c];
        const double f = central.vec_fract[c];
        if (!std::isfinite(f) || t_min_ > t_max_) return false;
        // Limits the sub-cell numbers so that a huge reach can still be converted to long long.
        const double bound = 1e12;
        // With f = 0.1, reach 0.6 and n = 5 the sphere spans floor(-2.5) = -3 to floor(3.5) = 3,
        // with slack -5 to 5. Translations -1 to 1 allow -5 to 9, so -5 to 5 remains.
        const double from = std::floor(std::clamp((f - reach_[c]) * n, -bound, bound)) - 2;
        const double to = std::floor(std::clamp((f + reach_[c]) * n, -bound, bound)) + 2;
        lo = std::max(static_cast<long long>(from), n * t_min_);
        hi = std::min(static_cast<long long>(to), n * t_max_ + n - 1);
        return lo <= hi;
    }

    void collect_translated_copies(const Atom& central) {
        // Written as a negation so that a NaN radius is turned away together with a negative one.
        if (!(search_radius_ >= 0.0)) return;
        std::array<long long, 3> lo{}, hi{};
        for (int c = 0; c < 3; ++c)
            if (!get_range(central, c, lo[c], hi[c])) return;
        const Mat& m = structure_.matrix_to_cart;
        const double d_lo = lower_limit();
        std::array<int, 3> j;
        TranslationVec t;
        for (long long g0 = lo[0]; g0 <= hi[0]; ++g0) {
            // Splits the global number into translation and in-cell sub-cell: with n = 5, -1 is
            // sub-cell 4 of translation -1. The floor division keeps j within 0 to n - 1, as
            // bin_index requires.
            t[0] = static_cast<int>(floor_div(g0, n_[0]));
            j[0] = static_cast<int>(g0 - static_cast<long long>(n_[0]) * t[0]);
            for (long long g1 = lo[1]; g1 <= hi[1]; ++g1) {
                t[1] = static_cast<int>(floor_div(g1, n_[1]));
                j[1] = static_cast<int>(g1 - static_cast<long long>(n_[1]) * t[1]);
                for (long long g2 = lo[2]; g2 <= hi[2]; ++g2) {
                    t[2] = static_cast<int>(floor_div(g2, n_[2]));
                    j[2] = static_cast<int>(g2 - static_cast<long long>(n_[2]) * t[2]);
                    const int b = bin_index(j);
                    if (bin_start_[b] == bin_start_[b + 1]) continue;
                    const Vec shift = as_vec(t);
                    for (int i = bin_start_[b]; i < bin_start_[b + 1]; ++i) {
                        const InCellCopy& copy = copies_[i];
                        const double d_hi = upper_limit(central.radius, copy.radius);
                        const Vec fract = add_vec(copy.vec_fract, shift);
                        const Vec cart = to_cart(structure_, fract);
                        // The same pruning as in generate_translated_atoms, so both treat copies
                        // at the very limit alike. It also spares the distance of copies outside
                        // the box.
                        if (!may_lie_within(shape_, m, central.vec_cart, fract, cart, d_hi))
                            continue;
                        const double d = get_distance(cart, central.vec_cart);
                        // Both ends are inclusive here, unlike for dummies. The negated form also
                        // drops a NaN distance.
                        if (!(d_lo <= d && d <= d_hi)) continue;
                        candidates_.push_back({copy.site,
                                               copy.k,
                                               {t[enumeration_axes_[0]], t[enumeration_axes_[1]],
                                                t[enumeration_axes_[2]]},
                                               false,
                                               t,
                                               fract,
                                               cart,
                                               d});
                    }
                }
            }
        }
    }

    // Both limits are strict here. A dummy has no symmetry position or translation, so those
    // fields are zero and its site index alone fixes its place in the sorting.
    void collect_dummies(const Atom& central) {
        const double d_lo = lower_limit();
        for (int site_index : dummies_) {
            const SiteEntry& site = *sites_[site_index];
            const Vec cart = to_cart(structure_, site.vec_fract);
            const double d = get_distance(cart, central.vec_cart);
            if (d_lo < d && d < upper_limit(central.radius, site.radius))
                candidates_.push_back(
                    {site_index, 0, {0, 0, 0}, true, {0, 0, 0}, site.vec_fract, cart, d});
        }
    }

    const Structure& structure_;
    const CoordinationSettings& settings_;
    // Must stay declared before enumeration_axes_, whose initialiser reads it.
    CellShape shape_;
    std::array<int, 3> enumeration_axes_;
    // First and last enumerated translation, both included.
    int t_min_;
    int t_max_;
    double search_radius_;
    Vec reach_{};  // fractional half-widths of the search sphere along each axis
    std::array<int, 3> n_{1, 1, 1};
    std::vector<int> bin_start_;  // copies of sub-cell b: copies_[bin_start_[b] .. bin_start_[b+1])
    std::vector<const SiteEntry*> sites_;
    std::vector<int> dummies_;
    // In site order while the constructor fills it, sub-cell by sub-cell after bin_copies.
    std::vector<InCellCopy> copies_;
    std::vector<Candidate> candidates_;
    std::vector<AcceptedLigand> accepted_;
    CopyRegistry registry_;
};

// The central atom is placed at index 0 and the ligands follow in the order given. An environment
// is stored even when there are no ligands.
void append_environment(Structure& structure, const AtomPtr& central, std::vector<AtomPtr> ligands,
                        bool exclude_embedded, Value& warnings) {
    if (exclude_embedded) ligands = remove_embedded_ligands(structure, ligands, warnings);
    ArrangementData data;
    data.atoms.reserve(ligands.size() + 1);
    data.atoms.push_back(central);
    data.atoms.insert(data.atoms.end(), ligands.begin(), ligands.end());
    data.n_central_atoms = 1;
    data.type = ArrangementType::Coordination;
    structure.data_for_arrangements.push_back(std::move(data));
}

}  // namespace

CoordinationSettings read_coordination_settings(const Value& dict_input) {
    CoordinationSettings s;
    s.d_min = get_number(dict_input, "d_min");
    s.d_max = get_number(dict_input, "d_max");
    s.cn_max = get_integer(dict_input, "cn_max");
    s.coordination_spheres.clear();
    const Value& spheres = get_value(dict_input, "coordination_spheres");
    if (spheres.is_collection()) {
        // Orders that are not integers are truncated, so 2.0 and 2.9 both mean sphere 2. Items
        // that are no finite number are passed over.
        for (const Value& order : spheres.items()) {
            if (order.is_int())
                s.coordination_spheres.push_back(order.as_int());
            else if (order.is_number() && std::isfinite(order.as_number()))
                s.coordination_spheres.push_back(static_cast<long long>(order.as_number()));
        }
    }
    // Without listed orders the gap method returns the first sphere.
    if (s.coordination_spheres.empty()) s.coordination_spheres.push_back(1);
    s.coordination_spheres_step = get_number(dict_input, "coordination_spheres_step");
    s.use_gap_method = get_flag(dict_input, "use_gap_method");
    s.fit_excludes_embedded_ligands = get_flag(dict_input, "fit_excludes_embedded_ligands");
    // Either flag alone is enough to select the Voronoi method.
    s.uses_voronoi =
        get_flag(dict_input, "fit_voronoi") || get_flag(dict_input, "use_voronoi_method");
    return s;
}

// Returns -reach to reach without holes. The 1 is needed because the two atoms may lie at opposite
// ends of their cells: from 0.1 to a copy of 0.9 at translation -1 is just 0.2 of a cell. Radius
// 12 and cell size 5 give floor(2.4) + 1 = 3, hence -3 to 3.
std::vector<int> get_translation_range(double search_radius, double smallest_cell_size) {
    double q = std::floor(search_radius / smallest_cell_size);
    // Catches NaN and negative quotients. An infinite one, from a cell size of zero, is held by
    // the cap in the next statement, before the conversion to int.
    if (!(q >= 0.0)) q = 0.0;
    const int reach = 1 + static_cast<int>(std::min(q, double(MAX_TRANSLATION_REACH)));
    std::vector<int> range;
    for (int t = -reach; t <= reach; ++t) range.push_back(t);
    return range;
}

// The result comes in enumeration order, not by distance. The test is a box, not a sphere: for a
// limit of 3 a copy offset by 2.9 along each Cartesian axis stays although it is 5.02 away, so
// callers needing a sphere must check the distance.
std::vector<TranslatedCopy> generate_translated_atoms(const Structure& structure,
                                                      const Vec& central_cart,
                                                      const Vec& ligand_fract, double limit,
                                                      const std::vector<int>& translations) {
    const CellShape shape = get_cell_shape(structure.matrix_to_cart);
    const std::array<int, 3> axes = get_enumeration_axes(shape);
    std::vector<TranslatedCopy> copies;
    for (int a : translations)
        for (int b : translations)
            for (int c : translations) {
                TranslationVec t;
                t[axes[0]] = a;
                t[axes[1]] = b;
                t[axes[2]] = c;
                const Vec fract = add_vec(ligand_fract, as_vec(t));
                const Vec cart = to_cart(structure, fract);
                if (may_lie_within(shape, structure.matrix_to_cart, central_cart, fract, cart,
                                   limit))
                    copies.push_back({cart, fract, t});
            }
    return copies;
}

// Returns half-open index ranges, nearest sphere first whatever the sequence of `orders`.
// Distances 2.0, 2.1, 2.1, 3.5, 3.6 with a step of 0.2 allow gaps up to 0.4, so order 1 gives 0 to
// 3 and order 2 gives 3 to 5. Orders beyond the last sphere add nothing.
std::vector<std::pair<size_t, size_t>> get_coordination_sphere_ranges(
    const std::vector<double>& sorted_distances, double step, const std::vector<long long>& orders,
    int size_limit) {
    const size_t n = sorted_distances.size();
    // With no gap to measure, whatever there is counts as one sphere for any orders. An empty list
    // yields the range 0 to 0, and thus an environment without ligands.
    if (n < 2) return {{0, n}};
    std::vector<std::pair<size_t, size_t>> spheres;
    const long long largest = orders.empty() ? 1 : *std::max_element(orders.begin(), orders.end());
    const auto is_target = [&](long long s) {
        return std::find(orders.begin(), orders.end(), s) != orders.end();
    };
    const double gap = step * sorted_distances.front();
    long long s = 1;
    size_t begin = 0;
    double previous = sorted_distances.front();
    for (size_t i = 0; i < n; ++i) {
        const double d = sorted_distances[i];
        // A size limit of 60 closes the sphere before the 61st ligand even without a gap; zero or
        // less means no limit.
        const bool full = size_limit > 0 && i - begin >= static_cast<size_t>(size_limit);
        // The gap is measured from the previous ligand, not from the start of the sphere, so 2.0,
        // 2.3, 2.6 with a gap of 0.4 stay together.
        if (i > begin && (d - previous > gap || full)) {
            if (is_target(s)) spheres.emplace_back(begin, i);
            if (s == largest) return spheres;
            ++s;
            begin = i;
        }
        previous = d;
    }
    // No gap follows the last sphere, so it is closed here.
    if (is_target(s)) spheres.emplace_back(begin, n);
    return spheres;
}

// Needs the pairs sorted by ascending distance. The spheres share the atoms of the pairs.
std::vector<std::vector<AtomPtr>> generate_coordination_spheres(
    const std::vector<LigandPair>& sorted_pairs, double step, const std::vector<long long>& orders,
    int size_limit) {
    std::vector<double> distances;
    for (const auto& [d, atom] : sorted_pairs) distances.push_back(d);
    std::vector<std::vector<AtomPtr>> spheres;
    for (const auto& [begin, end] :
         get_coordination_sphere_ranges(distances, step, orders, size_limit)) {
        spheres.emplace_back();
        for (size_t i = begin; i < end; ++i) spheres.back().push_back(sorted_pairs[i].second);
    }
    return spheres;
}

// Keeps the ligands that the hull lists in set_convex_indices, in their given order. When the hull
// cannot be built, it records a warning and returns the ligands unchanged.
std::vector<AtomPtr> remove_embedded_ligands(const Structure& structure,
                                             const std::vector<AtomPtr>& ligands, Value& warnings) {
    std::vector<Vec> points;
    points.reserve(ligands.size());
    for (const AtomPtr& atom : ligands) points.push_back(atom->vec_cart);
    try {
        const ConvexHull hull(points);
        std::vector<AtomPtr> kept;
        for (size_t i = 0; i < ligands.size(); ++i)
            if (hull.set_convex_indices.count(static_cast<int>(i))) kept.push_back(ligands[i]);
        return kept;
    } catch (const ConstructionFailure&) {
        add_warning(warnings, "convex_hull_embedded", {{"file_name", structure.file_name}});
        return ligands;
    }
}

void create_coordination_environments(Structure& structure, Value& warnings, int sphere_size_limit,
                                      const std::atomic<int>* stop) {
    const CoordinationSettings settings = read_coordination_settings(*structure.dict_input);
    if (settings.uses_voronoi) {
        // The size limit is passed on as a mere yes or no.
        create_voronoi_environments(structure, sphere_size_limit > 0, warnings, stop);
        return;
    }
    // read_coordination_settings puts at least one order into the list, so there is a maximum to
    // dereference.
    const long long largest_order = *std::max_element(settings.coordination_spheres.begin(),
                                                      settings.coordination_spheres.end());
    // In the gap method this radius sets the range of translations, 4 for order 1 and 8 for order
    // 4; the distance limit of the search itself is GAP_METHOD_D_HI.
    const double search_radius = settings.use_gap_method
                                     ? 4.0 * std::sqrt(static_cast<double>(largest_order))
                                     : settings.d_max;
    const std::vector<int> translations =
        get_translation_range(search_radius, structure.smallest_cell_size);

    // Dummy sites must be in place before LigandSearch is built, because it bins the ligand sites
    // once and points into dict_ligand.
    structure.add_dummy_sites(structure.dict_central,
                              get_value(*structure.dict_input, "central_coordinates"),
                              DummyKind::central);
    structure.add_dummy_sites(structure.dict_ligand,
                              get_value(*structure.dict_input, "ligand_coordinates"),
                              DummyKind::ligand);

    LigandSearch search(structure, settings, translations);
    // Zero or a negative cn_max gives environments without ligands.
    const size_t cn_max = settings.cn_max > 0 ? static_cast<size_t>(settings.cn_max) : 0;
    for (const SiteEntry& site : structure.dict_central) {
        // Environments finished before the stop remain in data_for_arrangements.
        if (stop && stop->load() != 0) return;
        const Vec cart = to_cart(structure, site.vec_fract);
        const AtomPtr central = make_site_atom(0, site, cart, site.vec_fract, 0, {0, 0, 0});
        const auto& accepted = search.find_ligands(*central);
        const auto make_ligands = [&](size_t begin, size_t end) {
            std::vector<AtomPtr> ligands;
            for (size_t i = begin; i < end; ++i) ligands.push_back(search.make_ligand(accepted[i]));
            return ligands;
        };
        if (settings.use_gap_method) {
            std::vector<double> distances;
            for (const auto& ligand : accepted) distances.push_back(ligand.distance);
            const auto spheres =
                get_coordination_sphere_ranges(distances, settings.coordination_spheres_step,
                                               settings.coordination_spheres, sphere_size_limit);
            // Each sphere gets its own copy of the central atom, so changes made to it in one
            // arrangement do not show in another.
            for (const auto& [begin, end] : spheres)
                append_environment(structure, std::make_shared<Atom>(*central),
                                   make_ligands(begin, end), settings.fit_excludes_embedded_ligands,
                                   warnings);
        } else {
            append_environment(structure, central,
                               make_ligands(0, std::min(cn_max, accepted.size())),
                               settings.fit_excludes_embedded_ligands, warnings);
        }
    }
}

// The ligands come in the order in which the molecule's atoms and the grid yield them, not by
// distance.
std::vector<AtomPtr> coordinate_multiple_atoms(Structure& structure,
                                               const std::vector<AtomPtr>& molecule_atoms,
                                               Value& warnings) {
    const CoordinationSettings settings = read_coordination_settings(*structure.dict_input);
    const double s =
        largest_radius(structure.dict_ligand) + largest_radius(structure.dict_molecule);
    // The longest limit the test below can apply to atoms of these selections. Sub-cells are made
    // at least this wide: a smallest cell size of 20 and a bond of 3 give 6 sub-cells of 3.33.
    const double bond = std::isnan(s) ? settings.d_max : std::max(settings.d_max, s);
    double n = std::floor(structure.smallest_cell_size / bond);
    if (!(n >= 1.0)) n = 1.0;
    CellSubdivision grid(static_cast<int>(std::min(n, double(MAX_SEARCH_SUBCELLS))));
    const Supercell supercell = create_supercell(structure, structure.dict_ligand, 1);
    grid.fill_subcells(supercell.atoms);

    // Copies of the molecule's own atoms in the ligand supercell are not its ligands.
    std::set<SymmetryId> own;
    for (const AtomPtr& a : molecule_atoms) own.insert(a->symmetry_id());
    std::vector<AtomPtr> ligands;
    // A ligand near several atoms of the molecule is taken once.
    std::unordered_set<const Atom*> accepted;
    for (const AtomPtr& a : molecule_atoms)
        grid.visit_neighborhood(a->vec_fract, [&](const AtomPtr& candidate) {
            if (accepted.count(candidate.get()) || own.count(candidate->symmetry_id())) return;
            const double d = get_distance(a->vec_cart, candidate->vec_cart);
            const double sum = candidate->radius + a->radius;
            // Unlike in LigandSearch, d_max does not cap the radii here: 1.2 + 1.4 gives 2.6 even
            // with a d_max of 2.5.
            const double limit = std::isnan(sum) ? settings.d_max : sum;
            if (settings.d_min < d && d < limit) {
                accepted.insert(candidate.get());
                ligands.push_back(candidate);
            }
        });
    if (settings.fit_excludes_embedded_ligands)
        ligands = remove_embedded_ligands(structure, ligands, warnings);
    return ligands;
}

}  // namespace kv
