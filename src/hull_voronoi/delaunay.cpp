/*
 * Builds a Delaunay tetrahedralisation one atom at a time and reads Voronoi vertices and edges
 * from it. The constructor sorts the atoms from the centre outwards and puts one large tetrahedron
 * around them. Each insertion walks to the tetrahedron that holds the new atom, splits it in four
 * and flips neighbours until no check is pending. Decisions start in doubles and go to finer
 * arithmetic near a tie. Throughout, slot s of a tetrahedron means atom s, the face opposite it
 * and the neighbour across that face. Storage slots are reused, so the creation index tells
 * whether a slot still holds the same tetrahedron.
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

// Callers convert before they subtract, so coordinate differences are formed in Decimal and not
// rounded in double first.
DecimalVec to_decimal(const Vec& v) {
    return {Decimal(v[0]), Decimal(v[1]), Decimal(v[2])};
}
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
// it; swapping f1 and f2 swaps the sign. With f0 at the origin, f1 = (1, 0, 0), f2 = (0, 1, 0) and
// x = (0, 0, 1) the value is -1 against a bound of about 7e-15, so the answer is -1.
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
    // Returns 1 for not inside, -1 for inside and 0 for undecided. For the origin and the three
    // unit points, det is 1 and s is (-1, -1, -1). Ignoring the tolerance, e = (2, 0, 0) gives 4 -
    // 2 = 2, outside, and e = (0.5, 0.5, 0.5) gives 0.75 - 1.5 = -0.75, inside.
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
    // The final answer is turned by the sign of det, so nothing can be decided while that sign is
    // itself in doubt.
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

// The four enclosing atoms get the indices -4 to -1. vec_fract receives the Cartesian position
// unchanged, so it is not a real fractional coordinate here.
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

// The slot returned also names the shared face and the atom opposite it, which is how the flips
// find the atom that a neighbour does not share. -1 means no link.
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

// Solves relative to p[0] to keep the numbers small. For the origin and the three unit points, sum
// is (-1, -1, -1) and det is 1, which gives the centre (0.5, 0.5, 0.5).
Vec get_tetrahedron_circumcenter_float(const std::array<Vec, 4>& p) {
    const Vec a = diff(p[1], p[0]), b = diff(p[2], p[0]), c = diff(p[3], p[0]);
    const double det = a[0] * b[1] * c[2] + a[1] * b[2] * c[0] + a[2] * b[0] * c[1] -
                       a[0] * b[2] * c[1] - a[1] * b[0] * c[2] - a[2] * b[1] * c[0];
    if (det == 0.0) return {NAN, NAN, NAN};
    const Vec sum = add_vec(add_vec(scale(cross(b, a), dot(c, c)), scale(cross(a, c), dot(b, b))),
                            scale(cross(c, b), dot(a, a)));
    return add_vec(p[0], scale(sum, -0.5 / det));
}

// Same formula in Decimal; on a zero determinant it returns false and leaves `center` untouched.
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

// The index is compared as well as the slot, because a later tetrahedron may have taken over the
// slot of a group member.
bool VoronoiDiagram::FlipFrame::holds(int slot, const std::vector<DelaunayTetrahedron>& all) const {
    for (int k = 0; k < count; ++k)
        if (slots[k] == slot && all[slot].index == indices[k]) return true;
    return false;
}

// Reorders the caller's vector too, so that index i means the same atom in `input`, `atoms` and
// `positions`. The four enclosing atoms follow from n_input_atoms on. The sort is stable, so atoms
// at equal distance keep their given order.
VoronoiDiagram::VoronoiDiagram(std::vector<AtomPtr>& input) {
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
    input = sorted;

    n_input_atoms = input.size();
    atoms = std::move(sorted);
    double extent = 0.0;
    positions.reserve(atoms.size() + 4);
    for (const AtomPtr& a : atoms) {
        // Positions are kept relative to the centroid, and the predicates work on these smaller
        // numbers; results for the caller need the origin added back.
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

    const int n = static_cast<int>(n_input_atoms);
    make_tetrahedron({n, n + 1, n + 2, n + 3});
    for (int i = 0; i < n; ++i) insert(i);
}

// Takes a freed slot if there is one, but a new creation index in any case. Growing `tetrahedra`
// can move its elements, so references into it must not be held across this call; the flips work
// on copies for that reason. Neighbours are left for the caller to link.
int VoronoiDiagram::make_tetrahedron(const std::array<int, 4>& atom_indices) {
    int slot = 0;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
        tetrahedra[slot] = DelaunayTetrahedron{};
    } else {
        slot = static_cast<int>(tetrahedra.size());
        tetrahedra.emplace_back();
        visit_stamp_.push_back(0);
    }
    DelaunayTetrahedron& t = tetrahedra[slot];
    t.index = delaunay_index++;
    slot_by_index_.push_back(slot);
    t.atoms = atom_indices;
    t.alive = true;
    std::array<Vec, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = positions[atom_indices[i]];
    // Face i is spanned by the other three atoms. Its normal is turned so that atom i lies below
    // the plane, which makes the normals point outwards. If atom i is within the tolerance of the
    // plane the tetrahedron is flat; n_faces then counts the faces finished before, and the
    // circumcentre is not computed.
    for (int i = 0; i < 4; ++i) {
        const Vec& q1 = p[(i + 1) % 4];  // p[i-3]
        const Vec& q2 = p[(i + 2) % 4];  // p[i-2]
        const Vec& q3 = p[(i + 3) % 4];  // p[i-1]
        const Vec normal = cross(kv::diff(q1, q3), kv::diff(q2, q3));
        const double length = get_length(normal);
        if (length == 0.0) {
            t.is_flat = true;
            break;
        }
        const Vec n = kv::scale(normal, 1.0 / length);
        const double base = kv::dot(q3, n), tip = kv::dot(p[i], n);
        if (std::fabs(tip - base) < FLATNESS_TOLERANCE) {
            t.is_flat = true;
            break;
        }
        const bool turn = tip > base + FLATNESS_TOLERANCE;
        t.normals[i] = turn ? invert(n) : n;
        t.altitudes[i] = turn ? -base : base;
        t.n_faces = i + 1;
    }
    if (!t.is_flat) {
        t.circumcenter = get_tetrahedron_circumcenter_float(p);
        t.squared_circumradius = get_squared_distance(t.circumcenter, p[0]);
    }
    // The new tetrahedra of a flip together hold all atoms of those they replace, so after a flip
    // these entries lead to live tetrahedra again.
    for (int a : atom_indices) tetrahedron_of_atom_[a] = slot;
    return slot;
}

// The flips call this after their new tetrahedra are made and linked. An earlier release would let
// a new tetrahedron take the old slot while outer neighbours still refer to it.
void VoronoiDiagram::release(int slot) {
    tetrahedra[slot].alive = false;
    free_slots_.push_back(slot);
}

bool VoronoiDiagram::is_live(int slot, long index) const {
    return tetrahedra[slot].alive && tetrahedra[slot].index == index;
}

// A dead index does not come back to life, so oldest_index_ moves forward only and the search does
// not start again from zero. It relies on one tetrahedron being alive, which holds because flips
// create before they release.
int VoronoiDiagram::oldest_live_tetrahedron() {
    while (oldest_index_ < delaunay_index && !is_live(slot_by_index_[oldest_index_], oldest_index_))
        ++oldest_index_;
    return slot_by_index_[oldest_index_];
}

std::vector<int> VoronoiDiagram::get_live_tetrahedra() const {
    std::vector<int> live;
    for (long i = oldest_index_; i < delaunay_index; ++i)
        if (is_live(slot_by_index_[i], i)) live.push_back(slot_by_index_[i]);
    return live;
}

// The entry is only a hint, so it is checked for being alive and for still containing the atom.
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

// Computed on first use and cached through an index in the tetrahedron. Null means that there is
// no circumcentre, because the tetrahedron is flat or its determinant is zero.
const DecimalVec* VoronoiDiagram::get_decimal_circumcenter(int slot) {
    DelaunayTetrahedron& t = tetrahedra[slot];
    if (t.decimal_circumcenter >= 0) return &decimal_circumcenters[t.decimal_circumcenter];
    if (t.is_flat) return nullptr;
    std::array<Vec, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = positions[t.atoms[i]];
    DecimalVec center;
    if (!get_tetrahedron_circumcenter_decimal(p, center)) return nullptr;
    t.decimal_circumcenter = static_cast<int>(decimal_circumcenters.size());
    decimal_circumcenters.push_back(std::move(center));
    return &decimal_circumcenters.back();
}

// The side is first found relative to the cross product of the face's atoms in slot order. That
// vector can point inwards, so it is compared with the stored outward normal and the sign is
// turned if they disagree.
bool VoronoiDiagram::is_outside_face(int slot, int face, const Vec& x) const {
    const DelaunayTetrahedron& t = tetrahedra[slot];
    if (face >= t.n_faces) fail("a face lacks the data of its plane");
    std::array<const Vec*, 3> f{};
    int k = 0;
    for (int i = 0; i < 4; ++i)
        if (i != face) f[k++] = &positions[t.atoms[i]];
    int side = filtered_plane_side(*f[0], *f[1], *f[2], x);
    // Atoms on the plane itself (coplanar by symmetry) are settled exactly: they are not outside.
    if (side == 0) side = exact_plane_side(*f[0], *f[1], *f[2], x);
    const Vec normal = cross(kv::diff(*f[2], *f[0]), kv::diff(*f[1], *f[0]));
    return (kv::dot(normal, t.normals[face]) < 0.0 ? -side : side) > 0;
}

// The flip count starts again for each atom, so MAX_FLIPS_PER_ATOM limits one insertion and not
// the whole construction.
void VoronoiDiagram::insert(int atom) {
    flips_ = 0;
    const int t = walk(oldest_live_tetrahedron(), positions[atom]);
    flip14(t, atom);
    run_flip_checks();
}

// Crosses the first face that has x beyond it and leads to a tetrahedron not visited yet, until
// there is none. Distances within WALK_BAND of a plane are too close to trust and go to
// is_outside_face. A fresh stamp value marks the visits, so nothing has to be cleared between
// walks, and the walk ends because no tetrahedron is entered twice.
int VoronoiDiagram::walk(int start, const Vec& x) {
    ++walk_stamp_;
    int t = start;
    while (true) {
        visit_stamp_[t] = walk_stamp_;
        const DelaunayTetrahedron& tet = tetrahedra[t];
        int next = NO_TETRAHEDRON;
        bool stuck = false;
        for (int i = 0; i < tet.n_faces; ++i) {
            const double d = kv::dot(tet.normals[i], x) - tet.altitudes[i];
            const int nb = tet.neighbors[i];
            if (nb == NO_TETRAHEDRON || visit_stamp_[nb] == walk_stamp_) {
                // Beyond a face that leads nowhere new: the walk cannot reach x.
                if (d > WALK_BAND || (d >= -WALK_BAND && is_outside_face(t, i, x))) stuck = true;
                continue;
            }
            if (d < -WALK_BAND) continue;
            if (d > WALK_BAND || is_outside_face(t, i, x)) {
                next = nb;
                break;
            }
        }
        // A flat tetrahedron holds no point: splitting it would fold the tetrahedralisation.
        if (next == NO_TETRAHEDRON) return stuck || tet.is_flat ? locate_by_search(x) : t;
        t = next;
    }
}

// Near-degenerate sets can leave the walk with every way on already visited, or in a flat
// tetrahedron; then the first solid tetrahedron that holds x is taken, or else the one that x
// lies least outside of, if x is within the walk band of it.
int VoronoiDiagram::locate_by_search(const Vec& x) const {
    int best = NO_TETRAHEDRON;
    double best_outside = INFINITY;
    for (int slot : get_live_tetrahedra()) {
        const DelaunayTetrahedron& t = tetrahedra[slot];
        if (t.is_flat) continue;
        double outside = -INFINITY;
        bool holds = true;
        for (int i = 0; i < 4; ++i) {
            // Positive distances are outside a face, so the largest of the four tells how far x
            // sticks out.
            const double d = kv::dot(t.normals[i], x) - t.altitudes[i];
            outside = std::max(outside, d);
            holds = holds && d <= WALK_BAND && (d < -WALK_BAND || !is_outside_face(slot, i, x));
        }
        if (holds) return slot;
        if (outside < best_outside) {
            best_outside = outside;
            best = slot;
        }
    }
    if (best == NO_TETRAHEDRON || best_outside > WALK_BAND) fail("an atom could not be located");
    return best;
}

// NO_TETRAHEDRON stands for the outside of the enclosing tetrahedron, where there is no link to
// update.
void VoronoiDiagram::replace_neighbor(int holder, int old_slot, int new_slot) {
    if (holder == NO_TETRAHEDRON) return;
    const int s = tetrahedra[holder].slot_of_neighbor(old_slot);
    if (s < 0) fail("a neighbour does not link back");
    tetrahedra[holder].neighbors[s] = new_slot;
}

// Splits t into four tetrahedra that join q to its faces; made[k] has q in place of old atom k.
// For old atoms {4, 5, 6, 7}, made[0] is {q, 7, 6, 5}. The distance check covers the four corners
// of t.
void VoronoiDiagram::flip14(int t, int q) {
    const DelaunayTetrahedron old = tetrahedra[t];
    for (int a : old.atoms)
        if (get_squared_distance(positions[a], positions[q]) <
            COINCIDING_ATOMS_DISTANCE * COINCIDING_ATOMS_DISTANCE)
            fail("two atoms coincide");
    std::array<int, 4> made{};
    for (int k = 0; k < 4; ++k)
        made[k] = make_tetrahedron(
            {q, old.atoms[(k + 3) % 4], old.atoms[(k + 2) % 4], old.atoms[(k + 1) % 4]});
    for (int k = 0; k < 4; ++k) {
        DelaunayTetrahedron& nt = tetrahedra[made[k]];
        // Slot 0 is opposite q and takes over the old outer neighbour. The face opposite old atom
        // j is shared with made[j], the one that lacks that atom.
        nt.neighbors[0] = old.neighbors[k];
        replace_neighbor(old.neighbors[k], t, made[k]);
        for (int j = 0; j < 4; ++j)
            if (j != k) nt.neighbors[nt.slot_of_atom(old.atoms[j])] = made[j];
    }
    release(t);
    push_flip_checks({made.begin(), made.end()});
}

// Replaces two tetrahedra that share a face by three around the edge r1-r2, joining the two atoms
// that were on opposite sides of the face. Each new one keeps two of the shared atoms, and
// `lacking` names the third.
void VoronoiDiagram::flip23(int t1, int t2) {
    const DelaunayTetrahedron a = tetrahedra[t1], b = tetrahedra[t2];
    const int s12 = a.slot_of_neighbor(t2), s21 = b.slot_of_neighbor(t1);
    if (s12 < 0 || s21 < 0) fail("a neighbour of a 2-3 flip is missing");
    std::array<int, 3> shared{};
    int k = 0;
    for (int i = 0; i < 4; ++i)
        if (i != s12) shared[k++] = a.atoms[i];
    const int r1 = a.atoms[s12], r2 = b.atoms[s21];
    const std::array<std::array<int, 2>, 3> pairs{
        {{shared[2], shared[0]}, {shared[0], shared[1]}, {shared[1], shared[2]}}};
    const std::array<int, 3> lacking{shared[1], shared[2], shared[0]};
    std::array<int, 3> made{};
    for (int c = 0; c < 3; ++c) made[c] = make_tetrahedron({r1, r2, pairs[c][0], pairs[c][1]});
    for (int c = 0; c < 3; ++c) {
        const int in_b = b.slot_of_atom(lacking[c]), in_a = a.slot_of_atom(lacking[c]);
        if (in_b < 0 || in_a < 0) fail("a shared atom of a 2-3 flip is missing");
        DelaunayTetrahedron& nt = tetrahedra[made[c]];
        // Slot 0 is opposite r1, so its face came from b, and slot 1, opposite r2, came from a.
        // Slots 2 and 3 lead to the siblings: for c = 0 the pair is shared[2], shared[0], and
        // made[1] lacks shared[2] while made[2] lacks shared[0].
        nt.neighbors = {b.neighbors[in_b], a.neighbors[in_a], made[(c + 1) % 3], made[(c + 2) % 3]};
        replace_neighbor(b.neighbors[in_b], t2, made[c]);
        replace_neighbor(a.neighbors[in_a], t1, made[c]);
    }
    release(t1);
    release(t2);
    push_flip_checks({made.begin(), made.end()});
}

// The reverse of flip23: three tetrahedra around a common edge become two that share the face r1,
// r2, r3. Each of these three atoms is missing from one old tetrahedron, r1 from the first, r2
// from the second and r3 from the third.
void VoronoiDiagram::flip32(int t1, int t2, int t3) {
    const std::array<DelaunayTetrahedron, 3> old{tetrahedra[t1], tetrahedra[t2], tetrahedra[t3]};
    const std::array<int, 3> old_slots{t1, t2, t3};
    std::vector<int> shared;
    for (int x : old[0].atoms)
        if (old[1].has_atom(x) && old[2].has_atom(x)) shared.push_back(x);
    if (shared.size() != 2) fail("the edge of a 3-2 flip is missing");
    const auto private_in = [&](const DelaunayTetrahedron& from, const DelaunayTetrahedron& also) {
        for (int x : from.atoms)
            if (x != shared[0] && x != shared[1] && also.has_atom(x)) return x;
        fail("a private atom of a 3-2 flip is missing");
    };
    const int r1 = private_in(old[1], old[2]);
    const int r2 = private_in(old[0], old[2]);
    const int r3 = private_in(old[0], old[1]);
    std::array<int, 2> made{};
    for (int c = 0; c < 2; ++c) made[c] = make_tetrahedron({shared[c], r1, r2, r3});
    for (int c = 0; c < 2; ++c) {
        tetrahedra[made[c]].neighbors[0] = made[1 - c];
        for (int k = 0; k < 3; ++k) {
            // made[c] keeps shared[c], so the face it takes over from old[k] is the one opposite
            // the other end of the edge. It lands in slot k + 1, because old[k] is the one without
            // that slot's atom.
            const int outer = old[k].neighbors[old[k].slot_of_atom(shared[1 - c])];
            tetrahedra[made[c]].neighbors[k + 1] = outer;
            replace_neighbor(outer, old_slots[k], made[c]);
        }
    }
    for (int s : old_slots) release(s);
    push_flip_checks({made.begin(), made.end()});
}

// Slots are stored together with creation indices, since a nested flip can release a member and
// reuse its slot before this frame is resumed.
void VoronoiDiagram::push_flip_checks(const std::vector<int>& new_slots) {
    if (++flips_ > MAX_FLIPS_PER_ATOM) fail("the flips do not come to an end");
    FlipFrame frame;
    frame.count = static_cast<int>(new_slots.size());
    for (int k = 0; k < frame.count; ++k) {
        frame.slots[k] = new_slots[k];
        frame.indices[k] = tetrahedra[new_slots[k]].index;
    }
    flip_stack_.push_back(frame);
}

// The flip checks of every new group of tetrahedra run before the checks of the group that
// made them continue, as nested calls would, but on an explicit stack.
void VoronoiDiagram::run_flip_checks() {
    while (!flip_stack_.empty()) {
        FlipFrame& frame = flip_stack_.back();
        if (frame.next_tetrahedron >= frame.count) {
            flip_stack_.pop_back();
            continue;
        }
        const int k = frame.next_tetrahedron;
        const int t = frame.slots[k];
        // A member that a nested flip has replaced is skipped with its remaining slots; its
        // replacements have been checked through their own frame.
        if (!is_live(t, frame.indices[k]) || frame.next_slot >= 4) {
            ++frame.next_tetrahedron;
            frame.next_slot = 0;
            continue;
        }
        // The slot advances before the check, so a resumed frame goes on with the next neighbour.
        // Links within the group are passed over.
        const int nb = tetrahedra[t].neighbors[frame.next_slot++];
        if (nb == NO_TETRAHEDRON || frame.holds(nb, tetrahedra)) continue;
        check_flip(t, nb);  // may push a frame; `frame` is not used after this
    }
}

// Flips a pair if either circumsphere contains the other's opposite atom; a flat tetrahedron has
// no usable sphere and raises no objection. A 3-2 flip is tried first and needs a third
// tetrahedron next to both, otherwise a 2-3 flip needs a convex pair. If neither fits, the pair
// stays as it is and the result is false.
bool VoronoiDiagram::check_flip(int t, int n) {
    const DelaunayTetrahedron& tt = tetrahedra[t];
    const DelaunayTetrahedron& nn = tetrahedra[n];
    const int slot_n = tt.slot_of_neighbor(n), slot_t = nn.slot_of_neighbor(t);
    if (slot_n < 0 || slot_t < 0) fail("a neighbour does not link back");
    const bool t_keeps = tt.is_flat || !check_delaunity(t, nn.atoms[slot_t]);
    const bool n_keeps = nn.is_flat || !check_delaunity(n, tt.atoms[slot_n]);
    if (t_keeps && n_keeps) return false;
    for (int s = 0; s < 4; ++s) {
        const int x = tetrahedra[t].neighbors[s];
        if (x != NO_TETRAHEDRON && tetrahedra[n].slot_of_neighbor(x) >= 0) {
            flip32(t, n, x);
            return true;
        }
    }
    if ((!tetrahedra[t].is_flat && check_convexity(t, n)) ||
        (!tetrahedra[n].is_flat && check_convexity(n, t))) {
        flip23(t, n);
        return true;
    }
    return false;
}

// Returns true when e lies inside the circumsphere, that is, when the Delaunay condition is
// broken. The stored float radius settles clear cases, filtered_sphere_side those near the
// surface, and decimals what is left. The last two use the same tolerance, so they answer the same
// question. Without a decimal circumcentre the pair is left alone.
bool VoronoiDiagram::check_delaunity(int t, int e_atom) {
    const DelaunayTetrahedron& tt = tetrahedra[t];
    const Vec& e = positions[e_atom];
    const double d2 = get_squared_distance(e, tt.circumcenter);
    const double r2 = tt.squared_circumradius;
    if (d2 > SPHERE_OUTSIDE_FACTOR * r2) return false;
    if (!(d2 > SPHERE_INSIDE_FACTOR * r2)) return true;
    const int a0 = tt.atoms[0];
    std::array<Vec, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = positions[tt.atoms[i]];
    const int side = filtered_sphere_side(p, e, SPHERE_DECIMAL_TOLERANCE);
    if (side != 0) return side < 0;
    const DecimalVec* center = get_decimal_circumcenter(t);
    if (!center) return false;
    const DecimalVec to_a0 = diff(to_decimal(positions[a0]), *center);
    const DecimalVec to_e = diff(to_decimal(e), *center);
    return !(dot(to_e, to_e) - dot(to_a0, to_a0) >= Decimal(SPHERE_DECIMAL_TOLERANCE));
}

// Tests whether n's far atom lies within the three faces of t other than the shared one. Then the
// new edge passes through the shared face and a 2-3 flip fills the same space. An atom exactly in
// the plane of a face passes too, and the flip then makes a tetrahedron of four coplanar atoms,
// which is why flat ones have to be handled elsewhere.
bool VoronoiDiagram::check_convexity(int t, int n) {
    const DelaunayTetrahedron& tt = tetrahedra[t];
    const DelaunayTetrahedron& nn = tetrahedra[n];
    const int slot_n = tt.slot_of_neighbor(n);
    const Vec& e = positions[nn.atoms[nn.slot_of_neighbor(t)]];
    for (int s = 0; s < tt.n_faces; ++s) {
        if (s == slot_n) continue;
        const double d = kv::dot(e, tt.normals[s]);
        if (d < tt.altitudes[s] - CONVEXITY_BAND) continue;
        if (d > tt.altitudes[s] + CONVEXITY_BAND) return false;
        if (is_outside_face(t, s, e)) return false;
    }
    return true;
}

// Each live tetrahedron with at least one atom in the slightly widened unit cell gives a vertex at
// its circumcentre, moved back by the origin. Vertices come in creation order, and the edges hold
// positions in that list. Links to tetrahedra that were not kept are left out.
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
            // Both ends list the link; taking it from the older tetrahedron gives each edge once.
            if (other != vertex_of_slot.end() && tetrahedra[slot].index < tetrahedra[nb].index)
                edges.emplace_back(it->second, other->second);
        }
    }
    return {vertices, edges};
}

}  // namespace kv
