// The settings window: output options, δ limit, variable tax, fit metric and point group
// notation; models blocked by hand or by criteria; custom models deleted; the model
// construction and carving scheme windows opened. Nothing reaches the main window until
// "save & close"; closing by the window manager discards what was done in the window.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/crit_search.h"
#include "ui/window_host.h"

namespace kv::ui {

class ConfigWindow : public QWidget {
    Q_OBJECT

  public:
    explicit ConfigWindow(WindowHost& host, QWidget* parent = nullptr);

    void fill_listbox_models();
    void apply_model_checks();
    void toggle_models();
    void delete_custom_models();
    // Returns false when a field could not be read (the window stays open).
    bool save_and_close();
    void visualize();

    WindowHost& host;
    // Per line of the model list: the model's name, or nothing for a header line.
    std::vector<std::optional<std::string>> list_blueprints;
    std::vector<int> selected_in_listbox;
    std::set<std::string> deleted_custom_models;
    std::set<std::string> set_excluded_blueprint_names;

    // The boxes of the output and miscellaneous groups, by setting key.
    std::vector<std::pair<std::string, QCheckBox*>> output_boxes;
    std::vector<std::pair<std::string, QCheckBox*>> misc_boxes;
    QLineEdit* field_delta_max = nullptr;
    QLineEdit* field_variable_tax = nullptr;
    std::vector<std::pair<std::string, QRadioButton*>> fit_metric_buttons;
    std::vector<std::pair<std::string, QRadioButton*>> notation_buttons;
    QListWidget* listbox_models = nullptr;
    // The model exclusion criteria: prefixes "and", "or", "not", "°f_max" over the model
    // search words, as in the main window's model criteria.
    CritSearch* crit_model = nullptr;
    QWidget* canvas = nullptr;
    QLabel* commentline = nullptr;

  private:
    // The settings record the criteria panel reads its options from.
    Value dict_input_for_panel_;
    std::vector<int> current_selection() const;
    void recolour_lines();
};

}  // namespace kv::ui
