// The kinds of atom arrangement a structure yields: a coordination environment (a central atom
// and its ligands), a molecule or cluster (or a section carved from one), or a Voronoi
// polyhedron's vertices; "dummy" is the empty arrangement. Told apart by this enum everywhere;
// the text only where a report, a table or the JSON summary writes it.
#pragma once

#include <string_view>

namespace kv {

enum class ArrangementType { Coordination, Molecule, Voronoi, Dummy };

// "coordination", "molecule", "voronoi" or "dummy".
constexpr std::string_view arrangement_type_text(ArrangementType type) {
    switch (type) {
        case ArrangementType::Coordination:
            return "coordination";
        case ArrangementType::Molecule:
            return "molecule";
        case ArrangementType::Voronoi:
            return "voronoi";
        case ArrangementType::Dummy:
            break;
    }
    return "dummy";
}

}  // namespace kv
