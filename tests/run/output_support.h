// Shared pieces of the output tests: two small arrangements whose numbers can be worked out by
// hand, with fits set up directly rather than optimised, so every printed value is known.
//
// Octahedron: Fe1 at (5, 5, 5) in a cubic 10 Angstrom cell (octa.cif), O1..O6 at 2 Angstrom
// along +z, +x, +y, -x, -y, -z. Its >octahedron fit pairs every O with itself except the top
// model vertex, which stands at (0, 0, 2.1): one deviation of 10 pm along the model axis z.
//
// Square: a molecule of four C at 1 Angstrom from (5, 5, 5) in the yz plane (square.xyz, the
// 1000 Angstrom cube), fitted perfectly by >square with the model axis along x.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../crystal/reading.h"
#include "../fitting/fitting_support.h"
#include "crystal/structure.h"
#include "hull_voronoi/convex_hull.h"
#include "run/output_files.h"

namespace kv::testing {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline std::vector<std::string> list_folder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline Mat diagonal(double f) {
    return {Vec{f, 0.0, 0.0}, Vec{0.0, f, 0.0}, Vec{0.0, 0.0, f}};
}

inline const Vec OCTAHEDRON_CENTRE{5.0, 5.0, 5.0};

inline std::vector<ArrangementAtom> octahedron_atoms(const std::string& central = "Fe1") {
    const Vec& c = OCTAHEDRON_CENTRE;
    return {{central, "Fe", c},
            {"O1", "O", add_vec(c, {0, 0, 2})},
            {"O2", "O", add_vec(c, {2, 0, 0})},
            {"O3", "O", add_vec(c, {0, 2, 0})},
            {"O4", "O", add_vec(c, {-2, 0, 0})},
            {"O5", "O", add_vec(c, {0, -2, 0})},
            {"O6", "O", add_vec(c, {0, 0, -2})}};
}

inline std::shared_ptr<AtomArrangement> make_octahedron(RunRecords& run, const ModelSet& set,
                                                        const std::string& file = "octa.cif",
                                                        const std::string& central = "Fe1",
                                                        const Mat& to_fract = diagonal(0.1)) {
    return std::make_shared<AtomArrangement>(
        ArrangementSource{file, {0, 0, 0}, to_fract}, octahedron_atoms(central), 1,
        ArrangementType::Coordination, run.dict_input, run.dict_warnings, set.library);
}

inline ModelFit make_octahedron_fit(const AtomArrangement& a, const ModelSet& set) {
    const PreparedModel& p = set.prepared(">octahedron");
    ModelFit fit(a.view, p.versions.front(), a.vecs_to_fit, {0, 1, 2, 3, 4, 5}, p.precursor);
    fit.belts_model = a.vecs_to_fit;
    fit.belts_model[0] = {0.0, 0.0, 2.1};
    fit.model_axis = {0.0, 0.0, 1.0};
    fit.values = {2.0};
    // Squared deviations 0.01 over a total of 6 * 4 squared distances.
    fit.delta = 100.0 * std::sqrt(0.01 / 24.0);
    fit.delta_taxed = fit.delta + 1.5;
    fit.avg_difference = 0.1 / 6.0;
    fit.avg_difference_radial = 0.1 / 6.0;
    fit.avg_difference_angular = 0.0;
    return fit;
}

inline std::shared_ptr<AtomArrangement> make_square(RunRecords& run, const ModelSet& set,
                                                    const std::string& file = "square.xyz") {
    const Vec& c = OCTAHEDRON_CENTRE;
    std::vector<ArrangementAtom> atoms{{"C1", "C", add_vec(c, {0, 1, 0})},
                                       {"C2", "C", add_vec(c, {0, 0, 1})},
                                       {"C3", "C", add_vec(c, {0, -1, 0})},
                                       {"C4", "C", add_vec(c, {0, 0, -1})}};
    return std::make_shared<AtomArrangement>(ArrangementSource{file, {0, 0, 0}, diagonal(0.001)},
                                             std::move(atoms), 0, ArrangementType::Molecule,
                                             run.dict_input, run.dict_warnings, set.library);
}

inline ModelFit make_square_fit(const AtomArrangement& a, const ModelSet& set) {
    const PreparedModel& p = set.prepared(">square");
    ModelFit fit(a.view, p.versions.front(), a.vecs_to_fit, {0, 1, 2, 3}, p.precursor);
    fit.belts_model = a.vecs_to_fit;
    fit.model_axis = {1.0, 0.0, 0.0};
    fit.values = {1.0};
    fit.delta = 0.0;
    fit.delta_taxed = 1.5;
    return fit;
}

// A structure read from a fixture file copied into the test's input folder, which must be the
// input_dir of the run's record (so the output folder lies in it too).
inline std::unique_ptr<Structure> read_fixture_structure(const InputFolder& folder,
                                                         const std::string& name, RunRecords& run) {
    folder.write(name, read_text(std::string(KESTROVAN_FIXTURES) + "/output/" + name));
    return std::make_unique<Structure>(
        read_structure({folder.dir(), name}, run.dict_input, run.dict_warnings));
}

inline void add_model_hull(ModelFit& fit) {
    fit.model_hull = std::make_shared<const ConvexHull>(fit.belts_model, true);
}

}  // namespace kv::testing
