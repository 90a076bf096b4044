// Runs the Voronoi step on one structure file with every atom central and ligand, and prints
// the processor time of the step, the number of cells, and the volume of the cells of the
// atoms of one unit cell (each site's cell times its number of equivalent positions) against
// the cell volume. With --volumes, one line "name volume" per site follows. Used by
// scripts/compare_voro to set our cells beside those of voro++.
// Usage: voronoi_cells FILE.cif [--volumes]
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "arrangements/voronoi_environments.h"
#include "crystal/structure.h"
#include "hull_voronoi/voronoi_polyhedron.h"
#include "record/settings.h"
#include "record/warnings.h"

// Equivalent positions of a site in the cell, those within 0.1 A of an earlier one (across
// the cell's faces too) counted once, as the supercell makes its copies.
double count_distinct_images(const kv::Structure& structure, const kv::Vec& vec_fract) {
    constexpr double same = 0.1;
    std::vector<kv::Vec> kept;
    for (const kv::Vec& image : structure.generate_equivalent_coordinates_in_cell(vec_fract)) {
        bool seen = false;
        for (const kv::Vec& other : kept) {
            kv::Vec d{};
            for (int k = 0; k < 3; ++k)
                d[k] = image[k] - other[k] - std::round(image[k] - other[k]);
            const kv::Vec cart = kv::coordinate_transformation(d, structure.matrix_to_cart);
            seen = seen || kv::get_length(cart) < same;
        }
        if (!seen) kept.push_back(image);
    }
    return static_cast<double>(kept.size());
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: voronoi_cells FILE.cif [--volumes]\n");
        return 2;
    }
    const std::filesystem::path path = std::filesystem::absolute(argv[1]);
    const bool print_volumes = argc > 2 && std::string(argv[2]) == "--volumes";
    kv::Value settings = kv::DICT_INPUT_DEFAULT();
    settings.set("input_dir", path.parent_path().string() + "/");
    settings.set("use_voronoi_method", true);
    kv::Value warnings = kv::create_warning_catalogue();
    try {
        kv::Structure structure = kv::read_structure(
            {path.parent_path().string() + "/", path.filename().string()}, settings, warnings);
        const std::clock_t start = std::clock();
        kv::create_voronoi_diagram(structure, true);
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        const kv::Mat& m = structure.matrix_to_cart;
        const double cell_volume = std::fabs(m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                                             m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                                             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]));
        double sum = 0.0;
        size_t present = 0;
        for (const kv::ArrangementData& data : structure.data_for_arrangements) {
            const kv::VoronoiPolyhedron& p = *data.voronoi_polyhedron;
            present += p.is_present() ? 1 : 0;
            sum += count_distinct_images(structure, p.central_atom->vec_fract) * p.volume;
        }
        std::printf("atoms %zu cells %zu seconds %.4f volume_sum %.10f cell_volume %.10f\n",
                    structure.dict_central.size(), present, seconds, sum, cell_volume);
        if (print_volumes)
            for (const kv::ArrangementData& data : structure.data_for_arrangements)
                std::printf("%s %.10f\n", data.voronoi_polyhedron->central_atom->name.c_str(),
                            data.voronoi_polyhedron->volume);
    } catch (const kv::ConstructionFailure& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 2;
    }
    return 0;
}
