#include "ui/config_wiring.h"

#include <QCloseEvent>
#include <QObject>
#include <QPointer>
#include <iostream>

#include "topology/carving_schemes.h"
#include "ui/carving_scheme_window.h"
#include "ui/config_window.h"
#include "ui/hints.h"
#include "ui/main_window.h"
#include "ui/model_construction_window.h"
#include "ui/viewer_wiring.h"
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

// The comment line of the window that holds a canvas.
QLabel* commentline_of(QWidget* canvas) {
    QWidget* top = canvas->window();
    if (auto* w = qobject_cast<ConfigWindow*>(top)) return w->commentline;
    if (auto* w = qobject_cast<ModelConstructionWindow*>(top)) return w->commentline;
    return nullptr;
}

QStringList to_qt(const std::vector<std::string>& words) {
    QStringList list;
    for (const std::string& w : words) list.push_back(QString::fromStdString(w));
    return list;
}

// Owned by the main window; lives as long as it does. The windows it opens work on the main
// window's workspace; whatever they save is taken over by the main window at once.
class ConfigurationLink : public QObject {
  public:
    explicit ConfigurationLink(MainWindow& window)
        : QObject(&window),
          window_(window),
          rules_(make_carving_rules()),
          host_{window.workspace, window.dict_visual_preferences, model_words_, connectivity_words_,
                rules_} {
        model_words_ = to_words(window_.model_keywords);
        connectivity_words_ = to_words(window_.connectivity_words());
        host_.open_carving_scheme_window = [this] { open(new CarvingSchemeWindow(host_)); };
        host_.open_model_construction_window = [this] { open_construction(false); };
        host_.connectivity_words_changed = [this] { take_over(); };
        host_.model_comment = [this](const Blueprint& bp) {
            return QString::fromStdString(get_model_comment(bp, window_.dict_input));
        };
        host_.start_model_viewer = [this](QWidget* canvas, const Blueprint& bp) {
            show_model_on_canvas(canvas, bp, window_.viewer_preferences, commentline_of(canvas));
        };
        host_.stop_viewer = [](QWidget* canvas) { stop_canvas_viewer(canvas); };
        QObject::connect(&window_, &MainWindow::config_window_requested, this,
                         [this] { open(new ConfigWindow(host_)); });
        QObject::connect(&window_, &MainWindow::model_construction_window_requested, this,
                         [this] { open_construction(true); });
        QObject::connect(&window_, &MainWindow::carving_scheme_window_requested, this,
                         [this] { host_.open_carving_scheme_window(); });
        window_.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            if (watched == &window_) {
                save();
                // The program ends with its main window, whatever else is open.
                for (const QPointer<QWidget>& w : opened_)
                    if (w && w != watched) w->close();
            } else {
                // A window that saved has changed the workspace before it closes; the main
                // window takes it over before anything else can run.
                take_over();
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // From the model criteria panel a saved model also becomes an "or" criterion.
    void open_construction(bool to_criteria) {
        open(new ModelConstructionWindow(host_, [this, to_criteria](const std::string& name) {
            take_over();
            if (to_criteria) window_.add_model_criterion(name);
        }));
    }

    void take_over() {
        window_.take_over_workspace();
        QStringList words = window_.model_keywords;
        for (const std::string& w : model_words_)
            if (!words.contains(QString::fromStdString(w)))
                words.push_back(QString::fromStdString(w));
        words.sort();
        window_.set_model_keywords(words);
        model_words_ = to_words(words);
        window_.set_connectivity_words(to_qt(connectivity_words_));
    }

    void open(QWidget* w) {
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->installEventFilter(this);
        opened_.push_back(w);
        w->show();
    }

    void save() {
        if (window_.config_dir.empty()) return;
        for (const std::string& message : write_config_files(window_.workspace, window_.config_dir))
            std::cerr << message << "\n";
    }

    MainWindow& window_;
    CarvingRules rules_;
    std::vector<std::string> model_words_, connectivity_words_;
    WindowHost host_;
    std::vector<QPointer<QWidget>> opened_;
};

}  // namespace

// The pointer need not be kept, since the window deletes its child. Call this once per window: a
// second link would answer the same signals and open each window twice.
void attach_configuration(MainWindow& window) {
    new ConfigurationLink(window);
}

}  // namespace kv::ui
