#include "run/stored_schemes.h"

namespace kv {

SchemeTables get_scheme_tables() {
    SchemeTables tables;
    tables.builtin.entries = DICT_CARVING_INSTRUCTIONS();
    tables.check = [](const Value& record) { return validate_carving_scheme(record); };
    return tables;
}

CarvingSchemeTable read_stored_carving_schemes(const std::filesystem::path& dir) {
    // The built-in table and its check are the same for every call of a process.
    static const SchemeTables tables = get_scheme_tables();
    return read_carving_schemes_file(dir, tables).entries;
}

}  // namespace kv
