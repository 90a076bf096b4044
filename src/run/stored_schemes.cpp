#include "run/stored_schemes.h"

namespace kv {

SchemeTables get_scheme_tables() {
    SchemeTables tables;
    tables.builtin.entries = DICT_CARVING_INSTRUCTIONS();
    tables.check = [](const Value& record) { return validate_carving_scheme(record); };
    return tables;
}

CarvingSchemeTable read_stored_carving_schemes(const std::filesystem::path& dir) {
    return transfer_config(dir, false, get_scheme_tables()).dict_carving_instructions.entries;
}

}  // namespace kv
