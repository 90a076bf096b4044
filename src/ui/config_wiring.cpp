/*
 * Builds one link object per main window, which carries configuration between the files of the
 * working directory, a workspace and the window's own fields. At construction it reads the files,
 * copies the result into the window, and only then connects the window's requests and enables its
 * buttons. The windows opened from there are given the host built around the workspace, and once
 * one of them is destroyed the main window's copies are refreshed. A close event on the main
 * window sends its settings back to the workspace, which is then written out.
 */
#include "ui/config_wiring.h"

#include <QCloseEvent>
#include <QObject>
#include <iostream>
#include <memory>

#include "models/library.h"
#include "topology/carving_schemes.h"
#include "ui/carving_scheme_window.h"
#include "ui/config_window.h"
#include "ui/hints.h"
#include "ui/main_window.h"
#include "ui/model_construction_window.h"
#include "ui/window_host.h"

namespace kv::ui {
namespace {

// The knife's scheme tables in the form the scheme window reads them.
CarvingRules make_carving_rules() {
    CarvingRules rules;
    rules.strategies = CARVING_STRATEGY_NAMES();
    for (const std::string& name : rules.strategies) {
        // The result is dereferenced unchecked, so each name in CARVING_STRATEGY_NAMES must be one
        // that read_carving_strategy can read.
        const CarvingStrategy strategy = *read_carving_strategy(name);
        rules.mandatory_keys[name] = DICT_MANDATORY_KEYS(strategy);
        rules.keys_to_ignore[name] = DICT_KEYS_TO_IGNORE(strategy);
    }
    for (const auto& [name, record] : kv::DICT_CARVING_INSTRUCTIONS())
        rules.builtin_schemes[name] = record;
    for (const auto& [synonym, scheme] : kv::DICT_CARVING_SYNONYMS())
        rules.synonyms[synonym] = scheme;
    return rules;
}

std::vector<std::string> to_words(const QStringList& list) {
    std::vector<std::string> words;
    for (const QString& w : list) words.push_back(w.toStdString());
    return words;
}

// Owned by the main window; lives as long as it does.
class ConfigurationLink : public QObject {
  public:
    explicit ConfigurationLink(MainWindow& window)
        : QObject(&window),
          window_(window),
          rules_(make_carving_rules()),
          host_{workspace_, window.dict_visual_preferences, model_words_, connectivity_words_,
                rules_} {
        // The tables must be filled before transfer_config runs, because it is handed the built-in
        // schemes and the record check through them.
        SchemeTables tables;
        tables.builtin = rules_.builtin_schemes;
        tables.check = [](const Value& record) { return validate_carving_scheme(record); };
        workspace_ = transfer_config(".", true, tables);
        // Keys read from the files replace the window's values; a setting the files do not mention
        // keeps the value the window already had.
        for (const auto& [key, value] : workspace_.dict_input.entries())
            window_.dict_input.set(key, value);
        take_over_workspace();
        if (!workspace_.message.empty())
            window_.commentline->setText(QString::fromStdString(workspace_.message));
        host_.open_carving_scheme_window = [this] { open(new CarvingSchemeWindow(host_)); };
        host_.open_model_construction_window = [this] {
            open(new ModelConstructionWindow(host_, nullptr));
        };
        host_.model_comment = [this](const Blueprint& bp) {
            return QString::fromStdString(get_model_comment(bp, window_.dict_input));
        };
        QObject::connect(&window_, &MainWindow::config_window_requested, this,
                         [this] { open(new ConfigWindow(host_)); });
        QObject::connect(&window_, &MainWindow::model_construction_window_requested, this,
                         [this] { host_.open_model_construction_window(); });
        QObject::connect(&window_, &MainWindow::carving_scheme_window_requested, this,
                         [this] { host_.open_carving_scheme_window(); });
        window_.button_settings->butt->setEnabled(true);
        window_.button_custom_model->butt->setEnabled(true);
        window_.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Saving happens on the close event, while the window's settings still exist. The event is
        // then passed on, so the window goes on to close as usual.
        if (watched == &window_ && event->type() == QEvent::Close) save();
        return QObject::eventFilter(watched, event);
    }

  private:
    // The library, blocked models and schemes of the workspace become the window's.
    void take_over_workspace() {
        window_.dict_blueprints_by_cn = workspace_.dict_blueprints_by_cn;
        window_.dict_blueprints_by_name = make_library_by_name(window_.dict_blueprints_by_cn);
        // Both this set and the scheme map start again from empty, so that a model unblocked or a
        // scheme deleted in the workspace also disappears from the window.
        window_.set_blocked_blueprints = Value::set();
        for (const std::string& name : workspace_.set_blocked_blueprints)
            window_.set_blocked_blueprints.insert(Value(name));
        window_.dict_carving_instructions = Value::map();
        connectivity_words_.clear();
        for (const auto& [name, record] : workspace_.dict_carving_instructions) {
            window_.dict_carving_instructions.set(name, record);
            connectivity_words_.push_back("$" + name);
        }
        model_words_ = to_words(window_.model_keywords);
    }

    // The refresh hangs on destruction, which makes WA_DeleteOnClose necessary: a widget that was
    // merely hidden on closing would never trigger it. It runs however the window was left, and
    // copies an unchanged workspace if nothing was saved.
    void open(QWidget* w) {
        w->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(w, &QObject::destroyed, this, [this] { take_over_workspace(); });
        QObject::connect(this, &QObject::destroyed, w, &QWidget::close);
        w->show();
    }

    void save() {
        for (const auto& [key, value] : window_.dict_input.entries())
            workspace_.dict_input.set(key, value);
        for (const std::string& message : write_config_files(workspace_, "."))
            std::cerr << message << "\n";
    }

    MainWindow& window_;
    Workspace workspace_;
    CarvingRules rules_;
    std::vector<std::string> model_words_, connectivity_words_;
    // Declared last because members are constructed in declaration order, and the initializer of
    // host_ uses the workspace, rules and word lists above.
    WindowHost host_;
};

}  // namespace

// The pointer need not be kept, since the window deletes its child. Call this once per window: a
// second link would answer the same signals and open each window twice.
void attach_configuration(MainWindow& window) {
    new ConfigurationLink(window);
}

}  // namespace kv::ui
