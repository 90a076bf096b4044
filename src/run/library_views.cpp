#include "run/library_views.h"

namespace kv {

LibraryViews get_library_views(const Library& library, const Value& set_ignored_blueprints,
                               const std::set<std::string>& blocked) {
    LibraryViews views;
    for (const LibraryBucket& bucket : library) {
        LibraryBucket kept{bucket.n_vertices, {}};
        for (const Blueprint& bp : bucket.blueprints) {
            const bool ignored = set_ignored_blueprints.is_collection() &&
                                 set_ignored_blueprints.holds(Value(bp.name));
            if (!ignored && !blocked.contains(bp.name)) kept.blueprints.push_back(bp);
        }
        if (kept.blueprints.empty()) continue;
        views.minimal.push_back(std::move(kept));
        views.full.push_back(bucket);
    }
    return views;
}

}  // namespace kv
