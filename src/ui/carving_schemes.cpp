#include "ui/carving_schemes.h"

#include <sstream>
#include <string_view>

namespace kv::ui {

namespace {

// One scheme a line: 'name';{record}.
constexpr std::string_view SCHEME_LINES = R"kv(
'rings[n<=8]';{'strategy': 'rings', 'ring_sizes': [3, 4, 5, 6, 7, 8]}
'pyramids[n_base<=6]';{'strategy': 'pyramids', 'ring_sizes': [3, 4, 5, 6]}
'bipyramids[n_base<=6]';{'strategy': 'bipyramids', 'ring_sizes': [3, 4, 5, 6]}
'prisms[n_base<=6]';{'strategy': 'prisms', 'ring_sizes': [3, 4, 5, 6]}
'antiprisms[n_base<=6]';{'strategy': 'antiprisms', 'ring_sizes': [3, 4, 5, 6]}
'fullerenes';{'strategy': 'cages', 'n_min': 20, 'connectivities': [3], 'ring_sizes': [5, 6]}
'deltahedra';{'strategy': 'cages', 'n_min': 4, 'connectivities': [3, 4, 5, 6, 7, 8], 'ring_sizes': [3]}
'tetrahedra';{'strategy': 'pyramids', 'ring_sizes': [3]}
'octahedra';{'strategy': 'antiprisms', 'ring_sizes': [3]}
'cubes';{'strategy': 'prisms', 'ring_sizes': [4]}
'icosahedra';{'strategy': 'cages', 'n_min': 12, 'n_max': 12, 'connectivities': [5], 'ring_sizes': [3]}
'pentagonal_dodecahedra';{'strategy': 'cages', 'n_min': 20, 'n_max': 20, 'connectivities': [3], 'ring_sizes': [5]}
'cuboctahedra';{'strategy': 'cages', 'n_min': 12, 'n_max': 12, 'connectivities': [4], 'ring_sizes': [3, 4], 'n_ring_sequences': 1}
'gyrobifastigia';{'strategy': 'rings_of_rings', 'n_min': 8, 'n_max': 8, 'connectivities': [3, 4], 'ring_sizes': [3], 'ring_counts': [4], 'ring_connections': [1]}
'anticuboctahedra';{'strategy': 'cages', 'n_min': 12, 'n_max': 12, 'connectivities': [4], 'ring_sizes': [3, 4], 'ring_counts': [8, 6], 'n_ring_sequences': 2}
'adamantane_cages';{'strategy': 'cages', 'n_min': 10, 'n_max': 10, 'connectivities': [2, 3], 'connectivity_counts': [6, 4], 'ring_sizes': [6], 'ring_counts': [4]}
'sodalite_cages';{'strategy': 'cages', 'n_min': 24, 'n_max': 24, 'connectivities': [3], 'ring_sizes': [4, 6]}
'faujasite_supercages';{'strategy': 'cages', 'n_min': 48, 'n_max': 48, 'connectivities': [3], 'ring_sizes': [4, 6, 12], 'ring_counts': [18, 4, 4], 'n_ring_sequences': 3}
'ZTA_supercages';{'strategy': 'cages', 'n_min': 48, 'n_max': 48, 'connectivities': [3], 'ring_sizes': [4, 6, 8], 'ring_counts': [12, 8, 6], 'n_ring_sequences': 2}
'snub_cubes';{'strategy': 'cages', 'n_min': 24, 'n_max': 24, 'connectivities': [5], 'ring_sizes': [3, 4], 'ring_counts': [32, 6], 'n_ring_sequences': 1}
'rhombicuboctahedra';{'strategy': 'cages', 'n_min': 24, 'n_max': 24, 'connectivities': [4], 'ring_sizes': [3, 4], 'ring_counts': [8, 18], 'n_ring_sequences': 1}
'rhombic_dodecahedra';{'strategy': 'cages', 'n_min': 14, 'n_max': 14, 'connectivities': [3, 4], 'ring_sizes': [4], 'n_ring_sequences': 2}
'tripods';{'strategy': 'dendrites', 'connectivities': [1, 3], 'connectivity_counts': [3, 1]}
'methane_units';{'strategy': 'dendrites', 'connectivities': [1, 4], 'connectivity_counts': [4, 1]}
'ethene_units';{'strategy': 'dendrites', 'connectivities': [1, 3], 'connectivity_counts': [4, 2]}
'ethane_units';{'strategy': 'dendrites', 'connectivities': [1, 4], 'connectivity_counts': [6, 2]}
'fulvalene_skeletons';{'strategy': 'chains_of_rings', 'connectivities': [2, 3], 'ring_sizes': [5], 'ring_counts': [2], 'ring_connections': [0]}
'biphenyl_skeletons';{'strategy': 'chains_of_rings', 'connectivities': [2, 3], 'ring_sizes': [6], 'ring_counts': [2], 'ring_connections': [0]}
'naphthalene_skeletons';{'strategy': 'chains_of_rings', 'connectivities': [2, 3], 'ring_sizes': [6], 'ring_counts': [2], 'ring_connections': [2]}
'barrelene_skeletons';{'strategy': 'rings_of_rings', 'n_min': 8, 'n_max': 8, 'connectivities': [2, 3], 'connectivity_counts': [6, 2], 'ring_sizes': [6], 'ring_counts': [3], 'ring_connections': [4]}
'norbornene_skeletons';{'strategy': 'rings_of_rings', 'n_min': 7, 'n_max': 7, 'connectivities': [2, 3], 'connectivity_counts': [5, 2], 'ring_sizes': [5, 6], 'ring_counts': [2, 1], 'ring_connections': [3, 4]}
'porphyrin_skeletons';{'strategy': 'rings_of_rings', 'connectivities': [2, 3], 'ring_sizes': [5], 'ring_counts': [4], 'ring_connections': [-1]}
'3-membered_rings';{'strategy': 'rings', 'ring_sizes': [3]}
'4-membered_rings';{'strategy': 'rings', 'ring_sizes': [4]}
'5-membered_rings';{'strategy': 'rings', 'ring_sizes': [5]}
'6-membered_rings';{'strategy': 'rings', 'ring_sizes': [6]}
'7-membered_rings';{'strategy': 'rings', 'ring_sizes': [7]}
'8-membered_rings';{'strategy': 'rings', 'ring_sizes': [8]}
'12-membered_rings';{'strategy': 'rings', 'ring_sizes': [12]}
'18-membered_rings';{'strategy': 'rings', 'ring_sizes': [18]}
'tetragonal_pyramids';{'strategy': 'pyramids', 'ring_sizes': [4]}
'pentagonal_pyramids';{'strategy': 'pyramids', 'ring_sizes': [5]}
'hexagonal_pyramids';{'strategy': 'pyramids', 'ring_sizes': [6]}
'trigonal_bipyramids';{'strategy': 'bipyramids', 'ring_sizes': [3]}
'pentagonal_bipyramids';{'strategy': 'bipyramids', 'ring_sizes': [5]}
'hexagonal_bipyramids';{'strategy': 'bipyramids', 'ring_sizes': [6]}
'trigonal_prisms';{'strategy': 'prisms', 'ring_sizes': [3]}
'pentagonal_prisms';{'strategy': 'prisms', 'ring_sizes': [5]}
'hexagonal_prisms';{'strategy': 'prisms', 'ring_sizes': [6]}
'heptagonal_prisms';{'strategy': 'prisms', 'ring_sizes': [7]}
'octagonal_prisms';{'strategy': 'prisms', 'ring_sizes': [8]}
'tetragonal_antiprisms';{'strategy': 'antiprisms', 'ring_sizes': [4]}
'pentagonal_antiprisms';{'strategy': 'antiprisms', 'ring_sizes': [5]}
'hexagonal_antiprisms';{'strategy': 'antiprisms', 'ring_sizes': [6]}
'heptagonal_antiprisms';{'strategy': 'antiprisms', 'ring_sizes': [7]}
'octagonal_antiprisms';{'strategy': 'antiprisms', 'ring_sizes': [8]}
)kv";

}  // namespace

const Value& DICT_CARVING_INSTRUCTIONS() {
    static const Value schemes = [] {
        Value map = Value::map();
        std::istringstream in{std::string(SCHEME_LINES)};
        std::string line;
        while (std::getline(in, line)) {
            const auto split = line.find(';');
            if (split == std::string::npos) continue;
            map.set(parse_literal(line.substr(0, split)), parse_literal(line.substr(split + 1)));
        }
        return map;
    }();
    return schemes;
}

const std::vector<std::pair<std::string, std::string>>& DICT_CARVING_SYNONYMS() {
    static const std::vector<std::pair<std::string, std::string>> synonyms{
        {"trigonal_pyramids", "tetrahedra"},
        {"tetragonal_bipyramids", "octahedra"},
        {"dodecahedra", "pentagonal_dodecahedra"},
        {"trigonal_antiprisms", "octahedra"},
        {"tetragonal_prisms", "cubes"},
        {"truncated_octahedra", "sodalite_cages"},
        {"truncated_cuboctahedra", "ZTA_supercages"},
    };
    return synonyms;
}

}  // namespace kv::ui
