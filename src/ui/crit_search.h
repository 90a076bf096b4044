// Criteria panel: a prefix box and a search box side by side above a list of criterion lines
// ("or Fe", "not O", "dummy atom (1/2, 0, 0)", "carve tetrahedra", "max °f = 3"). Entries are
// turned into lines by the core panel model (shortcuts "+", "-" and "$", stacked "~" prefixes,
// unique terms or prefixes); "+", "o" and "-" in the list rewrite the logic of selected lines;
// reading gives the panel's part of the settings record.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

#include "record/criteria_panel.h"
#include "record/value.h"
#include "ui/form_owner.h"
#include "ui/form_widgets.h"
#include "ui/improved_combobox.h"

namespace kv::ui {

struct CritSearchOptions {
    bool unique_prefixes = false;
    bool unique_terms = true;
    QString default_prefix = QStringLiteral("or");
    int list_height = 7;
    int prefix_width = 6;
    int search_width = 24;
};

class CritSearch : public QWidget {
    Q_OBJECT
  public:
    // `suggestions` are the search box's words; those beginning with "$" name carving schemes.
    // `scheme_synonyms` map a synonym to its scheme name.
    CritSearch(const FormOwner& owner, QWidget* parent, std::vector<std::string> prefixes,
               QStringList suggestions, Value start_record, const std::string& hint_search,
               const std::string& hint_list, CritSearchOptions options = {},
               std::vector<std::pair<std::string, std::string>> scheme_synonyms = {});

    // An entry from the search box; false when the prefix was refused (the text stays).
    bool receive_combox_entry(const QString& text);
    // Rewrites the logic word of the selected logic lines ("+": and, "o": or, "-": not).
    void revise_logic(const QString& key);
    // The panel's record; a radius that does not evaluate shows its message in red and raises
    // RunFailure.
    Value read() const;
    // Replaces the search box's words (and with them the "$" schemes the panel resolves).
    void set_suggestions(QStringList words);
    const std::vector<std::string>& prefixes() const { return model_.prefixes; }
    bool offers_all_logic() const;

    ImprovedCombobox* prefix_box;
    ImprovedCombobox* search_box;
    FramedListbox* framed_list;
    QListWidget* listbox;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void sync_model_from_list();
    void sync_list_from_model();

    FormOwner owner_;
    CriteriaPanel model_;
};

}  // namespace kv::ui
