/*
 * Atoms are sorted by distance from their centroid and inserted one by one into a large enclosing
 * tetrahedron. For each, a walk finds the tetrahedron holding it, the region whose circumspheres
 * hold it is removed, and the hole is filled with tetrahedra joining its boundary faces to the
 * atom. Predicates are decided in floats where rounding cannot change the answer, otherwise
 * exactly or in decimals. Tetrahedra live in reused slots and link to each other by slot; face s
 * is opposite atom s. Positions are relative to `origin`, which is added back when vertices are
 * returned.
 */
#include "hull_voronoi/delaunay.h"

#include <algorithm>
#include <numeric>

#include "geometry/exact_sign.h"

namespace kv {

namespace {

// Corners of the enclosing tetrahedron, in units of its half edge.
constexpr std::array<Vec, 4> ENCLOSING_CORNERS{
    {{1.0, 1.0, 1.0}, {1.0, -1.0, -1.0}, {-1.0, 1.0, -1.0}, {-1.0, -1.0, 1.0}}};
constexpr double ENCLOSING_TRANSLATION = 1000.0;

DecimalVec to_decimal(const Vec& v) {
    return {Decimal(v[0]), Decimal(v[1]), Decimal(v[2])};
}
// The decimal helpers share their names with the Vec functions. A call written with kv:: finds
// only the Vec version, while an unqualified call outside this namespace chooses by argument type.
DecimalVec diff(const DecimalVec& a, const DecimalVec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
DecimalVec add_vec(const DecimalVec& a, const DecimalVec& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
DecimalVec scale(const DecimalVec& v, const Decimal& f) {
    return {f * v[0], f * v[1], f * v[2]};
}
Decimal dot(const DecimalVec& a, const DecimalVec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
DecimalVec cross(const DecimalVec& a, const DecimalVec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Floats settle a predicate when its value is further from the decision than this multiple of
// the machine epsilon times the sum of the magnitudes of the terms (the permanent). The rounding
// of the input differences and of a degree-five polynomial stays below 20 epsilon of it; the
// decimals, 12 orders of magnitude finer, then always agree, so they are needed only where the
// floats cannot tell.
constexpr double FILTER_EPSILONS = 64.0 * 1.1102230246251565e-16;

}  // namespace

// Returns the sign of (x - f0) . ((f2 - f0) x (f1 - f0)), or 0 when rounding could have changed
// it, so 0 means undecided and not on the plane. With f0 at the origin, f1 = (1, 0, 0), f2 = (0,
// 1, 0) and x = (0, 0, 1) the value is -1, far beyond the bound of about 7e-15.
int filtered_plane_side(const Vec& f0, const Vec& f1, const Vec& f2, const Vec& x) {
    const Vec a = kv::diff(f2, f0), b = kv::diff(f1, f0), c = kv::diff(x, f0);
    const double n0 = a[1] * b[2] - a[2] * b[1], n1 = a[2] * b[0] - a[0] * b[2],
                 n2 = a[0] * b[1] - a[1] * b[0];
    const double value = c[0] * n0 + c[1] * n1 + c[2] * n2;
    const double permanent = std::fabs(c[0]) * (std::fabs(a[1] * b[2]) + std::fabs(a[2] * b[1])) +
                             std::fabs(c[1]) * (std::fabs(a[2] * b[0]) + std::fabs(a[0] * b[2])) +
                             std::fabs(c[2]) * (std::fabs(a[0] * b[1]) + std::fabs(a[1] * b[0]));
    const double bound = FILTER_EPSILONS * permanent;
    if (value > bound) return 1;
    if (value < -bound) return -1;
    return 0;
}

// With u the circumcentre relative to p0 and D the determinant of the edge vectors,
// |e'|^2 - 2 e'.u = (D |e'|^2 + e'.S) / D, S as in the circumcentre formula.
int filtered_sphere_side(const std::array<Vec, 4>& p, const Vec& e, double tolerance) {
    // The result is 1 when e is outside the sphere, -1 when inside and 0 when undecided, the
    // boundary being shifted by `tolerance`. For corners at the origin and the three unit points,
    // D is 1 and S is (-1, -1, -1): with tolerance 0, e = (2, 0, 0) gives 4 - 2 = 2, outside, and
    // e = (0.5, 0.5, 0.5) gives 0.75 - 1.5 = -0.75, inside.
    const Vec a = kv::diff(p[1], p[0]), b = kv::diff(p[2], p[0]), c = kv::diff(p[3], p[0]);
    const Vec x = kv::diff(e, p[0]);
    const auto abs_cross = [](const Vec& u, const Vec& v) {
        return Vec{std::fabs(u[1] * v[2]) + std::fabs(u[2] * v[1]),
                   std::fabs(u[2] * v[0]) + std::fabs(u[0] * v[2]),
                   std::fabs(u[0] * v[1]) + std::fabs(u[1] * v[0])};
    };
    const Vec bc = cross(b, c), abs_bc = abs_cross(b, c);
    const double det = kv::dot(a, bc);
    const double det_permanent =
        std::fabs(a[0]) * abs_bc[0] + std::fabs(a[1]) * abs_bc[1] + std::fabs(a[2]) * abs_bc[2];
    // The final sign is read relative to the sign of det, so det itself must be certain first. The
    // negated comparison also sends NaN to the undecided result.
    if (!(std::fabs(det) > FILTER_EPSILONS * det_permanent)) return 0;
    const double aa = kv::dot(a, a), bb = kv::dot(b, b), cc = kv::dot(c, c), xx = kv::dot(x, x);
    const Vec s = add_vec(add_vec(kv::scale(cross(b, a), cc), kv::scale(cross(a, c), bb)),
                          kv::scale(cross(c, b), aa));
    const Vec abs_s =
        add_vec(add_vec(kv::scale(abs_cross(b, a), cc), kv::scale(abs_cross(a, c), bb)),
                kv::scale(abs_cross(c, b), aa));
    const double value = det * xx + kv::dot(x, s) - tolerance * det;
    const double permanent = det_permanent * xx + std::fabs(x[0]) * abs_s[0] +
                             std::fabs(x[1]) * abs_s[1] + std::fabs(x[2]) * abs_s[2] +
                             std::fabs(tolerance) * det_permanent;
    const double bound = FILTER_EPSILONS * permanent;
    // (value / det) >= 0 means not inside.
    const double signed_value = det > 0.0 ? value : -value;
    if (signed_value > bound) return 1;
    if (signed_value < -bound) return -1;
    return 0;
}

namespace {

[[noreturn]] void fail(const char* what) {
    throw ConstructionFailure(std::string("Delaunay tetrahedralisation failed: ") + what);
}

// The enclosing corners get the indices -4 to -1, and their fractional position is simply a copy
// of the Cartesian one.
AtomPtr make_enclosing_atom(int k, const Vec& position) {
    auto atom = std::make_shared<Atom>();
    atom->index = k - 4;
    atom->vec_cart = position;
    atom->vec_fract = position;
    atom->radius = 0.0;
    atom->translation_vec = {static_cast<int>(ENCLOSING_TRANSLATION),
                             static_cast<int>(ENCLOSING_TRANSLATION),
                             static_cast<int>(ENCLOSING_TRANSLATION)};
    return atom;
}

}  // namespace

int DelaunayTetrahedron::slot_of_neighbor(int tetrahedron) const {
    for (int s = 0; s < 4; ++s)
        if (neighbors[s] == tetrahedron) return s;
    return -1;
}

int DelaunayTetrahedron::slot_of_atom(int atom) const {
    for (int s = 0; s < 4; ++s)
        if (atoms[s] == atom) return s;
    return -1;
}

// Solves for the centre relative to p[0] and adds p[0] back. For corners at the origin and the
// three unit points det is 1 and the sum is (-1, -1, -1), so the factor -0.5 gives (0.5, 0.5,
// 0.5). Flat corners give NaN, which the caller has to expect.
Vec get_tetrahedron_circumcenter_float(const std::array<Vec, 4>& p) {
    const Vec a = diff(p[1], p[0]), b = diff(p[2], p[0]), c = diff(p[3], p[0]);
    const double det = a[0] * b[1] * c[2] + a[1] * b[2] * c[0] + a[2] * b[0] * c[1] -
                       a[0] * b[2] * c[1] - a[1] * b[0] * c[2] - a[2] * b[1] * c[0];
    if (det == 0.0) return {NAN, NAN, NAN};
    const Vec sum = add_vec(add_vec(scale(cross(b, a), dot(c, c)), scale(cross(a, c), dot(b, b))),
                            scale(cross(c, b), dot(a, a)));
    return add_vec(p[0], scale(sum, -0.5 / det));
}

bool get_tetrahedron_circumcenter_decimal(const std::array<Vec, 4>& p, DecimalVec& center) {
    const DecimalVec p0 = to_decimal(p[0]);
    const DecimalVec a = diff(to_decimal(p[1]), p0), b = diff(to_decimal(p[2]), p0),
                     c = diff(to_decimal(p[3]), p0);
    const Decimal det = a[0] * b[1] * c[2] + a[1] * b[2] * c[0] + a[2] * b[0] * c[1] -
                        a[0] * b[2] * c[1] - a[1] * b[0] * c[2] - a[2] * b[1] * c[0];
    if (det.is_zero()) return false;
    const DecimalVec sum =
        add_vec(add_vec(scale(cross(b, a), dot(c, c)), scale(cross(a, c), dot(b, b))),
                scale(cross(c, b), dot(a, a)));
    center = add_vec(p0, scale(sum, Decimal(-0.5) / det));
    return true;
}

// Sets up everything that insert relies on, in this order: sorted atoms, centred positions, the
// four enclosing corners at indices n to n + 3, the lookup tables, the grid and the first
// tetrahedron, from which the first walk starts. Entries of `input` must not be null. Empty input
// leaves just the enclosing tetrahedron.
VoronoiDiagram::VoronoiDiagram(std::vector<AtomPtr>& input, const std::atomic<int>* stop) {
    for (const AtomPtr& a : input)
        for (double x : a->vec_cart)
            if (!std::isfinite(x)) fail("an atom position is not a number");
    if (!input.empty()) {
        Vec sum{0.0, 0.0, 0.0};
        for (const AtomPtr& a : input) sum = kv::add_vec(sum, a->vec_cart);
        origin = kv::scale(sum, 1.0 / static_cast<double>(input.size()));
    }
    std::vector<double> key(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        key[i] = get_squared_distance(input[i]->vec_cart, origin);
    std::vector<size_t> order(input.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return key[a] < key[b]; });
    std::vector<AtomPtr> sorted;
    sorted.reserve(input.size());
    for (size_t i : order) sorted.push_back(input[i]);
    // The caller's vector is reordered too, so that position i in it and atom i of the diagram are
    // the same atom.
    input = sorted;

    n_input_atoms = input.size();
    atoms = std::move(sorted);
    double extent = 0.0;
    positions.reserve(atoms.size() + 4);
    for (const AtomPtr& a : atoms) {
        positions.push_back(kv::diff(a->vec_cart, origin));
        extent = std::max(extent, get_length(positions.back()));
    }
    const double half_edge = std::max(ENCLOSING_HALF_EDGE, ENCLOSING_SIZE_FACTOR * extent);
    for (int k = 0; k < 4; ++k) {
        const Vec corner = kv::scale(ENCLOSING_CORNERS[k], half_edge);
        positions.push_back(corner);
        atoms.push_back(make_enclosing_atom(k, kv::add_vec(origin, corner)));
    }
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_lookup_.emplace(atoms[i].get(), static_cast<int>(i));
    tetrahedron_of_atom_.assign(atoms.size(), NO_TETRAHEDRON);
    atom_stamp_.assign(atoms.size(), 0);
    build_grid();

    const int n = static_cast<int>(n_input_atoms);
    // Storage for about as many tetrahedra as a crystal's atoms make, so that the vectors do not
    // grow by copies of tens of megabytes.
    const size_t live = LIVE_TETRAHEDRA_PER_ATOM * (n_input_atoms + 4);
    tetrahedra.reserve(live);
    cavity_stamp_.reserve(live);
    slot_by_index_.reserve(MADE_TETRAHEDRA_PER_ATOM * (n_input_atoms + 4));
    make_tetrahedron({n, n + 1, n + 2, n + 3});
    for (int i = 0; i < n; ++i) {
        // A requested stop throws its own type, so a caller can tell it from a failed
        // construction. The flag is read only once per batch of insertions, the first time before
        // atom 0.
        if (stop && i % INSERTIONS_PER_STOP_CHECK == 0 && stop->load() != 0)
            throw ConstructionStopped{};
        insert(i);
    }
}

// About one input atom per cube.
void VoronoiDiagram::build_grid() {
    const int n = static_cast<int>(n_input_atoms);
    if (n == 0) return;
    Vec low = positions[0], high = low;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], positions[i][k]);
            high[k] = std::max(high[k], positions[i][k]);
        }
    // Each side counts as at least 1, so a single atom or a flat layer still gives a cube edge
    // above zero. A box of 10 * 10 * 10 with 1000 atoms gives an edge of 1 and 11 cubes along each
    // axis; the clamp allows at most n.
    double volume = 1.0;
    for (int k = 0; k < 3; ++k) volume *= std::max(high[k] - low[k], 1.0);
    const double edge = std::cbrt(volume / n);
    grid_.low = low;
    grid_.inverse_edge = 1.0 / edge;
    for (int k = 0; k < 3; ++k)
        grid_.size[k] = std::clamp(static_cast<int>((high[k] - low[k]) / edge) + 1, 1, n);
    grid_.last_atom.assign(static_cast<size_t>(grid_.size[0]) * grid_.size[1] * grid_.size[2], -1);
}

std::array<int, 3> VoronoiDiagram::InsertedGrid::cell_of(const Vec& x) const {
    std::array<int, 3> c{};
    // Clamping puts points beyond the box into its border cubes, so the result is a valid cell for
    // any finite x.
    for (int k = 0; k < 3; ++k)
        c[k] = std::clamp(static_cast<int>((x[k] - low[k]) * inverse_edge), 0, size[k] - 1);
    return c;
}

// A tetrahedron of the nearest inserted atom within a few cubes, else the last one made.
int VoronoiDiagram::start_of_walk(const Vec& x) {
    constexpr int max_shell = 3;
    if (grid_.last_atom.empty()) return last_made_;
    const std::array<int, 3> c = grid_.cell_of(x);
    // The search ends at the first shell that holds an atom, even if a closer one sits in the next
    // shell. That is good enough, because the start affects the length of the walk and not which
    // tetrahedra are valid.
    for (int r = 0; r <= max_shell; ++r) {
        int best = -1;
        double best_d2 = INFINITY;
        for (int i = std::max(c[0] - r, 0); i <= std::min(c[0] + r, grid_.size[0] - 1); ++i)
            for (int j = std::max(c[1] - r, 0); j <= std::min(c[1] + r, grid_.size[1] - 1); ++j)
                for (int k = std::max(c[2] - r, 0); k <= std::min(c[2] + r, grid_.size[2] - 1);
                     ++k) {
                    // Only the shell of distance r; the inner cubes were looked at already.
                    if (std::max({std::abs(i - c[0]), std::abs(j - c[1]), std::abs(k - c[2])}) != r)
                        continue;
                    const int a = grid_.at({i, j, k});
                    if (a < 0) continue;
                    const double d2 = get_squared_distance(positions[a], x);
                    if (d2 < best_d2) {
                        best_d2 = d2;
                        best = a;
                    }
                }
        if (best >= 0) return tetrahedron_of_atom_[best];
    }
    return last_made_;
}

// Fills a free slot if there is one, otherwise a new one. Resetting a reused slot drops the old
// neighbours and the old link to a decimal centre. The index is never reused, so slot and index
// together identify one tetrahedron. Growing the vector invalidates references to tetrahedra. The
// caller links the neighbours.
int VoronoiDiagram::make_tetrahedron(const std::array<int, 4>& atom_indices) {
    int slot = 0;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
        tetrahedra[slot] = DelaunayTetrahedron{};
    } else {
        slot = static_cast<int>(tetrahedra.size());
        tetrahedra.emplace_back();
        cavity_stamp_.push_back(0);
    }
    DelaunayTetrahedron& t = tetrahedra[slot];
    t.index = delaunay_index++;
    slot_by_index_.push_back(slot);
    t.atoms = atom_indices;
    t.alive = true;
    std::array<Vec, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = positions[atom_indices[i]];
    // For each face this stores the side on which the tetrahedron's own fourth atom lies. The
    // corner order q3, q2, q1 must stay the same as in is_outside_face and height_inside_face,
    // which compare their signs with this one.
    for (int i = 0; i < 4; ++i) {
        const Vec& q1 = p[(i + 1) % 4];  // p[i-3]
        const Vec& q2 = p[(i + 2) % 4];  // p[i-2]
        const Vec& q3 = p[(i + 3) % 4];  // p[i-1]
        int side = filtered_plane_side(q3, q2, q1, p[i]);
        if (side == 0) side = exact_plane_side(q3, q2, q1, p[i]);
        if (side == 0) fail("a tetrahedron would be flat");
        t.tip_sides[i] = static_cast<signed char>(side);
    }
    const Vec a = kv::diff(p[1], p[0]), b = kv::diff(p[2], p[0]), c = kv::diff(p[3], p[0]);
    const double permanent = get_length(a) * get_length(b) * get_length(c);
    // The ratio of the determinant to the product of the three edge lengths is 1 for perpendicular
    // edges and approaches 0 as the corners flatten. Below the limit the centre is computed in
    // decimals and then rounded.
    t.is_sliver = std::fabs(kv::dot(a, cross(b, c))) < SLIVER_RELATIVE_VOLUME * permanent;
    if (t.is_sliver) {
        const DecimalVec* centre = get_decimal_circumcenter(slot);
        if (!centre) fail("a tetrahedron would be flat");
        t.circumcenter = {(*centre)[0].to_double(), (*centre)[1].to_double(),
                          (*centre)[2].to_double()};
    } else {
        t.circumcenter = get_tetrahedron_circumcenter_float(p);
    }
    t.squared_circumradius = get_squared_distance(t.circumcenter, p[0]);
    for (int x : atom_indices) tetrahedron_of_atom_[x] = slot;
    last_made_ = slot;
    return slot;
}

void VoronoiDiagram::release(int slot) {
    tetrahedra[slot].alive = false;
    free_slots_.push_back(slot);
}

// A slot may have been reused since the caller saw it: if slot 5 held tetrahedron 12 and now holds
// 40, it is alive, yet is_live(5, 12) is false.
bool VoronoiDiagram::is_live(int slot, long index) const {
    return tetrahedra[slot].alive && tetrahedra[slot].index == index;
}

std::vector<int> VoronoiDiagram::get_live_tetrahedra() const {
    std::vector<int> live;
    // Several indices can name the same slot, but only the latest matches the index stored there,
    // so each live slot is listed once, in order of creation.
    for (long i = 0; i < delaunay_index; ++i)
        if (is_live(slot_by_index_[i], i)) live.push_back(slot_by_index_[i]);
    return live;
}

int VoronoiDiagram::find_tetrahedron_with_atom(int atom) const {
    if (atom < 0 || atom >= static_cast<int>(tetrahedron_of_atom_.size())) return NO_TETRAHEDRON;
    const int slot = tetrahedron_of_atom_[atom];
    if (slot == NO_TETRAHEDRON || !tetrahedra[slot].alive || !tetrahedra[slot].has_atom(atom))
        return NO_TETRAHEDRON;
    return slot;
}

int VoronoiDiagram::find_atom(const Atom* atom) const {
    const auto it = atom_lookup_.find(atom);
    return it == atom_lookup_.end() ? -1 : it->second;
}

// Computes the centre on first use and remembers its place in the tetrahedron. Returns null for
// flat corners. Callers here read the result at once, before another centre can be added.
const DecimalVec* VoronoiDiagram::get_decimal_circumcenter(int slot) {
    DelaunayTetrahedron& t = tetrahedra[slot];
    if (t.decimal_circumcenter >= 0) return &decimal_circumcenters[t.decimal_circumcenter];
    std::array<Vec, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = positions[t.atoms[i]];
    DecimalVec center;
    if (!get_tetrahedron_circumcenter_decimal(p, center)) return nullptr;
    t.decimal_circumcenter = static_cast<int>(decimal_circumcenters.size());
    decimal_circumcenters.push_back(std::move(center));
    return &decimal_circumcenters.back();
}

bool VoronoiDiagram::is_outside_face(int slot, int face, const Vec& x) const {
    const DelaunayTetrahedron& t = tetrahedra[slot];
    const Vec& q1 = positions[t.atoms[(face + 1) % 4]];
    const Vec& q2 = positions[t.atoms[(face + 2) % 4]];
    const Vec& q3 = positions[t.atoms[(face + 3) % 4]];
    int side = filtered_plane_side(q3, q2, q1, x);
    // Atoms on the plane itself (coplanar by symmetry) are settled exactly: they are not outside.
    if (side == 0) side = exact_plane_side(q3, q2, q1, x);
    return side != 0 && side != t.tip_sides[face];
}

// Signed distance of x from the face, positive on the side of the tetrahedron's own fourth atom.
// The normal has the same orientation as the side test, so tip_sides supplies the right sign.
double VoronoiDiagram::height_inside_face(int slot, int face, const Vec& x) const {
    const DelaunayTetrahedron& t = tetrahedra[slot];
    const Vec& q1 = positions[t.atoms[(face + 1) % 4]];
    const Vec& q2 = positions[t.atoms[(face + 2) % 4]];
    const Vec& q3 = positions[t.atoms[(face + 3) % 4]];
    const Vec normal = cross(kv::diff(q1, q3), kv::diff(q2, q3));
    return t.tip_sides[face] * kv::dot(kv::diff(x, q3), normal) / get_length(normal);
}

// A xorshift generator: the sequence depends only on the stored state, and a state of zero would
// stay zero forever.
unsigned VoronoiDiagram::next_random() {
    random_state_ ^= random_state_ << 13;
    random_state_ ^= random_state_ >> 17;
    random_state_ ^= random_state_ << 5;
    return random_state_;
}

// A visibility walk that never steps back and starts its face tests at a random face: on a
// valid tetrahedralisation with exact face sides it reaches the tetrahedron holding x.
int VoronoiDiagram::walk(int start, const Vec& x) {
    int t = start, previous = NO_TETRAHEDRON;
    for (long step = 0; step < MAX_WALK_STEPS; ++step) {
        const DelaunayTetrahedron& tet = tetrahedra[t];
        // Varying the first face keeps the walk from circling through the same tetrahedra. The
        // tetrahedron just left is not tested again, and border faces cannot be crossed, so a
        // point outside ends at a border tetrahedron and is caught by insert.
        const unsigned first = next_random();
        int next = NO_TETRAHEDRON;
        for (unsigned k = 0; k < 4; ++k) {
            const int i = static_cast<int>((first + k) & 3u);
            const int nb = tet.neighbors[i];
            if (nb == NO_TETRAHEDRON || nb == previous) continue;
            if (is_outside_face(t, i, x)) {
                next = nb;
                break;
            }
        }
        if (next == NO_TETRAHEDRON) return t;
        previous = t;
        t = next;
        ++walk_steps;
    }
    fail("an atom could not be located");
}

// Whether x lies inside the circumsphere beyond the tolerance of the sphere test.
bool VoronoiDiagram::in_conflict(int slot, const Vec& x) {
    const DelaunayTetrahedron& t = tetrahedra[slot];
    // Three stages, each slower and finer. The stored centre settles points well inside or outside
    // the sphere, but a sliver skips this stage because its centre is too sensitive to rounding.
    // Next comes the filtered test, and what it leaves open is decided in decimals: a conflict
    // means that squared distance minus squared radius is below the tolerance.
    if (!t.is_sliver) {
        const double d2 = get_squared_distance(x, t.circumcenter);
        if (d2 > SPHERE_OUTSIDE_FACTOR * t.squared_circumradius) return false;
        if (d2 < SPHERE_INSIDE_FACTOR * t.squared_circumradius) return true;
    }
    std::array<Vec, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = positions[t.atoms[i]];
    const int side = filtered_sphere_side(p, x, SPHERE_DECIMAL_TOLERANCE);
    if (side != 0) return side < 0;
    const DecimalVec* center = get_decimal_circumcenter(slot);
    if (!center) return false;
    const DecimalVec to_a0 = diff(to_decimal(p[0]), *center);
    const DecimalVec to_e = diff(to_decimal(x), *center);
    return !(dot(to_e, to_e) - dot(to_a0, to_a0) >= Decimal(SPHERE_DECIMAL_TOLERANCE));
}

void VoronoiDiagram::insert(int q) {
    const Vec& x = positions[q];
    const int start = walk(start_of_walk(x), x);
    for (int a : tetrahedra[start].atoms)
        if (get_squared_distance(positions[a], x) <
            COINCIDING_ATOMS_DISTANCE * COINCIDING_ATOMS_DISTANCE)
            fail("two atoms coincide");
    // Raising the counter makes all earlier cavity and atom stamps stale at once, so neither array
    // has to be cleared for each atom.
    ++insertion_;
    // The tetrahedra whose spheres hold x, flooded from the one that holds x.
    cavity_.clear();
    cavity_.push_back(start);
    cavity_stamp_[start] = insertion_;
    for (size_t k = 0; k < cavity_.size(); ++k)
        for (int nb : tetrahedra[cavity_[k]].neighbors)
            if (nb != NO_TETRAHEDRON && cavity_stamp_[nb] != insertion_ && in_conflict(nb, x)) {
                cavity_stamp_[nb] = insertion_;
                cavity_.push_back(nb);
            }
    // Every boundary face must face x from clearly inside; a face x lies on, behind or too
    // close to brings the tetrahedron beyond it into the cavity.
    for (bool grown = true; grown;) {
        // A face recorded early in a pass may border a tetrahedron added later in it, so the list
        // is rebuilt until a pass adds nothing. Only then does it describe the boundary.
        grown = false;
        faces_.clear();
        for (size_t k = 0; k < cavity_.size(); ++k) {
            const int c = cavity_[k];
            const DelaunayTetrahedron& t = tetrahedra[c];
            for (int s = 0; s < 4; ++s) {
                const int nb = t.neighbors[s];
                if (nb != NO_TETRAHEDRON && cavity_stamp_[nb] == insertion_) continue;
                if (height_inside_face(c, s, x) > FLATNESS_TOLERANCE) {
                    CavityFace f;
                    f.outer = nb;
                    f.outer_slot = nb == NO_TETRAHEDRON ? -1 : tetrahedra[nb].slot_of_neighbor(c);
                    int m = 0;
                    for (int i = 0; i < 4; ++i)
                        if (i != s) f.atoms[m++] = t.atoms[i];
                    faces_.push_back(f);
                    continue;
                }
                if (nb == NO_TETRAHEDRON) fail("an atom lies outside the enclosing tetrahedron");
                cavity_stamp_[nb] = insertion_;
                cavity_.push_back(nb);
                grown = true;
            }
        }
    }
    // An atom of the cavity that no boundary face keeps would drop out of the diagram.
    for (const CavityFace& f : faces_)
        for (int a : f.atoms) atom_stamp_[a] = insertion_;
    for (int c : cavity_)
        for (int a : tetrahedra[c].atoms)
            if (atom_stamp_[a] != insertion_) fail("an atom would leave the tetrahedralisation");
    // The boundary faces hold copies of their atoms and outer links, so the old tetrahedra can go
    // now. Releasing them first lets the new ones reuse their slots, which also means the old
    // contents must not be read from here on.
    for (int c : cavity_) release(c);

    made_.clear();
    edges_.clear();
    for (const CavityFace& f : faces_) {
        // The new atom comes first, so slot 0 is the face opposite it and borders the tetrahedron
        // outside the cavity. Atom s of the new tetrahedron is atom s - 1 of the boundary face.
        const int t = make_tetrahedron({q, f.atoms[0], f.atoms[1], f.atoms[2]});
        made_.push_back(t);
        tetrahedra[t].neighbors[0] = f.outer;
        if (f.outer != NO_TETRAHEDRON) {
            if (f.outer_slot < 0) fail("a neighbour does not link back");
            tetrahedra[f.outer].neighbors[f.outer_slot] = t;
        }
        // Slot s (1..3) lies across the edge of the two face atoms other than atom s.
        for (int s = 1; s <= 3; ++s) {
            const int u = f.atoms[s % 3], v = f.atoms[(s + 1) % 3];
            EdgeEnd e;
            // The smaller atom index times the atom count plus the larger one is unique for each
            // edge, whichever way round the two faces list it: with 10 atoms, edge 7-3 and edge
            // 3-7 both give 37.
            e.key = static_cast<long>(std::min(u, v)) * static_cast<long>(atoms.size()) +
                    std::max(u, v);
            e.tetrahedron = t;
            e.slot = s;
            edges_.push_back(e);
        }
    }
    std::sort(edges_.begin(), edges_.end());
    // On a closed boundary every edge belongs to exactly two faces, so equal keys come in pairs
    // after sorting, and each pair joins two new tetrahedra. A cavity of one tetrahedron has 4
    // faces, 12 edge ends and 6 pairs. A single or a third end means a broken boundary.
    for (size_t k = 0; k < edges_.size(); k += 2) {
        if (k + 1 >= edges_.size() || edges_[k].key != edges_[k + 1].key ||
            (k + 2 < edges_.size() && edges_[k + 2].key == edges_[k].key))
            fail("the boundary of a cavity is not closed");
        tetrahedra[edges_[k].tetrahedron].neighbors[edges_[k].slot] = edges_[k + 1].tetrahedron;
        tetrahedra[edges_[k + 1].tetrahedron].neighbors[edges_[k + 1].slot] = edges_[k].tetrahedron;
    }
    // Done last, when the atom has a tetrahedron to start a walk from. A later atom in the same
    // cube takes the place of the earlier one.
    if (!grid_.last_atom.empty()) grid_.at(grid_.cell_of(x)) = q;
}

std::pair<std::vector<Vec>, std::vector<std::pair<int, int>>>
VoronoiDiagram::get_voronoi_vertices_and_edges_around_cell() const {
    constexpr double low = -1e-5, high = 1.00001;
    const auto in_cell = [&](int atom) {
        for (double x : atoms[atom]->vec_fract)
            if (!(x > low && x < high)) return false;
        return true;
    };
    const std::vector<int> live = get_live_tetrahedra();
    std::unordered_map<int, int> vertex_of_slot;
    std::vector<Vec> vertices;
    for (int slot : live) {
        const DelaunayTetrahedron& t = tetrahedra[slot];
        // A tetrahedron gives a vertex if at least one of its atoms has all fractional coordinates
        // between 0 and 1, with a margin of 1e-5. Its other atoms may lie outside the cell.
        if (std::none_of(t.atoms.begin(), t.atoms.end(), in_cell)) continue;
        vertex_of_slot.emplace(slot, static_cast<int>(vertices.size()));
        vertices.push_back(kv::add_vec(t.circumcenter, origin));
    }
    std::vector<std::pair<int, int>> edges;
    for (int slot : live) {
        const auto it = vertex_of_slot.find(slot);
        if (it == vertex_of_slot.end()) continue;
        for (int nb : tetrahedra[slot].neighbors) {
            if (nb == NO_TETRAHEDRON) continue;
            const auto other = vertex_of_slot.find(nb);
            // Two neighbours see each other, so comparing creation indices reports their edge
            // once. An edge with just one end among the kept vertices is left out.
            if (other != vertex_of_slot.end() && tetrahedra[slot].index < tetrahedra[nb].index)
                edges.emplace_back(it->second, other->second);
        }
    }
    return {vertices, edges};
}

}  // namespace kv
