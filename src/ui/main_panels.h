// The panels the main window is composed of, each owning its widgets: an atom criteria panel
// (criteria with "remove entry" and "set radius:"), the model criteria panel, the fit settings
// boxes, the arrangement filter fields, the model axis, a preview list with its "ignore entry"
// button, the results list, the viewer canvas and the command bar (the five buttons above a
// progress bar with Cancel). Each lays its widgets out without margins of its own, so the titled
// frame it sits in spaces it; the window reaches the widgets through the panels' accessors.
// Fields and lists carry names for screen readers (the panel title and the field's part).
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "record/value.h"
#include "ui/crit_search.h"
#include "ui/form_owner.h"
#include "ui/form_widgets.h"

namespace kv::ui {

inline constexpr int CANVAS_WIDTH = 440;
inline constexpr int CANVAS_HEIGHT = 390;
inline constexpr int COMMENTLINE_WRAP = 1110;
// Limits of the arrangement filters: a value above the limit is reset to the replacement.
inline constexpr double D_MIN_LIMIT = 10.0, D_MIN_RESET = 0.1;
inline constexpr double D_MAX_LIMIT = 20.0;
inline constexpr long long CN_MAX_LIMIT = 180;

// The central (0), ligand (1) or molecular connectivity (2) criteria panel.
class AtomCriteriaPanel : public QWidget {
    Q_OBJECT
  public:
    AtomCriteriaPanel(const FormOwner& owner, QWidget* parent, int index, QStringList words,
                      std::function<void()> set_radius);
    CritSearch* criteria() const { return criteria_; }
    QLineEdit* radius_field() const { return radius_->field; }

  private:
    CritSearch* criteria_;
    ButtonEntry* radius_;
};

class ModelCriteriaPanel : public QWidget {
    Q_OBJECT
  public:
    ModelCriteriaPanel(const FormOwner& owner, QWidget* parent, const QStringList& words,
                       std::function<void()> add_custom_model);
    CritSearch* criteria() const { return criteria_; }

  private:
    CritSearch* criteria_;
};

// The seven fit settings boxes, each named by the setting it sets.
class FitSettingsPanel : public QWidget {
    Q_OBJECT
  public:
    FitSettingsPanel(const FormOwner& owner, QWidget* parent);
    QCheckBox* box(const std::string& key) const;
    const std::vector<std::string>& keys() const { return boxes_->variables; }
    Value read() const { return boxes_->read(); }

  private:
    CheckArray* boxes_;
};

// The six arrangement filter fields with their start texts; "spheres:", "gap size:" and
// "Ω_min:" start disabled.
class FilterPanel : public QWidget {
    Q_OBJECT
  public:
    FilterPanel(const FormOwner& owner, QWidget* parent);
    QLineEdit* field(const std::string& key) const { return fields_->field(key); }
    Value read() const { return fields_->read(); }
    // A missing, zero or empty filter value becomes the default; one above its limit is reset
    // and its field shows the new value.
    void apply_defaults_and_limits(Value& gathered) const;

  private:
    EntryArray* fields_;
};

// The custom axis field and its "allow optimization" box (disabled at start).
class AxisPanel : public QWidget {
    Q_OBJECT
  public:
    AxisPanel(const FormOwner& owner, QWidget* parent);
    QLineEdit* field() const { return field_; }
    QCheckBox* optimizable() const { return optimizable_->boxes[0]; }
    Value read() const { return optimizable_->read(); }

  private:
    QLineEdit* field_;
    CheckArray* optimizable_;
};

// A preview list with its "ignore entry" button.
class PreviewPanel : public QWidget {
    Q_OBJECT
  public:
    // `name`: the list's name for screen readers.
    PreviewPanel(const FormOwner& owner, QWidget* parent, const QString& name,
                 const std::string& list_hint, const std::string& button_hint,
                 std::function<void()> ignore);
    QListWidget* list() const { return list_; }

  private:
    QListWidget* list_;
};

class ResultsPanel : public QWidget {
    Q_OBJECT
  public:
    ResultsPanel(const FormOwner& owner, QWidget* parent);
    QListWidget* list() const { return list_; }

  private:
    QListWidget* list_;
};

// The black canvas the viewers draw on.
class ViewerPanel : public QWidget {
    Q_OBJECT
  public:
    ViewerPanel(const FormOwner& owner, QWidget* parent);
    QFrame* canvas() const { return canvas_; }

  private:
    QFrame* canvas_;
};

// "Load input files", "Settings", "Preview", "Run" and "Generate output files" above the
// progress row. The progress row keeps its place while hidden, so nothing moves when it shows.
class CommandBar : public QWidget {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void()> load, settings, preview, run, output, cancel;
    };
    CommandBar(const FormOwner& owner, QWidget* parent, Actions actions);
    // While running: the progress row shows, the buttons that start work are disabled.
    void set_running(bool running);
    void show_progress(const QString& stage, int done, int total);
    void show_cancelling();

  private:
    BetterButton* load_;
    BetterButton* preview_;
    BetterButton* run_;
    BetterButton* output_;
    QProgressBar* progress_;
    BetterButton* cancel_;
};

// The comment line at the bottom: wrapped, left-aligned, three lines high, white.
QLabel* create_comment_line(QWidget* parent);

}  // namespace kv::ui
