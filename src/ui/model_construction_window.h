// The model construction window: a custom model built from general properties, belts entered
// one by one (basic parameters in fields, the uncommon ones as "prefix value" lines) and
// parameter bundles, previewed after every change and saved into the main window's library
// once it passes the checks of a custom model. The form's rules are in
// models/model_construction.h; this window holds the widgets.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/blueprint.h"
#include "models/model_construction.h"
#include "ui/window_host.h"

namespace kv::ui {

// Prefixes of the uncommon belt parameters.
inline const std::vector<std::string> UNCOMMON_PREFIXES{
    "erase",    "~h",     "~h_init",   "~h_frq", "~h_off",    "~w",
    "~w_init",  "~w_frq", "~w_off",    "~phi",   "~phi_init", "~phi_frq",
    "~phi_off", ">h",     ">h_factor", ">w",     ">w_factor"};

class ModelConstructionWindow : public QWidget {
    Q_OBJECT

  public:
    // `on_saved` receives the name of each saved model (the model criteria panel appends
    // "or {name}"); empty when the window was opened from the settings window.
    ModelConstructionWindow(WindowHost& host, std::function<void(const std::string&)> on_saved,
                            QWidget* parent = nullptr);

    void load_blueprint();
    void update_widgets(const Value& belts);
    void fill_listbox_predefined_models();
    void add_belt();
    void edit_belt();
    void remove_belt();
    void add_bundle_entry();
    void edit_bundle_entry();
    void remove_bundle_entry();
    void fill_listbox_bundles();
    // The general fields into dict_info; false (and a red message) when a field is invalid.
    bool read_info();
    // The whole model; nullopt when a field is invalid.
    std::optional<Blueprint> read_full();
    void visualize();
    void save();
    // Takes the uncommon-parameter field under its chosen prefix.
    void enter_uncommon();

    WindowHost& host;
    std::function<void(const std::string&)> on_saved;
    std::string name;
    Value dict_info = Value::map();
    std::vector<std::optional<std::string>> predefined_blueprints;
    ParameterNames parameter_names;

    std::vector<std::pair<std::string, QLineEdit*>> general_fields;  // name, point_group, ...
    std::vector<std::pair<std::string, QCheckBox*>> general_boxes;   // mol_exclusive, ...
    std::vector<std::pair<std::string, QLineEdit*>> belt_fields;     // n, sc, h_init, ...
    QComboBox* uncommon_prefix = nullptr;
    QLineEdit* uncommon_field = nullptr;
    QListWidget* uncommon_list = nullptr;
    QListWidget* listbox_predefined = nullptr;
    QLineEdit* index_field = nullptr;
    QListWidget* listbox_belts = nullptr;
    int editing_row = -1;  // the grey line: the belt being edited
    std::vector<std::pair<std::string, QLineEdit*>> bundle_fields;  // bundle, min, init, ...
    QListWidget* listbox_bundles = nullptr;
    QWidget* canvas = nullptr;
    QLabel* commentline = nullptr;

  private:
    void error(const QString& text);
    std::vector<std::string> belt_lines() const;
    void recolour_belts();
};

}  // namespace kv::ui
