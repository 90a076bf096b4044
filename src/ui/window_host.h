// What the settings, model construction and carving scheme windows need from the main window:
// the workspace it owns (settings record, library with custom models, blocked models, carving
// schemes, the lines of the configuration files that could not be read), the viewer
// preferences, the model search words, and the calls back into the main window and the viewer.
// The windows change the workspace in place when the user saves.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "models/blueprint.h"
#include "record/scheme_form.h"
#include "record/value.h"
#include "run/configuration.h"
#include "ui/form_owner.h"

namespace kv::ui {

struct WindowHost {
    Workspace& workspace;
    Value& dict_visual_preferences;
    // The sorted model search words shared by the model criteria panels.
    std::vector<std::string>& model_keywords;
    // The words of the molecular connectivity criteria panel ("$" words first).
    std::vector<std::string>& connectivity_words;
    // The knife's scheme tables (strategies, mandatory and ignored keys, built-in schemes,
    // synonyms).
    const CarvingRules& carving_rules;

    // The main window's carving_scheme_window and build_custom_model (without a target list).
    std::function<void()> open_carving_scheme_window{};
    std::function<void()> open_model_construction_window{};
    // Called after the connectivity words changed, so the panel offers and resolves them.
    std::function<void()> connectivity_words_changed{};
    // Viewer hooks: start a viewer of a model (no arrangement, default settings) on a canvas,
    // and stop the viewer of a canvas. Left empty, the canvas stays black.
    std::function<void(QWidget* canvas, const Blueprint& blueprint)> start_model_viewer{};
    std::function<void(QWidget* canvas)> stop_viewer{};
    // The comment of a model shown when it is selected in a list; left empty, the library's
    // comment of the model is shown.
    std::function<QString(const Blueprint& blueprint)> model_comment{};
};

// A model's comment through the host's hook, or the library's comment.
QString describe_model(const WindowHost& host, const Blueprint& blueprint);

}  // namespace kv::ui
