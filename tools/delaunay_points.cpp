// Reads points in the input format of the qhull programs ("3", the count, then one "x y z" a
// line) from standard input, builds their Delaunay tetrahedralisation and prints the number of
// tetrahedra of input points and the construction time in seconds. Used by
// scripts/compare_qdelaunay to time the same points as qdelaunay.
#include <chrono>
#include <iostream>
#include <vector>

#include "hull_voronoi/delaunay.h"

int main() {
    int dimension = 0;
    size_t n = 0;
    if (!(std::cin >> dimension >> n) || dimension != 3) {
        std::cerr << "expected '3', the number of points, then the points\n";
        return 2;
    }
    std::vector<kv::AtomPtr> atoms;
    atoms.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        auto a = std::make_shared<kv::Atom>();
        if (!(std::cin >> a->vec_cart[0] >> a->vec_cart[1] >> a->vec_cart[2])) {
            std::cerr << "point " << i + 1 << " is missing or not a number\n";
            return 2;
        }
        a->vec_fract = a->vec_cart;
        atoms.push_back(std::move(a));
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        const kv::VoronoiDiagram diagram(atoms);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t real = 0;
        for (int slot : diagram.get_live_tetrahedra()) {
            bool inner = true;
            for (int a : diagram.tetrahedra[slot].atoms)
                inner = inner && a < static_cast<int>(diagram.n_input_atoms);
            real += inner ? 1 : 0;
        }
        std::cout << real << " " << seconds << "\n";
    } catch (const kv::ConstructionFailure& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
