// The built-in carving schemes as the connectivity panel offers them: the knife's table of
// scheme name -> scheme record, as one ordered settings value, and the synonyms that stand for
// some of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "record/value.h"

namespace kv::ui {

const Value& DICT_CARVING_INSTRUCTIONS();
const std::vector<std::pair<std::string, std::string>>& DICT_CARVING_SYNONYMS();

}  // namespace kv::ui
