/*
 * Repackages the knife's scheme table as one Value map, built on the first call and shared
 * afterwards; the synonyms are passed through by reference.
 */
#include "ui/carving_schemes.h"

#include "topology/carving_schemes.h"

namespace kv::ui {

const Value& DICT_CARVING_INSTRUCTIONS() {
    static const Value table = [] {
        Value map = Value::map();
        for (const auto& [name, record] : kv::DICT_CARVING_INSTRUCTIONS()) map.set(name, record);
        return map;
    }();
    return table;
}

const std::vector<std::pair<std::string, std::string>>& DICT_CARVING_SYNONYMS() {
    return kv::DICT_CARVING_SYNONYMS();
}

}  // namespace kv::ui
