// Hints and comments shown in a window's comment line: the hint catalogue (one text per widget
// key), the prefix comments of the words offered in suggestion pop-ups, the binding of a hint to
// pointer enter and leave, and the comment of a model (synonyms, tags, parents, point group).
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <string>
#include <string_view>

#include "models/blueprint.h"
#include "record/value.h"
#include "ui/form_owner.h"

namespace kv::ui {

// Hint key -> hint text; 99 keys over the four windows.
const std::map<std::string, std::string, std::less<>>& DICT_COMMENTS();
// Word of a suggestion pop-up -> its comment.
const std::map<std::string, std::string, std::less<>>& DICT_PREFIX_COMMENTS();

// The hint of a key, "" when the catalogue has none.
QString hint_text(std::string_view key);
// The prefix comment of a word, "" when it has none.
QString prefix_comment(std::string_view word);

// Shows `text` in black in the owner's comment line while the pointer rests on the widget and
// `show_comments` is on; leaving the widget empties the line whatever the setting says.
void give_hint(QWidget* widget, const FormOwner& owner, const QString& text);
inline void give_hint_key(QWidget* widget, const FormOwner& owner, std::string_view key) {
    give_hint(widget, owner, hint_text(key));
}

// "synonyms: ... | tags: ... | parent models: ... | point group: ... | comment: ...".
std::string get_model_comment(const Blueprint& blueprint, const Value& dict_input);

}  // namespace kv::ui
