#include "models/library.h"

namespace kv {

const Library& DICT_BLUEPRINTS() {
    // Never destroyed: the program's last moments need not free a thousand records, and
    // pointers into the library stay valid for everything that still runs at exit.
    static const Library* const library = new Library(read_library_data(BUILT_IN_LIBRARY_DATA));
    return *library;
}

const std::unordered_map<std::string, const Blueprint*>& DICT_BLUEPRINTS_BY_NAME() {
    // The map holds pointers into the static library, which lives to the end of the program and is
    // handed out only as const.
    static const auto by_name = make_library_by_name(DICT_BLUEPRINTS());
    return by_name;
}

const std::unordered_map<std::string, std::string>& DICT_MODEL_COMMENTS() {
    static const auto comments = read_comments_text(EMBEDDED_COMMENTS_TEXT);
    return comments;
}

const std::string& get_model_comment(std::string_view name) {
    static const std::string none;
    const auto& comments = DICT_MODEL_COMMENTS();
    const auto it = comments.find(std::string(name));
    return it == comments.end() ? none : it->second;
}

std::string_view get_schoenflies_symbol(std::string_view hermann_mauguin) {
    // The returned view refers to the constant table and never expires.
    for (const auto& [hm, sch] : DICT_POINT_GROUP_TO_SCH)
        if (hm == hermann_mauguin) return sch;
    return "?";
}

}  // namespace kv
