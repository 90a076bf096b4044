/*
 * Derives a run's full and minimal library views from one library. share_library_views first scans
 * for a reason to leave something out and copies through get_library_views only if it finds one.
 */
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
        // A bucket left without models drops out of both views, so they stay aligned bucket by
        // bucket. With one of three models ignored, minimal holds two and full three.
        if (kept.blueprints.empty()) continue;
        views.minimal.push_back(std::move(kept));
        views.full.push_back(bucket);
    }
    return views;
}

SharedLibraryViews share_library_views(std::shared_ptr<const Library> library,
                                       const Value& set_ignored_blueprints,
                                       const std::set<std::string>& blocked) {
    bool leaves_out = false;
    for (const LibraryBucket& bucket : *library) {
        // get_library_views drops empty buckets, so an empty one also rules out sharing.
        if (bucket.blueprints.empty()) leaves_out = true;
        for (const Blueprint& bp : bucket.blueprints)
            if (blocked.contains(bp.name) || (set_ignored_blueprints.is_collection() &&
                                              set_ignored_blueprints.holds(Value(bp.name))))
                leaves_out = true;
    }
    // Both pointers then share ownership of the one library.
    if (!leaves_out) return {library, library};
    LibraryViews views = get_library_views(*library, set_ignored_blueprints, blocked);
    return {std::make_shared<const Library>(std::move(views.full)),
            std::make_shared<const Library>(std::move(views.minimal))};
}

}  // namespace kv
