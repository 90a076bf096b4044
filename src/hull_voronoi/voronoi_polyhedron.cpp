/*
 * Builds the Voronoi cell of one atom from a finished Delaunay tetrahedralisation and answers
 * simple queries on the result. The tetrahedra around the atom are collected by flooding and
 * merged into vertices where their circumcentres coincide. Each neighbouring atom then gives one
 * face, whose polygon is read off the ring of tetrahedra around the edge between the two atoms.
 * These steps share one per-thread scratch object and depend on their order: the shell first, then
 * the vertex groups, then the rings and faces. Failed consistency checks throw ConstructionFailure
 * rather than return a partial cell.
 */
#include "hull_voronoi/voronoi_polyhedron.h"

#include <algorithm>

#include "hull_voronoi/convex_hull.h"

namespace kv {

namespace {

[[noreturn]] void fail(const char* what) {
    throw ConstructionFailure(std::string("Voronoi polyhedron failed: ") + what);
}

// Left squared, so that it compares directly with a squared tolerance and no decimal root is
// needed.
Decimal squared_distance(const DecimalVec& a, const DecimalVec& b) {
    const Decimal x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

// Buffers reused from cell to cell (one set per thread): marks by stamp instead of sets, so a
// cell allocates only what it keeps.
struct CellScratch {
    unsigned stamp = 0;
    std::vector<unsigned> shell_stamp;  // per tetrahedron slot: in the current shell
    // Meaningful only while in_shell(slot) holds; otherwise it is left over from an earlier cell.
    std::vector<int> place;             // per tetrahedron slot: position in the shell
    std::vector<unsigned> face_stamp;   // per atom: has a face in the current cell
    std::vector<int> shell;
    std::vector<int> group;  // per shell position: its vertex
    std::vector<size_t> stack;
    std::vector<int> ring;
    std::vector<Vec> polygon;
    // The cell being made, copied into the polyhedron at its final size.
    std::vector<Vec> vertices;
    std::vector<VoronoiFace> faces;
    std::vector<int> face_vertices;

    void start(const VoronoiDiagram& diagram) {
        // Raising the stamp invalidates all marks of the previous cell at once. When the counter
        // wraps to 0, old marks could match again, so they are wiped and counting resumes at 1; 0
        // stays reserved for slots never marked.
        if (++stamp == 0) {
            std::fill(shell_stamp.begin(), shell_stamp.end(), 0u);
            std::fill(face_stamp.begin(), face_stamp.end(), 0u);
            stamp = 1;
        }
        // The arrays only grow, so a smaller diagram uses the front part of them.
        if (shell_stamp.size() < diagram.tetrahedra.size()) {
            shell_stamp.resize(diagram.tetrahedra.size(), 0u);
            place.resize(diagram.tetrahedra.size(), 0);
        }
        if (face_stamp.size() < diagram.atoms.size()) face_stamp.resize(diagram.atoms.size(), 0u);
        shell.clear();
        vertices.clear();
        faces.clear();
        face_vertices.clear();
    }
    bool in_shell(int slot) const { return shell_stamp[slot] == stamp; }
    void add_to_shell(int slot) {
        shell_stamp[slot] = stamp;
        place[slot] = static_cast<int>(shell.size());
        shell.push_back(slot);
    }
    // Needs a slot of the current shell, and group_shell_vertices must have run for it.
    int vertex_of(int slot) const { return group[place[slot]]; }
};

thread_local CellScratch scratch;

// The shell of the central atom: the tetrahedra with it as a corner, flooded across the faces
// that contain it.
void collect_tetrahedra_in_shell(const VoronoiDiagram& diagram, int start, int central) {
    scratch.add_to_shell(start);
    // The shell is both queue and result: it grows while it is read, hence the index instead of
    // iterators, which push_back could invalidate.
    for (size_t k = 0; k < scratch.shell.size(); ++k) {
        const DelaunayTetrahedron& t = diagram.tetrahedra[scratch.shell[k]];
        for (int s = 0; s < 4; ++s) {
            const int nb = t.neighbors[s];
            // Slot s faces away from atom s, so the face opposite the central atom is the one that
            // lacks it. Not crossing that face keeps the central atom a corner of every shell
            // member.
            if (t.atoms[s] == central || nb == NO_TETRAHEDRON || scratch.in_shell(nb)) continue;
            scratch.add_to_shell(nb);
        }
    }
}

// Decides in doubles when the distance is clearly small or clearly large, and compares decimal
// circumcentres only in between.
bool coincide(VoronoiDiagram& diagram, int a, int b) {
    const DelaunayTetrahedron& ta = diagram.tetrahedra[a];
    const DelaunayTetrahedron& tb = diagram.tetrahedra[b];
    const double d2 = get_squared_distance(ta.circumcenter, tb.circumcenter);
    if (d2 <= MERGE_FLOAT_SAME) return true;
    // Written as a negation so that a NaN distance also ends here, as not coinciding.
    if (!(d2 < MERGE_FLOAT_APART)) return false;
    const DecimalVec* ca = diagram.get_decimal_circumcenter(a);
    const DecimalVec* cb = diagram.get_decimal_circumcenter(b);
    // Without a decimal centre nothing proves the two equal, so they stay separate vertices.
    if (!ca || !cb) return false;
    return squared_distance(*ca, *cb) < Decimal(MERGE_SQUARED_DISTANCE);
}

// One vertex per group of shell tetrahedra reachable from each other through neighbours with
// coinciding circumcentres.
void group_shell_vertices(VoronoiDiagram& diagram, int central) {
    std::vector<Vec>& vertices = scratch.vertices;
    scratch.group.assign(scratch.shell.size(), -1);
    const Vec& c = diagram.positions[central];
    for (size_t k = 0; k < scratch.shell.size(); ++k) {
        if (scratch.group[k] >= 0) continue;
        const int g = static_cast<int>(vertices.size());
        // The vertex sits at the circumcentre of the group's first tetrahedron, relative to the
        // central atom. Solid angles rely on this, as they are seen from the zero point.
        vertices.push_back(diff(diagram.tetrahedra[scratch.shell[k]].circumcenter, c));
        scratch.stack.assign(1, k);
        scratch.group[k] = g;
        while (!scratch.stack.empty()) {
            const int slot = scratch.shell[scratch.stack.back()];
            scratch.stack.pop_back();
            for (int nb : diagram.tetrahedra[slot].neighbors) {
                if (nb == NO_TETRAHEDRON || !scratch.in_shell(nb)) continue;
                const int place = scratch.place[nb];
                // Only direct neighbours are compared, so merging is transitive: if A matches B
                // and B matches C, all three share a vertex even when A and C alone would not
                // match.
                if (scratch.group[place] >= 0 || !coincide(diagram, slot, nb)) continue;
                scratch.group[place] = g;
                scratch.stack.push_back(static_cast<size_t>(place));
            }
        }
    }
}

// The ring of shell tetrahedra around the edge from the central atom to `atom`, from `start`.
void walk_ring(const VoronoiDiagram& diagram, int start, int atom) {
    scratch.ring.assign(1, start);
    int previous = NO_TETRAHEDRON, current = start;
    while (true) {
        int next = NO_TETRAHEDRON;
        for (int nb : diagram.tetrahedra[current].neighbors) {
            // Excluding the previous tetrahedron keeps the walk going one way round; the first
            // step has none and takes the first match, which fixes the direction.
            if (nb == NO_TETRAHEDRON || nb == previous || !scratch.in_shell(nb) ||
                !diagram.tetrahedra[nb].has_atom(atom))
                continue;
            next = nb;
            break;
        }
        if (next == NO_TETRAHEDRON) fail("a ring of tetrahedra around an edge is broken");
        if (next == start) return;
        // A ring cannot hold more tetrahedra than the shell, so this bounds a walk that never
        // returns to its start.
        if (scratch.ring.size() >= scratch.shell.size())
            fail("a ring of tetrahedra around an edge does not close");
        scratch.ring.push_back(next);
        previous = current;
        current = next;
    }
}

// The face of the current ring, its polygon appended to the cell's face vertices.
VoronoiFace make_face(const AtomPtr& ligand) {
    std::vector<int>& ids = scratch.face_vertices;
    const size_t first = ids.size();
    for (int slot : scratch.ring) {
        // Merged tetrahedra next to each other in the ring give the same vertex, which is kept
        // once. The ring is cyclic, so the end is also trimmed against the start: 5, 5, 7, 9, 5
        // becomes 5, 7, 9.
        const int v = scratch.vertex_of(slot);
        if (ids.size() == first || ids.back() != v) ids.push_back(v);
    }
    while (ids.size() > first + 1 && ids[first] == ids.back()) ids.pop_back();
    VoronoiFace face;
    face.ligand_atom = ligand;
    // An offset into the list shared by all faces: after a first face of 4 vertices, the second
    // starts at 4.
    face.first_vertex = static_cast<int>(first);
    face.n_vertices = static_cast<int>(ids.size() - first);
    // Merging can shrink a polygon to a point or a segment; such a face is still recorded, but no
    // area or angle is computed for it.
    if (face.n_vertices >= 3) {
        scratch.polygon.clear();
        for (size_t k = first; k < ids.size(); ++k)
            scratch.polygon.push_back(scratch.vertices[ids[k]]);
        face.surface_area = get_surface_area(scratch.polygon);
        // The polygon is split into a fan of triangles from its first vertex, whose solid angles
        // add up.
        for (size_t k = 2; k < scratch.polygon.size(); ++k)
            face.solid_angle +=
                get_solid_angle(scratch.polygon[0], scratch.polygon[k - 1], scratch.polygon[k]);
    }
    return face;
}

}  // namespace

const VoronoiPolyhedron ZERO_VORONOI_POLYHEDRON{};

// The diagram is not const because grouping may make it compute and store decimal circumcentres.
VoronoiPolyhedron get_voronoi_polyhedron(VoronoiDiagram& diagram, const AtomPtr& central_atom) {
    const int central = diagram.find_atom(central_atom.get());
    const int start = diagram.find_tetrahedron_with_atom(central);
    if (start == NO_TETRAHEDRON) fail("the central atom is in no tetrahedron");
    scratch.start(diagram);
    collect_tetrahedra_in_shell(diagram, start, central);
    group_shell_vertices(diagram, central);

    VoronoiPolyhedron polyhedron;
    polyhedron.central_atom = central_atom;
    bool closed = true;
    double total_solid_angle = 0.0;
    for (size_t k = 0; k < scratch.shell.size(); ++k) {
        const int slot = scratch.shell[k];
        const std::array<int, 4> corners = diagram.tetrahedra[slot].atoms;
        for (int atom : corners) {
            // An atom recurs in several shell tetrahedra; the stamp gives it one face, made from
            // the first tetrahedron that shows it.
            if (atom == central || scratch.face_stamp[atom] == scratch.stamp) continue;
            scratch.face_stamp[atom] = scratch.stamp;
            // Indices from n_input_atoms on are enclosing atoms. A face towards one means the
            // input atoms alone do not bound the cell, so it is marked open and exempt from the
            // solid angle check.
            closed = closed && atom < static_cast<int>(diagram.n_input_atoms);
            walk_ring(diagram, slot, atom);
            VoronoiFace face = make_face(diagram.atoms[atom]);
            const double distance =
                get_distance(diagram.positions[atom], diagram.positions[central]);
            polyhedron.surface_area += face.surface_area;
            // The face lies on the plane halfway to the ligand, so it is the base of a pyramid of
            // height distance / 2, with volume area * (distance / 2) / 3. Distance 3 and area 4
            // give 2.
            polyhedron.volume += distance * face.surface_area / 6.0;
            total_solid_angle += face.solid_angle;
            scratch.faces.push_back(std::move(face));
        }
    }
    // A closed cell whose faces do not cover the sphere around its atom would be reported with
    // a wrong volume and the wrong ligands: it is refused.
    if (closed && std::fabs(total_solid_angle - 4.0 * PI) > CLOSED_CELL_SOLID_ANGLE_TOLERANCE)
        fail("the faces of a cell do not close around its atom");
    polyhedron.dict_voronoi_faces_by_atom.assign(std::make_move_iterator(scratch.faces.begin()),
                                                 std::make_move_iterator(scratch.faces.end()));
    polyhedron.face_vertices.assign(scratch.face_vertices.begin(), scratch.face_vertices.end());
    polyhedron.voronoi_vertices.assign(scratch.vertices.begin(), scratch.vertices.end());
    polyhedron.is_closed = closed;
    return polyhedron;
}

// Keeps the order of the faces; a face exactly at omega_min is left out.
std::vector<AtomPtr> get_valid_ligands(const VoronoiPolyhedron& polyhedron,
                                       const SiteMap& dict_valid_ligands, double omega_min) {
    std::vector<AtomPtr> ligands;
    ligands.reserve(polyhedron.dict_voronoi_faces_by_atom.size());
    for (const VoronoiFace& face : polyhedron.dict_voronoi_faces_by_atom)
        if (face.solid_angle > omega_min && dict_valid_ligands.find(face.ligand_atom->name))
            ligands.push_back(face.ligand_atom);
    return ligands;
}

// Coordinates are relative to the central atom. The reference lasts only as long as the
// polyhedron.
const std::vector<Vec>& get_voronoi_vertices_around_central_atom(
    const VoronoiPolyhedron& polyhedron) {
    return polyhedron.voronoi_vertices;
}

int count_voronoi_faces(const VoronoiPolyhedron& polyhedron) {
    return static_cast<int>(std::count_if(
        polyhedron.dict_voronoi_faces_by_atom.begin(), polyhedron.dict_voronoi_faces_by_atom.end(),
        [](const VoronoiFace& f) { return f.solid_angle > 0.0; }));
}

// Solid angle of the triangle a, b, c seen from the zero point, from tan(angle / 2) = n / d. The
// absolute value makes the order of the corners irrelevant. Three perpendicular unit vectors give
// n = 1, d = 1 and so PI / 2, an eighth of the sphere.
double get_solid_angle(const Vec& a, const Vec& b, const Vec& c) {
    const double la = get_length(a), lb = get_length(b), lc = get_length(c);
    const double n = std::fabs(dot(a, cross(b, c)));
    const double d = la * lb * lc + la * dot(b, c) + lb * dot(a, c) + lc * dot(a, b);
    // For negative d the arctangent is not positive; adding PI moves the half angle into the range
    // from PI / 2 to PI, for triangles covering more than a quarter of the sphere.
    if (d < 0.0) return 2.0 * (std::atan(n / d) + PI);
    if (d == 0.0) return PI;
    return 2.0 * std::atan(n / d);
}

}  // namespace kv
