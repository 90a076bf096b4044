#include "hull_voronoi/voronoi_polyhedron.h"

#include <algorithm>
#include <unordered_map>

#include "hull_voronoi/convex_hull.h"

namespace kv {

namespace {

[[noreturn]] void fail(const char* what) {
    throw ConstructionFailure(std::string("Voronoi polyhedron failed: ") + what);
}

Decimal squared_distance(const DecimalVec& a, const DecimalVec& b) {
    const Decimal x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

// The shell of the central atom: the tetrahedra with it as a corner, flooded across the faces
// that contain it.
std::vector<int> collect_tetrahedra_in_shell(const VoronoiDiagram& diagram, int start,
                                             int central) {
    std::vector<int> shell{start};
    std::unordered_map<int, bool> seen{{start, true}};
    for (size_t k = 0; k < shell.size(); ++k) {
        const DelaunayTetrahedron& t = diagram.tetrahedra[shell[k]];
        for (int s = 0; s < 4; ++s) {
            const int nb = t.neighbors[s];
            if (t.atoms[s] == central || nb == NO_TETRAHEDRON || seen.count(nb)) continue;
            seen.emplace(nb, true);
            shell.push_back(nb);
        }
    }
    return shell;
}

class ShellVertices {
  public:
    ShellVertices(VoronoiDiagram& diagram, const std::vector<int>& shell, int central)
        : diagram_(diagram) {
        for (size_t k = 0; k < shell.size(); ++k) place_.emplace(shell[k], k);
        group_.assign(shell.size(), -1);
        const Vec& c = diagram.positions[central];
        for (size_t k = 0; k < shell.size(); ++k) {
            if (group_[k] >= 0) continue;
            const int g = static_cast<int>(vertices.size());
            vertices.push_back(diff(diagram.tetrahedra[shell[k]].circumcenter, c));
            flood(shell, k, g);
        }
    }

    bool in_shell(int slot) const { return place_.count(slot) != 0; }
    // Vertex of a shell tetrahedron.
    int vertex_of(int slot) const { return group_[place_.at(slot)]; }

    std::vector<Vec> vertices;

  private:
    // Gives group g to every shell tetrahedron reachable from shell[k] through neighbours with
    // a coinciding circumcentre.
    void flood(const std::vector<int>& shell, size_t k, int g) {
        std::vector<size_t> stack{k};
        group_[k] = g;
        while (!stack.empty()) {
            const int slot = shell[stack.back()];
            stack.pop_back();
            for (int nb : diagram_.tetrahedra[slot].neighbors) {
                const auto it = place_.find(nb);
                if (it == place_.end() || group_[it->second] >= 0) continue;
                if (!coincide(slot, nb)) continue;
                group_[it->second] = g;
                stack.push_back(it->second);
            }
        }
    }

    bool coincide(int a, int b) {
        const DelaunayTetrahedron& ta = diagram_.tetrahedra[a];
        const DelaunayTetrahedron& tb = diagram_.tetrahedra[b];
        const double d2 = get_squared_distance(ta.circumcenter, tb.circumcenter);
        if (d2 <= MERGE_FLOAT_SAME) return true;
        if (!(d2 < MERGE_FLOAT_APART)) return false;
        const DecimalVec* ca = diagram_.get_decimal_circumcenter(a);
        const DecimalVec* cb = diagram_.get_decimal_circumcenter(b);
        if (!ca || !cb) return false;
        return squared_distance(*ca, *cb) < Decimal(MERGE_SQUARED_DISTANCE);
    }

    VoronoiDiagram& diagram_;
    std::unordered_map<int, size_t> place_;
    std::vector<int> group_;
};

// The ring of shell tetrahedra around the edge from the central atom to `atom`, from `start`.
std::vector<int> walk_ring(const VoronoiDiagram& diagram, const ShellVertices& shell, int start,
                           int atom, size_t shell_size) {
    std::vector<int> ring{start};
    int previous = NO_TETRAHEDRON, current = start;
    while (true) {
        int next = NO_TETRAHEDRON;
        for (int nb : diagram.tetrahedra[current].neighbors) {
            if (nb == NO_TETRAHEDRON || nb == previous || !shell.in_shell(nb) ||
                !diagram.tetrahedra[nb].has_atom(atom))
                continue;
            next = nb;
            break;
        }
        if (next == NO_TETRAHEDRON) fail("a ring of tetrahedra around an edge is broken");
        if (next == start) return ring;
        if (ring.size() >= shell_size) fail("a ring of tetrahedra around an edge does not close");
        ring.push_back(next);
        previous = current;
        current = next;
    }
}

VoronoiFace make_face(const AtomPtr& ligand, const std::vector<int>& ring,
                      const ShellVertices& shell) {
    std::vector<int> ids;
    for (int slot : ring) {
        const int v = shell.vertex_of(slot);
        if ((ids.empty() || ids.back() != v)) ids.push_back(v);
    }
    while (ids.size() > 1 && ids.front() == ids.back()) ids.pop_back();
    VoronoiFace face;
    face.ligand_atom = ligand;
    for (int v : ids) face.vertices.push_back(shell.vertices[v]);
    if (face.vertices.size() >= 3) {
        face.surface_area = get_surface_area(face.vertices);
        for (size_t k = 2; k < face.vertices.size(); ++k)
            face.solid_angle +=
                get_solid_angle(face.vertices[0], face.vertices[k - 1], face.vertices[k]);
    }
    return face;
}

}  // namespace

const VoronoiPolyhedron ZERO_VORONOI_POLYHEDRON{};

VoronoiPolyhedron get_voronoi_polyhedron(VoronoiDiagram& diagram, const AtomPtr& central_atom) {
    const int central = diagram.find_atom(central_atom.get());
    const int start = diagram.find_tetrahedron_with_atom(central);
    if (start == NO_TETRAHEDRON) fail("the central atom is in no tetrahedron");
    const std::vector<int> shell = collect_tetrahedra_in_shell(diagram, start, central);
    const ShellVertices vertices(diagram, shell, central);

    VoronoiPolyhedron polyhedron;
    polyhedron.central_atom = central_atom;
    for (int slot : shell) polyhedron.delaunay_tetrahedra.push_back(diagram.tetrahedra[slot].index);
    std::unordered_map<int, bool> has_face;
    bool closed = true;
    double total_solid_angle = 0.0;
    for (int slot : shell) {
        const std::array<int, 4> corners = diagram.tetrahedra[slot].atoms;
        for (int atom : corners) {
            if (atom == central || has_face.count(atom)) continue;
            has_face.emplace(atom, true);
            closed = closed && atom < static_cast<int>(diagram.n_input_atoms);
            const std::vector<int> ring = walk_ring(diagram, vertices, slot, atom, shell.size());
            VoronoiFace face = make_face(diagram.atoms[atom], ring, vertices);
            const double distance =
                get_distance(diagram.positions[atom], diagram.positions[central]);
            polyhedron.surface_area += face.surface_area;
            polyhedron.volume += distance * face.surface_area / 6.0;
            total_solid_angle += face.solid_angle;
            polyhedron.dict_voronoi_faces_by_atom.push_back(std::move(face));
        }
    }
    // Coplanar and cospherical atoms a hair off their common planes and spheres can leave
    // tetrahedra folded over flat ones; the faces of a cell among them then overlap or leave
    // gaps. A closed cell whose faces do not cover the sphere around its atom is refused rather
    // than reported with a wrong volume and the wrong ligands.
    if (closed && std::fabs(total_solid_angle - 4.0 * PI) > CLOSED_CELL_SOLID_ANGLE_TOLERANCE)
        fail("the faces of a cell do not close around its atom");
    polyhedron.voronoi_vertices = vertices.vertices;
    polyhedron.is_closed = closed;
    return polyhedron;
}

std::vector<AtomPtr> get_valid_ligands(const VoronoiPolyhedron& polyhedron,
                                       const SiteMap& dict_valid_ligands, double omega_min) {
    std::vector<AtomPtr> ligands;
    for (const VoronoiFace& face : polyhedron.dict_voronoi_faces_by_atom)
        if (dict_valid_ligands.find(face.ligand_atom->name) && face.solid_angle > omega_min)
            ligands.push_back(face.ligand_atom);
    return ligands;
}

const std::vector<Vec>& get_voronoi_vertices_around_central_atom(
    const VoronoiPolyhedron& polyhedron) {
    return polyhedron.voronoi_vertices;
}

int count_voronoi_faces(const VoronoiPolyhedron& polyhedron) {
    return static_cast<int>(std::count_if(
        polyhedron.dict_voronoi_faces_by_atom.begin(), polyhedron.dict_voronoi_faces_by_atom.end(),
        [](const VoronoiFace& f) { return f.solid_angle > 0.0; }));
}

double get_solid_angle(const Vec& a, const Vec& b, const Vec& c) {
    const double la = get_length(a), lb = get_length(b), lc = get_length(c);
    const double n = std::fabs(dot(a, cross(b, c)));
    const double d = la * lb * lc + la * dot(b, c) + lb * dot(a, c) + lc * dot(a, b);
    if (d < 0.0) return 2.0 * (std::atan(n / d) + PI);
    if (d == 0.0) return PI;
    return 2.0 * std::atan(n / d);
}

}  // namespace kv
