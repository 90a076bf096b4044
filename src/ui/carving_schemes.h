// The built-in carving schemes as the connectivity panel offers them: scheme name -> scheme
// record (strategy, sizes, connectivities, ring patterns), in their fixed order, read once from
// embedded literal lines; and the synonyms that stand for some of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "record/value.h"

namespace kv::ui {

const Value& DICT_CARVING_INSTRUCTIONS();
const std::vector<std::pair<std::string, std::string>>& DICT_CARVING_SYNONYMS();

}  // namespace kv::ui
