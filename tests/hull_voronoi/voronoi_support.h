// Test helpers for tetrahedralisations and Voronoi cells: atoms at given places, the point set
// of the scipy fixture with its reference cells, and the structural checks of a diagram.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hull_voronoi/delaunay.h"

namespace kv::testing {

inline std::vector<AtomPtr> atoms_at(const std::vector<Vec>& positions, const Vec& shift = {}) {
    std::vector<AtomPtr> atoms;
    for (size_t i = 0; i < positions.size(); ++i) {
        auto a = std::make_shared<Atom>();
        a->index = static_cast<long>(i);
        a->name = "X" + std::to_string(i);
        a->vec_cart = add_vec(positions[i], shift);
        a->vec_fract = a->vec_cart;
        atoms.push_back(a);
    }
    return atoms;
}

struct ReferenceFace {
    int neighbor;
    double area;
};
struct ReferenceCell {
    int index;
    double volume;
    double area;
    std::vector<ReferenceFace> faces;  // by neighbour index
};
struct ReferenceCells {
    std::vector<Vec> points;
    std::vector<ReferenceCell> cells;
};

// Random points in general position and their cells as scipy.spatial computed them.
inline ReferenceCells read_reference_cells() {
    std::ifstream in(std::string(KESTROVAN_FIXTURES) + "/voronoi/random_cells.txt");
    ReferenceCells r;
    size_t n = 0;
    in >> n;
    r.points.resize(n);
    for (Vec& p : r.points) in >> p[0] >> p[1] >> p[2];
    size_t n_cells = 0;
    in >> n_cells;
    r.cells.resize(n_cells);
    for (ReferenceCell& c : r.cells) {
        size_t n_faces = 0;
        in >> c.index >> c.volume >> c.area >> n_faces;
        c.faces.resize(n_faces);
        for (ReferenceFace& f : c.faces) in >> f.neighbor >> f.area;
    }
    EXPECT_TRUE(in.good()) << "unreadable fixture random_cells.txt";
    return r;
}

// Every live tetrahedron links back from each neighbour, and the two share three atoms.
inline void expect_consistent_links(const VoronoiDiagram& d) {
    for (int slot : d.get_live_tetrahedra()) {
        const DelaunayTetrahedron& t = d.tetrahedra[slot];
        for (int s = 0; s < 4; ++s) {
            const int nb = t.neighbors[s];
            if (nb == NO_TETRAHEDRON) continue;
            ASSERT_TRUE(d.tetrahedra[nb].alive);
            ASSERT_GE(d.tetrahedra[nb].slot_of_neighbor(slot), 0);
            int shared = 0;
            for (int a : t.atoms) shared += d.tetrahedra[nb].has_atom(a) ? 1 : 0;
            EXPECT_EQ(shared, 3);
            EXPECT_FALSE(d.tetrahedra[nb].has_atom(t.atoms[s]));
        }
    }
}

// No input atom lies inside the circumsphere of a live tetrahedron of input atoms beyond the
// relative tolerance.
inline void expect_empty_spheres(const VoronoiDiagram& d, double tolerance) {
    const int n = static_cast<int>(d.n_input_atoms);
    for (int slot : d.get_live_tetrahedra()) {
        const DelaunayTetrahedron& t = d.tetrahedra[slot];
        bool real = true;
        for (int a : t.atoms) real = real && a < n;
        if (!real) continue;
        for (int i = 0; i < n; ++i) {
            if (!t.has_atom(i)) {
                ASSERT_GT(get_squared_distance(d.positions[i], t.circumcenter),
                          t.squared_circumradius * (1.0 - tolerance));
            }
        }
    }
}

}  // namespace kv::testing
