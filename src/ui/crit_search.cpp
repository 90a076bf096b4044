/*
 * Joins a prefix box, a search box and a list of criteria lines to a CriteriaPanel, which holds
 * the rules for the lines. An entry in the search box reaches receive_combox_entry, which copies
 * the list into the model, lets the model change its lines and rebuilds the list from them. The
 * list widget is what counts between entries, since keys and outside buttons edit it directly;
 * read therefore also starts from the list's lines.
 */
#include "ui/crit_search.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <algorithm>

#include "record/entry.h"
#include "record/warnings.h"
#include "ui/hints.h"

namespace kv::ui {

namespace {

// Added to the widths of both boxes to size the list: with 6 and 18 characters it is 28 wide.
constexpr int LIST_EXTRA_CHARS = 4;

QStringList to_qt(const std::vector<std::string>& words) {
    QStringList out;
    for (const std::string& w : words) out.push_back(QString::fromStdString(w));
    return out;
}

std::vector<std::string> scheme_words_of(const QStringList& words) {
    std::vector<std::string> out;
    for (const QString& w : words)
        if (w.startsWith(QLatin1Char('$'))) out.push_back(w.toStdString());
    return out;
}

}  // namespace

CritSearch::CritSearch(const FormOwner& owner, QWidget* parent, std::vector<std::string> prefixes,
                       QStringList suggestions, Value start_record, const std::string& hint_search,
                       const std::string& hint_list, CritSearchOptions options,
                       std::vector<std::pair<std::string, std::string>> scheme_synonyms)
    : QWidget(parent), owner_(owner) {
    model_.prefixes = std::move(prefixes);
    model_.start_record = std::move(start_record);
    // Must be taken before the suggestions are moved into the search box further down.
    model_.scheme_words = scheme_words_of(suggestions);
    model_.scheme_synonyms = std::move(scheme_synonyms);
    model_.unique_terms = options.unique_terms;
    model_.unique_prefixes = options.unique_prefixes;

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Reads the prefixes from the model because the constructor's argument has already been moved
    // from.
    prefix_box = new ImprovedCombobox(owner, this, to_qt(model_.prefixes),
                                      ImprovedCombobox::Kind::Prefix, options.prefix_width);
    search_box = new ImprovedCombobox(owner, this, std::move(suggestions),
                                      ImprovedCombobox::Kind::General, options.search_width);
    search_box->on_entry = [this](const QString& text) { return receive_combox_entry(text); };
    framed_list = new FramedListbox(owner, this, hint_list, SelectionMode::Extended, true,
                                    options.list_height,
                                    options.prefix_width + options.search_width + LIST_EXTRA_CHARS);
    listbox = framed_list->listbox;
    listbox->installEventFilter(this);
    layout->addWidget(prefix_box, 0, 0);
    layout->addWidget(search_box, 0, 1);
    layout->addWidget(framed_list, 1, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    // With signals blocked, setting the default prefix isn't taken for user input.
    prefix_box->blockSignals(true);
    prefix_box->setText(options.default_prefix);
    prefix_box->blockSignals(false);
    if (!hint_search.empty()) give_hint_key(search_box, owner, hint_search);
}

// revise_logic needs all three words; with fewer it could write a prefix that this panel doesn't
// offer.
bool CritSearch::offers_all_logic() const {
    const auto& p = model_.prefixes;
    return std::find(p.begin(), p.end(), "and") != p.end() &&
           std::find(p.begin(), p.end(), "or") != p.end() &&
           std::find(p.begin(), p.end(), "not") != p.end();
}

// The model's scheme words and the search box's suggestions must change together, and the words
// are picked out before the list is moved.
void CritSearch::set_suggestions(QStringList words) {
    model_.scheme_words = scheme_words_of(words);
    search_box->set_words(std::move(words));
}

void CritSearch::sync_model_from_list() {
    model_.lines = list_lines(listbox);
}

// Rebuilds all lines, so any selection in the list is lost.
void CritSearch::sync_list_from_model() {
    listbox->clear();
    for (const std::string& line : model_.lines) listbox->addItem(QString::fromStdString(line));
    paint_it_black(listbox);
}

bool CritSearch::receive_combox_entry(const QString& text) {
    const std::string prefix = prefix_box->text().toStdString();
    if (!model_.accepts_prefix(prefix)) {
        // The model is called with the refused prefix just for its message; the list is neither
        // read nor rebuilt on this path.
        const std::string message = model_.receive_combox_entry(text.toStdString(), prefix);
        show_comment(owner_.commentline, QString::fromStdString(message), true);
        prefix_box->clear();
        return false;
    }
    // revise_logic and removals change the list without telling the model; skipping this step
    // would bring the old lines back.
    sync_model_from_list();
    const std::string message = model_.receive_combox_entry(text.toStdString(), prefix);
    sync_list_from_model();
    if (!message.empty()) show_comment(owner_.commentline, QString::fromStdString(message), true);
    return true;
}

// Swaps the leading logic word of the selected lines and keeps the rest from the first blank on:
// "-" turns "and abc" into "not abc", and a bare "or" into "not". Lines that start with another
// word stay unchanged.
void CritSearch::revise_logic(const QString& key) {
    if (!offers_all_logic()) return;
    QString logic;
    if (key == QLatin1String("+")) logic = QStringLiteral("and");
    if (key == QLatin1String("o")) logic = QStringLiteral("or");
    if (key == QLatin1String("-")) logic = QStringLiteral("not");
    if (logic.isEmpty()) return;
    for (QListWidgetItem* item : listbox->selectedItems()) {
        const QString line = item->text();
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QString first = blank < 0 ? line : line.left(blank);
        if (first != QLatin1String("and") && first != QLatin1String("or") &&
            first != QLatin1String("not"))
            continue;
        item->setText(logic + (blank < 0 ? QString() : line.mid(blank)));
    }
}

bool CritSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listbox && event->type() == QEvent::KeyPress) {
        const QString key = static_cast<QKeyEvent*>(event)->text();
        if (key == QLatin1String("+") || key == QLatin1String("o") || key == QLatin1String("-")) {
            revise_logic(key);
            // Consumes the key even if no line changed, so that the list doesn't use it for its
            // own search by typed letters.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

Value CritSearch::read() const {
    // Works on a copy, so reading leaves the stored model untouched.
    CriteriaPanel panel = model_;
    panel.lines = list_lines(listbox);
    Value record;
    try {
        record = panel.read();
    } catch (const std::runtime_error& e) {
        show_comment(owner_.commentline, QString::fromUtf8(e.what()), true);
        // The reason is already on the comment line, so callers can catch RunFailure and simply
        // stop.
        throw RunFailure(e.what());
    }
    // A scheme the owner's map no longer holds adds nothing.
    Value* carving = record.find(Value("carving_instructions"));
    // Without a scheme map from the owner, the names pass through unfiltered.
    if (carving && carving->is_seq() && owner_.dict_carving_instructions) {
        std::erase_if(carving->items(), [this](const Value& name) {
            return !owner_.dict_carving_instructions->contains(name);
        });
    }
    return record;
}

}  // namespace kv::ui
