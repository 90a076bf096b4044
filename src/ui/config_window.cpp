/*
 * Builds the settings form from the workspace and writes the form back to it in save_and_close.
 * Until then, blocked and deleted models live in two sets of the window's own, which the toggle,
 * criteria and delete actions edit. The model list and list_blueprints are filled together, so a
 * row number in one finds the model name in the other. A selection change runs visualize, which
 * records the selected rows in selected_in_listbox; toggling and deleting work from that record,
 * so it must be emptied whenever the rows are rebuilt.
 */
#include "ui/config_window.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "models/custom_models.h"
#include "models/library.h"
#include "record/entry.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "trees/selection.h"

namespace kv::ui {

namespace {

// Label and setting key of each box. The key serves twice: the constructor reads the box's state
// with it and save_and_close writes the state back under it.
const std::pair<const char*, const char*> OUTPUT_BOXES[] = {
    {"data tables (.csv)", "output_tables"},
    {"general output files (.out)", "output_general"},
    {"atom specific output files (.aso)", "output_atom_specific"},
    {"cartesian coordinates (.cif)", "output_minicart"},
    {"fractional coordinates (.cif)", "output_minifract"},
    {"report files (.log)", "output_log"},
    {"output only best fit", "output_only_best_model"},
    {"overwrite existing output files", "overwrite_output"},
    {"generate output files automatically", "automatic_output"},
};
const std::pair<const char*, const char*> MISC_BOXES[] = {
    {"skip redundant models", "skip_redundant_models"},
    {"show comments", "show_comments"},
};

// Adds each button with its setting value to `buttons`, from which save_and_close finds the
// checked one. If `current` equals none of the values, no button starts checked, and saving leaves
// that setting alone unless the user picks one.
QGroupBox* radio_group(const QString& title,
                       const std::vector<std::pair<const char*, const char*>>& choices,
                       const std::string& current,
                       std::vector<std::pair<std::string, QRadioButton*>>& buttons) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (const auto& [label, value] : choices) {
        auto* b = new QRadioButton(QString::fromUtf8(label));
        b->setChecked(current == value);
        group->addButton(b);
        layout->addWidget(b);
        buttons.emplace_back(value, b);
    }
    return box;
}

// A setting that isn't a number gives an empty field rather than its text.
QString field_text(const Value& v) {
    return v.is_numeric() ? QString::fromStdString(to_text(Value(v.as_number()))) : QString();
}

}  // namespace

ConfigWindow::ConfigWindow(WindowHost& host_, QWidget* parent)
    : QWidget(parent, Qt::Window), host(host_) {
    // A copy, so that toggling and criteria can be tried out without blocking anything in the
    // workspace before the save.
    set_excluded_blueprint_names = host.workspace.set_blocked_blueprints;
    const Value& dict_input = host.workspace.dict_input;
    setWindowTitle("Settings");
    resize(990, 594);
    move(249, 40);
    setStyleSheet("background: white;");

    auto* grid = new QGridLayout(this);
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    // Spare height is shared 1:5 between the settings row and the model row; the bottom row has no
    // stretch and keeps its natural height.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 5);

    auto* output = new QGroupBox("output settings:");
    auto* output_layout = new QVBoxLayout(output);
    for (const auto& [label, key] : OUTPUT_BOXES) {
        auto* box = new QCheckBox(label);
        box->setChecked(get_flag(dict_input, key));
        output_layout->addWidget(box);
        output_boxes.emplace_back(key, box);
    }
    grid->addWidget(output, 0, 0);

    auto* misc = new QGroupBox("miscellaneous:");
    auto* misc_layout = new QVBoxLayout(misc);
    for (const auto& [label, key] : MISC_BOXES) {
        auto* box = new QCheckBox(label);
        box->setChecked(get_flag(dict_input, key));
        misc_layout->addWidget(box);
        misc_boxes.emplace_back(key, box);
    }
    auto* fields = new QHBoxLayout;
    field_delta_max = new QLineEdit(field_text(get_value(dict_input, "delta_max")));
    field_variable_tax = new QLineEdit(field_text(get_value(dict_input, "variable_tax")));
    fields->addWidget(new QLabel(QString::fromUtf8("δ_max:")));
    fields->addWidget(field_delta_max);
    fields->addWidget(new QLabel("variable tax:"));
    fields->addWidget(field_variable_tax);
    misc_layout->addLayout(fields);
    auto* scheme_button = new QPushButton("define new carving scheme");
    connect(scheme_button, &QPushButton::clicked, this, [this] {
        if (host.open_carving_scheme_window) host.open_carving_scheme_window();
    });
    misc_layout->addWidget(scheme_button);
    auto* radios = new QHBoxLayout;
    radios->addWidget(radio_group("fit metric:", {{"δ", "delta"}, {"CS(h)M", "csm"}},
                                  get_text(dict_input, "fit_metric"), fit_metric_buttons));
    radios->addWidget(
        radio_group("point group notation:", {{"Hermann-Mauguin", "hm"}, {"Schönflies", "sch"}},
                    get_text(dict_input, "point_group_notation"), notation_buttons));
    misc_layout->addLayout(radios);
    grid->addWidget(misc, 0, 1);

    auto* models = new QGroupBox("active models:");
    auto* models_layout = new QGridLayout(models);
    listbox_models = new QListWidget;
    listbox_models->setSelectionMode(QAbstractItemView::MultiSelection);
    connect(listbox_models, &QListWidget::itemSelectionChanged, this, &ConfigWindow::visualize);
    models_layout->addWidget(listbox_models, 0, 0);
    auto* criteria = new QGroupBox("model exclusion criteria:");
    auto* criteria_layout = new QGridLayout(criteria);
    // Created here because the criteria panel below takes its pointer for messages; it joins the
    // layout only with the bottom row.
    commentline = new QLabel;
    QStringList words;
    for (const std::string& w : host.model_keywords) words.push_back(QString::fromStdString(w));
    CritSearchOptions options;
    options.prefix_width = 6;
    options.search_width = 18;
    options.list_height = 6;
    const FormOwner owner{&host.workspace.dict_input, commentline, nullptr};
    crit_model =
        new CritSearch(owner, criteria, {"and", "or", "not", "°f_max"}, words,
                       Value::map({{"model_criteria", Value::map()}, {"°f_max", Value(NAN)}}),
                       "config_crit_models", "", options);
    auto* remove = new QPushButton("remove");
    connect(remove, &QPushButton::clicked, this,
            [this] { delete_search_terms(crit_model->listbox); });
    auto* confirm = new QPushButton("confirm");
    connect(confirm, &QPushButton::clicked, this, &ConfigWindow::apply_model_checks);
    criteria_layout->addWidget(crit_model, 0, 0, 1, 2);
    criteria_layout->addWidget(remove, 1, 0);
    criteria_layout->addWidget(confirm, 1, 1);
    models_layout->addWidget(criteria, 0, 1);
    auto* buttons = new QHBoxLayout;
    const std::pair<const char*, void (ConfigWindow::*)()> model_buttons[] = {
        {"toggle selection", &ConfigWindow::toggle_models},
        {"delete selected custom models", &ConfigWindow::delete_custom_models},
    };
    for (const auto& [label, slot] : model_buttons) {
        auto* b = new QPushButton(label);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
    }
    auto* new_model = new QPushButton("new custom model");
    connect(new_model, &QPushButton::clicked, this, [this] {
        if (host.open_model_construction_window) host.open_model_construction_window();
    });
    buttons->addWidget(new_model);
    models_layout->addLayout(buttons, 1, 0, 1, 2);
    grid->addWidget(models, 1, 0, 1, 2);

    auto* viewer = new QGroupBox("viewer:");
    auto* viewer_layout = new QVBoxLayout(viewer);
    canvas = new QWidget;
    canvas->setMinimumSize(480, 480);
    canvas->setStyleSheet("background: black;");
    viewer_layout->addWidget(canvas);
    grid->addWidget(viewer, 0, 2, 2, 1);

    auto* bottom = new QHBoxLayout;
    commentline->setWordWrap(true);
    commentline->setMaximumWidth(800);
    commentline->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Qt reads a single & as a shortcut mark, so it is doubled to show one.
    auto* save = new QPushButton("save && close");
    connect(save, &QPushButton::clicked, this, &ConfigWindow::save_and_close);
    bottom->addWidget(commentline, 1);
    bottom->addWidget(save);
    grid->addLayout(bottom, 2, 0, 1, 3);

    // Comes last because it needs the list widget and the set of blocked names, which decides the
    // colours.
    fill_listbox_models();
}

void ConfigWindow::fill_listbox_models() {
    // Clearing the list could otherwise emit a selection change and run visualize while the rows
    // and list_blueprints are out of step.
    const QSignalBlocker block(listbox_models);
    listbox_models->clear();
    list_blueprints.clear();
    for (const LibraryBucket& bucket : host.workspace.dict_blueprints_by_cn) {
        listbox_models->addItem(QString("n_vertices = %1:").arg(bucket.n_vertices));
        // A header line gets an empty name to keep the row numbers equal. A bucket with two
        // models, one of them marked as deleted, thus gives two rows: the header and the remaining
        // model.
        list_blueprints.emplace_back(std::nullopt);
        for (const Blueprint& bp : bucket.blueprints) {
            if (deleted_custom_models.contains(bp.name)) continue;
            listbox_models->addItem(QString::fromStdString(bp.name));
            list_blueprints.emplace_back(bp.name);
        }
    }
    recolour_lines();
    // The stored row numbers belong to the old rows and would point at other models, or past the
    // end, after a refill.
    selected_in_listbox.clear();
}

// Greys the blocked models; headers and unblocked models get the normal colour. It indexes
// list_blueprints by row, so both lists must be complete when it runs, and it must run again after
// each change to the blocked set that should be seen.
void ConfigWindow::recolour_lines() {
    for (int row = 0; row < listbox_models->count(); ++row) {
        const auto& name = list_blueprints[static_cast<size_t>(row)];
        const bool grey = name && set_excluded_blueprint_names.contains(*name);
        listbox_models->item(row)->setForeground(grey ? COLOUR_INACTIVE : COLOUR_INFO);
    }
}

// Rows come out in ascending order, which the set difference in visualize relies on.
std::vector<int> ConfigWindow::current_selection() const {
    std::vector<int> rows;
    for (int row = 0; row < listbox_models->count(); ++row)
        if (listbox_models->item(row)->isSelected()) rows.push_back(row);
    return rows;
}

// Shows the model whose selection has just changed, found by comparing the new rows with the
// stored ones. From {2, 5} to {2, 5, 7} the difference is {7}, so row 7 is shown; from {2, 5} to
// {2} it is {5}, so a deselected model is shown as well. If several rows change at once, the
// lowest one counts. The running viewer is stopped first, so a change to a header line leaves the
// canvas without one.
void ConfigWindow::visualize() {
    if (host.stop_viewer) host.stop_viewer(canvas);
    const std::vector<int> now = current_selection();
    std::vector<int> changed;
    std::set_symmetric_difference(now.begin(), now.end(), selected_in_listbox.begin(),
                                  selected_in_listbox.end(), std::back_inserter(changed));
    if (changed.empty()) return;
    // Stored before the early returns below, so that a selected header or an unknown name still
    // counts as seen. Header rows can therefore be in this list, and its users must skip rows
    // without a name.
    selected_in_listbox = now;
    const auto& name = list_blueprints[static_cast<size_t>(changed.front())];
    if (!name) return;
    const auto by_name = make_library_by_name(host.workspace.dict_blueprints_by_cn);
    const auto it = by_name.find(*name);
    if (it == by_name.end()) return;
    show_comment(commentline, describe_model(host, *it->second));
    if (host.start_model_viewer) host.start_model_viewer(canvas, *it->second);
}

void ConfigWindow::toggle_models() {
    for (const int row : selected_in_listbox) {
        const auto& name = list_blueprints[static_cast<size_t>(row)];
        if (!name) continue;
        // erase returns the number of names removed: 1 means the model was blocked and is now
        // free, 0 means it was free and gets blocked. Toggling the same selection twice restores
        // the set.
        if (!set_excluded_blueprint_names.erase(*name)) set_excluded_blueprint_names.insert(*name);
    }
    recolour_lines();
}

void ConfigWindow::apply_model_checks() {
    // The criteria replace the blocked set instead of adding to it, so toggles made by hand are
    // dropped, and confirming an empty criteria list unblocks all models.
    set_excluded_blueprint_names.clear();
    if (crit_model->listbox->count() > 0) {
        Value record;
        try {
            record = crit_model->read();
        } catch (const RunFailure&) {
            return;  // the panel has shown why
        }
        record.set("excluded", true);
        // Taken from the workspace, so a notation picked in this window but not yet saved has no
        // effect on the search.
        record.set("point_group_notation",
                   get_value(host.workspace.dict_input, "point_group_notation"));
        const Library& library = host.workspace.dict_blueprints_by_cn;
        for (const LibraryBucket& bucket : blueprint_search(library, library, record).selected)
            for (const Blueprint& bp : bucket.blueprints)
                set_excluded_blueprint_names.insert(bp.name);
    }
    recolour_lines();
}

// Only marks the selected custom models; headers and built-in models are passed over. Marks add up
// over repeated calls, and the refill hides the marked names while the workspace still holds them
// until save_and_close removes them.
void ConfigWindow::delete_custom_models() {
    for (const int row : selected_in_listbox) {
        const auto& name = list_blueprints[static_cast<size_t>(row)];
        if (name && host.workspace.dict_custom_blueprints.contains(*name))
            deleted_custom_models.insert(*name);
    }
    fill_listbox_models();
    show_comment_coloured(commentline,
                          "Selected models will be permanently removed upon exiting this window "
                          "via save & close.",
                          comment_colour(commentline));
}

bool ConfigWindow::save_and_close() {
    Value& dict_input = host.workspace.dict_input;
    for (const auto& [key, box] : output_boxes) dict_input.set(Value(key), box->isChecked());
    for (const auto& [key, box] : misc_boxes) dict_input.set(Value(key), box->isChecked());
    for (const auto& [key, field] :
         {std::pair{"delta_max", field_delta_max}, std::pair{"variable_tax", field_variable_tax}}) {
        // An empty entry leaves the stored setting as it is. An invalid one ends the save here,
        // before the blocked and deleted models are applied, and keeps the window open so that the
        // field can be corrected.
        try {
            dict_input.set(Value(key), process_entered_string(key, field->text().toStdString()));
        } catch (const EmptyEntry&) {
        } catch (const InvalidEntry&) {
            show_comment(commentline, QString("Entry for %1 invalid!").arg(key), true);
            return false;
        }
    }
    // Both groups share one loop; comparing the group's address tells which setting the checked
    // value belongs to.
    for (const auto* group : {&fit_metric_buttons, &notation_buttons})
        for (const auto& [value, button] : *group)
            if (button->isChecked())
                dict_input.set(
                    Value(group == &fit_metric_buttons ? "fit_metric" : "point_group_notation"),
                    Value(value));
    // Blocked and deleted models must reach the workspace before close(): the main window takes
    // the workspace over on the close event, and a later change would miss that.
    host.workspace.set_blocked_blueprints = set_excluded_blueprint_names;
    // Each deleted model has to leave both the library and the map of custom models, which are
    // handed over together.
    for (const std::string& name : deleted_custom_models)
        remove_custom_model(host.workspace.dict_blueprints_by_cn,
                            host.workspace.dict_custom_blueprints, name);
    close();
    return true;
}

}  // namespace kv::ui
