/*
 * Points are centred and tested for flatness; a flat set becomes one polygon, any other grows from
 * a start tetrahedron. A queued face takes its farthest satellite as a new corner and splits into
 * three, which go on a repair stack that is emptied before the next queued face is read. Faces
 * refer to each other by creation index, so a removed face leaves a dead slot and its successors
 * get new indices. The slots belong to storage shared within a thread and are used only while a
 * constructor runs; at its end the live faces are moved into the hull or merely measured.
 */
#include "hull_voronoi/convex_hull.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

namespace kv {

namespace {

constexpr double OFF_PLANE = 1e-5;      // dimension check and the start tetrahedron's fourth corner
constexpr double ABOVE_FACE = 1e-6;     // orientation, initial satellites, reflex edges, separators
constexpr double FLIP_SLACK = 1e-7;     // a flipped triangle may face inward by this much
constexpr double ACCEPT_ABOVE = 1e-10;  // a satellite must lie this far above its face
// Neighbouring triangles whose unit normals have a dot product above this, an angle below about
// 0.8 degrees, count as one flat facet, and get_edges omits the edge between them.
constexpr double FACET_DIAGONAL = 0.9999;
constexpr double FIRST_AXIS_MIN_SQUARED = 1e-4;
constexpr double POLYGON_SLACK = 1e-7;
constexpr size_t MAX_KEPT_FACE_SLOTS = 4096;  // about 1 MB of face storage

// C++ keeps the sign of the dividend, so -1 % 3 is -1; adding 3 and reducing again gives 2. Corner
// arithmetic such as k - 1 or h - 2 relies on this.
int mod3(int k) {
    return ((k % 3) + 3) % 3;
}

[[noreturn]] void fail(const std::string& why) {
    throw ConstructionFailure("convex hull: " + why);
}

Vec unit_or_fail(const Vec& v, const char* what) {
    if (get_squared_length(v) == 0.0) fail(std::string("zero-length ") + what);
    return unit(v);
}

Vec face_normal(const Vec& a, const Vec& b, const Vec& c) {
    return cross(diff(b, a), diff(c, a));
}

// Remainder with the sign of the divisor, so angle differences land in [0, 2*pi).
double positive_mod(double x, double m) {
    double r = std::fmod(x, m);
    if (r != 0.0 && (r < 0.0) != (m < 0.0)) r += m;
    return r;
}

bool contains(const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

int slot_of(const std::vector<int>& neighbors, int face_index) {
    const auto it = std::find(neighbors.begin(), neighbors.end(), face_index);
    if (it == neighbors.end()) fail("a neighbour link is missing (near-degenerate input)");
    return static_cast<int>(it - neighbors.begin());
}

}  // namespace

// Face slots kept from hull to hull with their lists' capacity; `used` of them belong to the hull
// being built, slot i holding face i.
struct ConvexHull::Workspace {
    std::vector<ConvexFace> faces;
    std::vector<char> alive;
    int used = 0;
    ConvexFace replaced;             // the face augment splits, while its three successors are made
    std::vector<Satellite> orphans;  // the satellites of faces a flip or merge removes
};

thread_local ConvexHull::Workspace ConvexHull::workspace_;

namespace {

// Adds a face's area and pyramid volume (from the hull's interior origin) to the totals.
void add_face_measures(ConvexFace& f, bool planar, double& surface_area, double& volume) {
    // A flat hull has two sides, so its polygon counts twice. On a solid hull each face is the
    // base of a pyramid with its tip at the origin: a cube of edge 2 around the origin has twelve
    // triangles of area 2 at altitude 1, and 12 * 2 * 1 / 3 gives the volume 8.
    f.surface_area = planar ? 2.0 * get_surface_area(f.atom_vecs)
                            : get_triangle_area(f.atom_vecs[0], f.atom_vecs[1], f.atom_vecs[2]);
    surface_area += f.surface_area;
    volume += f.surface_area * f.altitude / 3.0;
}

}  // namespace

const ConvexHull ZERO_HULL{std::vector<Vec>{}};

ConvexHull::ConvexHull(const std::vector<Vec>& vecs, bool compute_area_and_volume)
    : ConvexHull(vecs, compute_area_and_volume, true) {}

ConvexHull::ConvexHull(const std::vector<Vec>& vecs, MeasuresOnly)
    : ConvexHull(vecs, true, false) {}

ConvexHullMeasures get_convex_hull_measures(const std::vector<Vec>& vecs) {
    const ConvexHull hull(vecs, ConvexHull::MeasuresOnly{});
    return {hull.surface_area, hull.volume};
}

// Points that are not finite are refused first, since comparisons with NaN are false and would
// slip through the later tests. Resetting `used` abandons whatever an earlier hull left in the
// storage, even one that threw. Once work_ is null again, face and in_hull must not be called.
ConvexHull::ConvexHull(const std::vector<Vec>& vecs, bool compute_area_and_volume,
                       bool keep_faces) {
    work_ = &workspace_;
    work_->used = 0;
    for (const Vec& v : vecs)
        for (double x : v)
            if (!std::isfinite(x)) fail("a point has a coordinate that is not finite");
    const Vec centroid = get_centroid(vecs);
    all_vecs.reserve(vecs.size());
    for (const Vec& v : vecs) all_vecs.push_back(diff(v, centroid));
    // Local repairs terminate on consistent input; this bound stops a cycle of flips that
    // inconsistent numerics could start, far above what any real hull needs.
    const long long n = static_cast<long long>(vecs.size());
    // The bound grows with the square of the point count: 4 points allow 64 * 8 * 8 = 4096 faces.
    // From 4092 points on the cap of 2^30 holds, which keeps the value within an int.
    max_faces_ = static_cast<int>(std::min<long long>(64 * (n + 4) * (n + 4), 1LL << 30));
    try {
        if (check_conformity()) build();
    } catch (const ZeroDivision&) {
        fail("zero-length vector in a degenerate configuration");
    }
    queue.clear();
    Workspace& w = *work_;
    work_ = nullptr;
    if (keep_faces) {
        for (int i = 0; i < w.used; ++i)
            if (w.alive[i]) dict_faces.emplace(i, std::move(w.faces[i]));
        if (compute_area_and_volume) finish();
    } else if (compute_area_and_volume) {
        surface_area = 0.0;
        volume = 0.0;
        for (int i = 0; i < w.used; ++i)
            if (w.alive[i]) add_face_measures(w.faces[i], is_planar, surface_area, volume);
    }
    // A thread keeps the storage of small hulls only.
    if (w.faces.size() > MAX_KEPT_FACE_SLOTS) w = Workspace{};
}

bool ConvexHull::in_hull(int index) const {
    return index >= 0 && index < work_->used && work_->alive[index] != 0;
}

void ConvexHull::remove_face(int index) {
    work_->alive[index] = 0;
}

// Settles the inputs that need no solid hull and returns true only when build must run. Fewer than
// three points, or three on a line, make no face and all count as corners; a triangle or a flat
// set makes one polygon face.
bool ConvexHull::check_conformity() {
    const int n = static_cast<int>(all_vecs.size());
    if (n < 3) {
        for (int i = 0; i < n; ++i) set_convex_indices.insert(i);
        return false;
    }
    const Vec raw = face_normal(all_vecs[0], all_vecs[1], all_vecs[2]);
    const bool collinear = get_squared_length(raw) == 0.0;
    if (n == 3) {
        if (collinear) {
            set_convex_indices = {0, 1, 2};
            return false;
        }
        make_face({0, 1, 2}, unit(raw));
        is_planar = true;
        set_convex_indices = {0, 1, 2};
        return false;
    }
    const Vec normal = collinear ? get_covariance_matrix_eigenvectors(all_vecs)[0] : unit(raw);
    // The points are centred, so the plane passes through the origin and the dot product with the
    // normal is the distance from it. One point beyond OFF_PLANE makes the set solid.
    for (const Vec& p : all_vecs)
        if (std::abs(dot(p, normal)) > OFF_PLANE) return true;
    const std::vector<int> corners = get_convex_face_indices(all_vecs, normal);
    make_face(std::span<const int>(corners), normal);
    is_planar = true;
    set_convex_indices.insert(corners.begin(), corners.end());
    return false;
}

// Takes the next slot and overwrites all its fields. `used` and face_count start at 0 and rise
// together, so the index is also the slot. Growing the vector moves the faces: references to them
// do not survive this call, and `indices` must not point into a face. The caller has to link the
// neighbours.
int ConvexHull::make_face(std::span<const int> indices, const Vec& normal) {
    if (face_count >= max_faces_) fail("local repairs did not settle (inconsistent numerics)");
    Workspace& w = *work_;
    if (w.used == static_cast<int>(w.faces.size())) {
        w.faces.emplace_back();
        w.alive.push_back(0);
    }
    ConvexFace& f = w.faces[static_cast<size_t>(w.used)];
    w.alive[static_cast<size_t>(w.used)] = 1;
    ++w.used;
    f.index = face_count++;
    f.atom_indices.assign(indices.begin(), indices.end());
    f.atom_vecs.clear();
    for (int i : indices) f.atom_vecs.push_back(all_vecs[i]);
    f.normal = normal;
    f.altitude = dot(f.atom_vecs[0], normal);
    f.surface_area = NAN;
    f.neighbors.clear();
    f.satellites.clear();
    return f.index;
}

int ConvexHull::make_face(std::initializer_list<int> indices, const Vec& normal) {
    return make_face(std::span<const int>(indices.begin(), indices.size()), normal);
}

int ConvexHull::make_face(std::initializer_list<int> indices) {
    const int* i = indices.begin();
    const Vec& a = all_vecs[i[0]];
    const Vec& b = all_vecs[i[1]];
    const Vec& c = all_vecs[i[2]];
    const Vec normal = unit_or_fail(face_normal(a, b, c), "face normal");
    return make_face(indices, normal);
}

ConvexFace& ConvexHull::face(int index) {
    if (!in_hull(index)) fail("a neighbour has left the hull (near-degenerate input)");
    return work_->faces[static_cast<size_t>(index)];
}

void ConvexHull::replace_neighbor(int holder, int old_face, int new_face) {
    ConvexFace& h = face(holder);
    h.neighbors[slot_of(h.neighbors, old_face)] = new_face;
}

// A point that is not above the plane is dropped for good: the face it was assigned to covers it,
// so it cannot become a corner.
void ConvexHull::offer_satellite(int face_index, const Satellite& q) {
    ConvexFace& f = face(face_index);
    if (dot(q.vec, f.normal) - ACCEPT_ABOVE > f.altitude) f.satellites.push_back(q);
}

// The queue grows while it is read, because check_operations appends settled faces that still have
// satellites, so the loop goes by position. A face removed since it was queued is skipped; its
// successors enter the queue through their own repair.
void ConvexHull::build() {
    construct_initial_faces();
    for (size_t i = 0; i < queue.size(); ++i)
        if (in_hull(queue[i])) augment(queue[i]);
    queue.clear();
}

void ConvexHull::construct_initial_faces() {
    const int n = static_cast<int>(all_vecs.size());
    std::vector<int> s;
    for (int axis = 0; axis < 3; ++axis) {
        int best = -1;
        for (int i = 0; i < n; ++i)
            if (!contains(s, i) && (best < 0 || all_vecs[i][axis] > all_vecs[best][axis])) best = i;
        s.push_back(best);
    }
    const Vec& s0 = all_vecs[s[0]];
    const Vec N = face_normal(s0, all_vecs[s[1]], all_vecs[s[2]]);
    const double d = dot(N, s0);
    const Vec C = get_centroid({s0, all_vecs[s[1]], all_vecs[s[2]]});
    // The fourth corner must be off the plane of the first three. Among such points the one with
    // the smallest product with their centroid C wins, which favours the far side. If there is
    // none, the first unused point is taken.
    int fourth = -1;
    int first_free = -1;
    for (int i = 0; i < n; ++i) {
        if (contains(s, i)) continue;
        if (first_free < 0) first_free = i;
        const double h = dot(N, all_vecs[i]);
        if (d - OFF_PLANE < h && h < d + OFF_PLANE) continue;
        if (fourth < 0 || dot(all_vecs[i], C) < dot(all_vecs[fourth], C)) fourth = i;
    }
    s.push_back(fourth >= 0 ? fourth : first_free);
    set_convex_indices.insert(s.begin(), s.end());

    // The centroid of the four corners lies inside a tetrahedron that is not flat. From here on
    // outward faces have positive altitudes, and cones, separators and pyramids all start at this
    // origin. The shift must come before the first make_face, which copies positions into the
    // face.
    const Vec shift =
        get_centroid({all_vecs[s[0]], all_vecs[s[1]], all_vecs[s[2]], all_vecs[s[3]]});
    for (Vec& v : all_vecs) v = diff(v, shift);

    const int triples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    const int opposite[4] = {3, 2, 1, 0};
    for (int f = 0; f < 4; ++f) {
        const int index = make_face({s[triples[f][0]], s[triples[f][1]], s[triples[f][2]]});
        ConvexFace& face_f = face(index);
        // A normal pointing towards the opposite corner is turned outward, and the corners are
        // reversed with it to stay counter-clockwise. The neighbour slots depend on this order and
        // are therefore filled later.
        if (face_f.altitude < ABOVE_FACE && dot(all_vecs[s[opposite[f]]], face_f.normal) > 0.0) {
            face_f.altitude = -face_f.altitude;
            face_f.normal = invert(face_f.normal);
            std::reverse(face_f.atom_indices.begin(), face_f.atom_indices.end());
            std::reverse(face_f.atom_vecs.begin(), face_f.atom_vecs.end());
        }
    }

    // Each point goes to the first face that it lies above and whose cone holds it, the cone being
    // bounded by the planes through the origin and each edge. A point that no face takes is left
    // out of the rest of the construction.
    for (int i = 0; i < n; ++i) {
        if (contains(s, i)) continue;
        const Vec& p = all_vecs[i];
        for (int index = 0; index < face_count; ++index) {
            if (!in_hull(index)) continue;
            ConvexFace& f = work_->faces[static_cast<size_t>(index)];
            if (dot(p, f.normal) < f.altitude + ABOVE_FACE) continue;
            bool in_cone = true;
            for (int k = 0; k < 3; ++k)
                if (dot(p, cross(f.atom_vecs[mod3(k - 1)], f.atom_vecs[k])) < 0.0) in_cone = false;
            if (!in_cone) continue;
            f.satellites.push_back({i, p});
            break;
        }
    }

    for (int index = 0; index < face_count; ++index) {
        if (!in_hull(index)) continue;
        ConvexFace& f = work_->faces[static_cast<size_t>(index)];
        for (int k = 0; k < 3; ++k) {
            const int a = f.atom_indices[mod3(k - 1)];
            const int b = f.atom_indices[k];
            int found = -1;
            for (int other_index = 0; other_index < face_count; ++other_index) {
                if (other_index == index || !in_hull(other_index)) continue;
                const ConvexFace& g = work_->faces[static_cast<size_t>(other_index)];
                if (contains(g.atom_indices, a) && contains(g.atom_indices, b)) {
                    found = other_index;
                    break;
                }
            }
            if (found < 0) fail("the start tetrahedron is not closed");
            f.neighbors.push_back(found);
        }
    }
    for (int index = 0; index < face_count; ++index)
        if (in_hull(index) && !work_->faces[static_cast<size_t>(index)].satellites.empty())
            queue.push_back(index);
}

// Makes the farthest satellite s a corner by replacing the face with three triangles that join s
// to its edges. All three normals are computed before the face is removed, so the early return
// leaves the surface closed.
void ConvexHull::augment(int face_index) {
    ConvexFace& F = face(face_index);
    if (F.satellites.empty()) return;
    size_t best = 0;
    for (size_t j = 1; j < F.satellites.size(); ++j)
        if (dot(F.satellites[j].vec, F.normal) > dot(F.satellites[best].vec, F.normal)) best = j;
    const Satellite s = F.satellites[best];
    F.satellites.erase(F.satellites.begin() + static_cast<long>(best));

    Vec normals[3];
    for (int k = 0; k < 3; ++k) {
        const Vec raw = cross(diff(F.atom_vecs[mod3(k - 1)], s.vec), diff(F.atom_vecs[k], s.vec));
        // The new point lies in the plane of an edge and the hull's origin: it adds nothing.
        if (get_squared_length(raw) == 0.0) return;
        normals[k] = unit(raw);
    }
    // Kept aside, as the new faces may move the slots.
    ConvexFace& old = work_->replaced;
    std::swap(old, F);
    remove_face(face_index);
    set_convex_indices.insert(s.index);
    int t[3];
    for (int k = 0; k < 3; ++k)
        t[k] = make_face({s.index, old.atom_indices[mod3(k - 1)], old.atom_indices[k]}, normals[k]);
    // New face k has the corners s, old k-1 and old k. Its slot 0 therefore borders new face k+1,
    // slot 1 borders new face k-1, and slot 2 keeps the old outer neighbour, whose link back is
    // redirected here.
    for (int k = 0; k < 3; ++k) {
        face(t[k]).neighbors = {t[mod3(k + 1)], t[mod3(k - 1)], old.neighbors[k]};
        replace_neighbor(old.neighbors[k], face_index, t[k]);
    }

    // Separator k is the normal of the plane through the origin, old corner k and s. If these are
    // in line there is no such plane, and NaN makes every comparison with it false, so the two new
    // faces meeting there are offered nothing.
    Vec separators[3];
    for (int k = 0; k < 3; ++k) {
        const Vec raw = cross(old.atom_vecs[k], s.vec);
        separators[k] = get_squared_length(raw) == 0.0 ? Vec{NAN, NAN, NAN} : unit(raw);
    }
    // Face k takes the points on the positive side of separator k and the negative side of
    // separator k-1. A point within the margin of a separator is offered to both faces beside it:
    // with d = -0.5, 0, 0.5, faces 1 and 2 are both offered it.
    for (const Satellite& q : old.satellites) {
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = dot(q.vec, separators[k]);
        for (int k = 0; k < 3; ++k) {
            const double here = d[k];
            const double before = d[mod3(k - 1)];
            if (here > -ABOVE_FACE && before < ABOVE_FACE &&
                (here > ABOVE_FACE || before < -ABOVE_FACE))
                offer_satellite(t[k], q);
        }
    }
    for (int k = 2; k >= 0; --k) repair_stack_.push_back(t[k]);
    repair_all();
}

void ConvexHull::repair_all() {
    while (!repair_stack_.empty()) {
        const int index = repair_stack_.back();
        repair_stack_.pop_back();
        if (in_hull(index)) check_operations(index);
    }
}

// Tests the three edges and makes at most one repair. A repair removes this face and may move the
// storage, so the method returns at once and leaves the rest to the faces put on the stack. A face
// that gets through without a repair is queued if it has satellites.
void ConvexHull::check_operations(int face_index) {
    for (int k = 0; k < 3; ++k) {
        const ConvexFace& F = face(face_index);
        const int n_index = F.neighbors[k];
        const ConvexFace& N = face(n_index);
        int p_index = -1;
        for (int c : N.atom_indices)
            if (!contains(F.atom_indices, c)) {
                p_index = c;
                break;
            }
        if (p_index < 0) {
            eliminate(face_index, n_index);
            return;
        }
        const Vec& p = all_vecs[p_index];
        if (dot(p, F.normal) < F.altitude + ABOVE_FACE) continue;

        const auto acceptable = [](const Vec& a, const Vec& b, const Vec& c) {
            return dot(a, face_normal(a, b, c)) > -FLIP_SLACK;
        };
        const Vec& v_here = F.atom_vecs[k];
        const Vec& v_next = F.atom_vecs[mod3(k + 1)];
        const Vec& v_prev = F.atom_vecs[mod3(k - 1)];
        // The flip replaces the shared edge by one from v_next to p. Both resulting triangles must
        // still face away from the origin; a negative product of corner and normal means that one
        // would be turned inward.
        if (acceptable(v_here, v_next, p) && acceptable(v_prev, p, v_next)) {
            flip(face_index, n_index);
            return;
        }
        const int before = F.neighbors[mod3(k - 1)];
        const int after = F.neighbors[mod3(k + 1)];
        // Where no flip is possible, a neighbour common to both faces means that three triangles
        // meet at one corner, v_prev here and v_here in the second case. The corner has sunk below
        // its surroundings, so one triangle replaces the three.
        if (contains(N.neighbors, before)) {
            merge(face_index, before, n_index);
            return;
        }
        if (contains(N.neighbors, after)) {
            merge(face_index, n_index, after);
            return;
        }
    }
    if (!face(face_index).satellites.empty()) queue.push_back(face_index);
}

void ConvexHull::flip(int f_index, int g_index) {
    // Everything needed of the two faces is read before the new faces are made, which may move
    // the faces in storage.
    int x_corner = 0, y_corner = 0, pF = 0, pG = 0;
    int x_outer[2], y_outer[2];
    std::vector<Satellite>& satellites = work_->orphans;
    satellites.clear();
    {
        ConvexFace& F = face(f_index);
        ConvexFace& G = face(g_index);
        // The two faces run along their shared edge in opposite directions, so G's corner sG is
        // F's corner sF - 1. The corner after each slot is the one opposite that edge.
        const int sF = slot_of(F.neighbors, g_index);
        const int sG = slot_of(G.neighbors, f_index);
        pF = F.atom_indices[mod3(sF + 1)];
        pG = G.atom_indices[mod3(sG + 1)];
        x_corner = G.atom_indices[sG];
        y_corner = F.atom_indices[sF];
        x_outer[0] = F.neighbors[mod3(sF - 1)];
        x_outer[1] = G.neighbors[mod3(sG - 2)];
        y_outer[0] = G.neighbors[mod3(sG - 1)];
        y_outer[1] = F.neighbors[mod3(sF - 2)];
        satellites.insert(satellites.end(), F.satellites.begin(), F.satellites.end());
        satellites.insert(satellites.end(), G.satellites.begin(), G.satellites.end());
    }
    const int x = make_face({x_corner, pG, pF});
    const int y = make_face({y_corner, pF, pG});
    face(x).neighbors = {x_outer[0], x_outer[1], y};
    face(y).neighbors = {y_outer[0], y_outer[1], x};
    replace_neighbor(x_outer[0], f_index, x);
    replace_neighbor(x_outer[1], g_index, x);
    replace_neighbor(y_outer[0], g_index, y);
    replace_neighbor(y_outer[1], f_index, y);
    remove_face(f_index);
    remove_face(g_index);

    // The plane through the origin and the new edge divides the collected satellites; x lies on
    // its negative side.
    const Vec separator = unit_or_fail(cross(all_vecs[pF], all_vecs[pG]), "flip separator");
    for (const Satellite& q : satellites) offer_satellite(dot(q.vec, separator) < 0.0 ? x : y, q);
    repair_stack_.push_back(y);
    repair_stack_.push_back(x);
}

// Replaces three faces around one corner by the triangle of their outer corners. In f, the edge to
// r must directly follow the edge to s: the corner between them, h - 1, is the one that disappears
// and loses its place in set_convex_indices. With the arguments swapped a different corner would
// be erased.
void ConvexHull::merge(int f_index, int s_index, int r_index) {
    const ConvexFace& F = face(f_index);
    const int h = slot_of(F.neighbors, r_index);
    set_convex_indices.erase(F.atom_indices[mod3(h - 1)]);
    int s_corner = -1;
    for (int c : face(s_index).atom_indices)
        if (!contains(F.atom_indices, c)) {
            s_corner = c;
            break;
        }
    if (s_corner < 0) fail("merged faces share all corners");
    const int merged = make_face({F.atom_indices[mod3(h - 2)], s_corner, F.atom_indices[h]});
    // The order f, s, r matters, because the outer links are appended and must match the merged
    // face's slots 0, 1 and 2. Faces are fetched anew, as make_face may have moved them.
    for (int old_index : {f_index, s_index, r_index}) {
        ConvexFace& old = face(old_index);
        int outer = -1;
        for (int nb : old.neighbors)
            if (nb != f_index && nb != s_index && nb != r_index) {
                outer = nb;
                break;
            }
        if (outer < 0) fail("a merged face has no outer neighbour");
        replace_neighbor(outer, old_index, merged);
        face(merged).neighbors.push_back(outer);
        std::vector<Satellite>& satellites = work_->orphans;
        satellites.assign(old.satellites.begin(), old.satellites.end());
        remove_face(old_index);
        for (const Satellite& q : satellites) offer_satellite(merged, q);
    }
    repair_stack_.push_back(merged);
}

// Two faces with the same corners enclose nothing, so the surface is closed by linking an outer
// neighbour of one to an outer neighbour of the other. Repair continues at n1, whose new edge may
// be reflex.
void ConvexHull::eliminate(int f_index, int g_index) {
    const auto first_other = [&](int of, int not_this) {
        for (int nb : face(of).neighbors)
            if (nb != not_this) return nb;
        fail("a covering face pair has no outer neighbour");
    };
    const int n1 = first_other(f_index, g_index);
    const int n2 = first_other(g_index, f_index);
    replace_neighbor(n1, f_index, n2);
    replace_neighbor(n2, g_index, n1);
    remove_face(f_index);
    remove_face(g_index);
    repair_stack_.push_back(n1);
}

void ConvexHull::finish() {
    surface_area = 0.0;
    volume = 0.0;
    for (auto& [index, f] : dict_faces) add_face_measures(f, is_planar, surface_area, volume);
}

std::vector<std::pair<int, int>> ConvexHull::get_edges() const {
    std::vector<std::pair<int, int>> edges;
    if (face_count == 0 || dict_faces.empty()) return edges;
    if (is_planar) {
        const std::vector<int>& c = dict_faces.begin()->second.atom_indices;
        for (size_t k = 0; k < c.size(); ++k)
            edges.emplace_back(c[(k + c.size() - 1) % c.size()], c[k]);
        return edges;
    }
    std::set<std::pair<int, int>> seen;
    // Each edge is met from both its triangles; `seen` makes the first meeting decide, whether the
    // edge is reported or dropped as a diagonal.
    for (const auto& [index, f] : dict_faces) {
        for (int c = 0; c < 3; ++c) {
            const int a = f.atom_indices[mod3(c - 1)];
            const int b = f.atom_indices[c];
            const std::pair<int, int> edge{std::min(a, b), std::max(a, b)};
            if (!seen.insert(edge).second) continue;
            const auto nb = dict_faces.find(f.neighbors[c]);
            if (nb != dict_faces.end() && dot(nb->second.normal, f.normal) > FACET_DIAGONAL)
                continue;
            edges.push_back(edge);
        }
    }
    return edges;
}

std::vector<int> get_convex_face_indices(const std::vector<Vec>& vecs, const Vec& normal) {
    const size_t n = vecs.size();
    if (n < 2) fail("a polygon needs points off its centroid");
    const Vec centroid = get_centroid(vecs);
    std::vector<Vec> pts;
    for (const Vec& v : vecs) pts.push_back(diff(v, centroid));
    Vec a1;
    if (get_squared_length(pts[1]) > FIRST_AXIS_MIN_SQUARED)
        a1 = unit(pts[1]);
    else if (n > 2)
        a1 = unit_or_fail(pts[2], "polygon axis");
    else
        fail("a polygon needs points off its centroid");
    const Vec a2 = cross(normal, a1);

    std::vector<double> xs(n), ys(n), angles(n);
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        xs[i] = dot(pts[i], a1);
        ys[i] = dot(pts[i], a2);
        const double r = std::sqrt(xs[i] * xs[i] + ys[i] * ys[i]);
        if (r == 0.0) fail("a polygon point lies on the centroid");
        const double a = std::acos(std::clamp(xs[i] / r, -1.0, 1.0));
        angles[i] = ys[i] >= 0.0 ? a : 2.0 * PI - a;
        // The point farthest from the centroid is certainly a corner, so the walk below can start
        // there without testing it.
        if (xs[i] * xs[i] + ys[i] * ys[i] > xs[start] * xs[start] + ys[start] * ys[start])
            start = i;
    }
    std::vector<double> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = positive_mod(angles[i] - angles[start], 2.0 * PI);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });

    std::vector<int> corners{order[0]};
    int c = order[0];
    for (size_t j = 1; j < n; ++j) {
        const int p = order[j];
        // (mx, my) points to the right of the step from corner c to p, which is outward when
        // walking counter-clockwise. p is rejected if some point lies farther out: from (1, 0),
        // the candidate (0.2, 0.1) fails when (0, 1) is present, as 0.8 exceeds 0.1 before both
        // are divided by len.
        const double mx = ys[p] - ys[c];
        const double my = xs[c] - xs[p];
        const double len = std::sqrt(mx * mx + my * my);
        if (len == 0.0) fail("two polygon corners coincide");
        const double ux = mx / len;
        const double uy = my / len;
        const double limit = xs[p] * ux + ys[p] * uy + POLYGON_SLACK;
        bool beyond = false;
        for (size_t q = 0; q < n && !beyond; ++q) beyond = xs[q] * ux + ys[q] * uy > limit;
        if (!beyond) {
            corners.push_back(p);
            c = p;
        }
    }
    return corners;
}

double get_surface_area(const std::vector<Vec>& ordered_vecs_convex_face) {
    const auto& v = ordered_vecs_convex_face;
    double area = 0.0;
    for (size_t k = 2; k < v.size(); ++k) area += get_triangle_area(v[0], v[k - 1], v[k]);
    return area;
}

}  // namespace kv
