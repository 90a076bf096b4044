/*
 * Works out which settings to enable or disable after a controlling setting is filled or emptied.
 * A fixed table lists, per controlling key, the keys it excludes and those that depend on it; the
 * caller tells through a callback what is filled and applies the returned changes itself.
 */
#include "run/enabling_rules.h"

namespace kv {

// Exclusions between two controlling keys are entered in both rows. get_enabling_changes looks at
// the other key's own row, so a one-sided entry would let that key be enabled beside a filled
// rival.
const std::vector<EnablingRelation>& ENABLING_RELATIONS() {
    static const std::vector<EnablingRelation> relations{
        {"use_gap_method",
         {"use_voronoi_method", "fit_voronoi", "molecules_are_nuclei", "d_min", "d_max", "cn_max"},
         {"coordination_spheres", "coordination_spheres_step"}},
        {"use_voronoi_method",
         {"use_gap_method", "fit_voronoi", "molecules_are_nuclei", "fit_excludes_embedded_ligands",
          "d_min", "d_max", "cn_max"},
         {"min_solid_angle_voronoi"}},
        {"fit_voronoi",
         {"use_gap_method", "use_voronoi_method", "molecules_are_nuclei",
          "fit_excludes_embedded_ligands", "d_min", "d_max", "cn_max"},
         {}},
        {"molecules_are_nuclei",
         {"use_gap_method", "use_voronoi_method", "fit_voronoi", "fit_excludes_embedded_ligands"},
         {}},
        {"fit_excludes_embedded_ligands",
         {"use_voronoi_method", "fit_voronoi", "molecules_are_nuclei"},
         {}},
        {"custom_axis", {}, {"custom_axis_optimizable"}},
    };
    return relations;
}

const EnablingRelation* find_enabling_relation(std::string_view key) {
    for (const EnablingRelation& r : ENABLING_RELATIONS())
        if (key == r.controlling) return &r;
    return nullptr;
}

std::vector<std::pair<std::string, bool>> get_enabling_changes(
    std::string_view controlling, const std::function<bool(std::string_view key)>& filled) {
    std::vector<std::pair<std::string, bool>> changes;
    const EnablingRelation* relation = find_enabling_relation(controlling);
    if (!relation) return changes;
    const bool is_filled = filled(controlling);
    for (std::string_view key : relation->incompatible) {
        bool enabled = !is_filled;
        // Emptying one key does not free another that a third still excludes: with use_gap_method
        // emptied and fit_excludes_embedded_ligands filled, molecules_are_nuclei stays disabled.
        if (enabled)
            if (const EnablingRelation* own = find_enabling_relation(key))
                for (std::string_view other : own->incompatible)
                    if (find_enabling_relation(other) && filled(other)) enabled = false;
        changes.emplace_back(std::string(key), enabled);
    }
    for (std::string_view key : relation->dependants)
        changes.emplace_back(std::string(key), is_filled);
    return changes;
}

}  // namespace kv
