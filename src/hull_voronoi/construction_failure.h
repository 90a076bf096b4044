// The one failure of the geometric constructions (hulls, tetrahedralisations, Voronoi cells, the
// knife): a construction either completes or throws this, and its creator puts a sentinel in its
// place and records a warning. Creators do not distinguish causes, so the text is only for logs.
#pragma once

#include <stdexcept>

namespace kv {

struct ConstructionFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kv
