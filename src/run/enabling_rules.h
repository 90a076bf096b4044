// Which fit settings and fields of the main window are usable together: each controlling widget
// (five fit setting boxes and the custom axis field) lists the widgets it cannot be combined
// with and the widgets that only mean something while it is filled (ticked, or holding text).
// A change of a controlling widget disables its incompatible widgets while it is filled and
// re-enables each of them once it is not, unless another filled controlling widget still rules
// that one out; its dependants follow its filled state. Widgets are named by their setting keys.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

struct EnablingRelation {
    std::string_view controlling;
    std::vector<std::string_view> incompatible;
    std::vector<std::string_view> dependants;
};

const std::vector<EnablingRelation>& ENABLING_RELATIONS();
// The relation a widget controls, or nullptr.
const EnablingRelation* find_enabling_relation(std::string_view key);

// The widgets whose enabled state follows from a change of `controlling`, with that state, in
// the order of the relation (incompatible widgets, then dependants). `filled` tells whether a
// controlling widget is ticked or holds text.
std::vector<std::pair<std::string, bool>> get_enabling_changes(
    std::string_view controlling, const std::function<bool(std::string_view key)>& filled);

}  // namespace kv
