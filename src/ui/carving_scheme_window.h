// The carving scheme window: custom carving schemes entered in ten fields (the fields a strategy
// ignores greyed out), existing schemes listed, loaded into the fields and (custom ones) deleted.
// The window edits a private copy of the scheme map; "save & close" hands it to the main window
// and refreshes the "$" words of the connectivity criteria. The form's rules are in
// record/scheme_form.h.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "record/ordered_map.h"
#include "record/value.h"
#include "ui/window_host.h"

namespace kv::ui {

class CarvingSchemeWindow : public QWidget {
    Q_OBJECT

  public:
    explicit CarvingSchemeWindow(WindowHost& host, QWidget* parent = nullptr);

    void add_custom_scheme();
    void load_scheme_from_listbox();
    void delete_custom_scheme();
    void toggle_fields();
    void save_and_close();

    WindowHost& host;
    OrderedMap<Value> dict_carving_instructions;
    std::vector<std::pair<std::string, QLineEdit*>> widget_entries;
    QListWidget* listbox = nullptr;
    QLabel* commentline = nullptr;

  private:
    QLineEdit* entry(std::string_view key) const;
    int chosen_row() const;
};

}  // namespace kv::ui
