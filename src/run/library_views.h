// The library views of a run: the models left after the blocked and the ignored ones, by vertex
// count, and the complete buckets of those vertex counts.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "models/library.h"
#include "record/value.h"

namespace kv {

// The two library views a run selects from: the minimal view leaves out the ignored and the
// blocked models, the full view keeps the complete buckets of the vertex counts the minimal view
// still has.
struct LibraryViews {
    Library full;
    Library minimal;
};
LibraryViews get_library_views(const Library& library, const Value& set_ignored_blueprints,
                               const std::set<std::string>& blocked = {});

// The same views without copies where they can be had: when no model is left out (and no
// bucket is empty), both views are the library itself.
struct SharedLibraryViews {
    std::shared_ptr<const Library> full;
    std::shared_ptr<const Library> minimal;
};
SharedLibraryViews share_library_views(std::shared_ptr<const Library> library,
                                       const Value& set_ignored_blueprints,
                                       const std::set<std::string>& blocked = {});

}  // namespace kv
