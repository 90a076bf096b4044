/*
 * Keeps search criteria as text lines such as "or Fe (r = 2.5)" and turns them into a record.
 * enter_option_text takes a typed option apart, passes its words to receive_combox_entry, which
 * checks them and adds lines, and then attaches the radii; read() parses the lines again to build
 * the record. The lines carry the state between entry and reading, so the wording written by one
 * side must match what the other looks for. Entry problems come back as a message, empty on
 * success, whereas read() throws InvalidEntry for a bad radius or coordinate.
 */
#include "record/criteria_panel.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "geometry/expression.h"
#include "record/entry.h"

namespace kv {

namespace {

std::vector<std::string> split_words(std::string_view text, bool commas_too) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || (commas_too && c == ',')) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next word
            // starts. Runs of separators give no empty words, which lets callers look at word[0]
            // unchecked.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

bool offers(const CriteriaPanel& panel, std::string_view prefix) {
    return std::find(panel.prefixes.begin(), panel.prefixes.end(), prefix) != panel.prefixes.end();
}

bool is_valid_prefix(const CriteriaPanel& panel, std::string_view p) {
    if (offers(panel, p)) return true;
    // "~~h" stands for a further modulation where "~h" is offered.
    size_t tildes = 0;
    while (tildes < p.size() && p[tildes] == '~') ++tildes;
    // Keeps one tilde of the run: "~~~h" has 3, so substr(2) looks up "~h". A single tilde was
    // already tried in full above.
    return tildes > 1 && offers(panel, p.substr(tildes - 1));
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// The radius text of a line: after "r = ", without the line's final ")".
std::string radius_text(const std::string& line) {
    const auto pos = line.find("(r = ");
    if (pos == std::string::npos) return {};
    std::string r = line.substr(pos + 5);
    // Only the last parenthesis goes, so those inside an expression stay: "(r = (1+2)/2)" gives
    // "(1+2)/2".
    if (!r.empty() && r.back() == ')') r.pop_back();
    return r;
}

// A result that is infinite or not a number falls through to the same throw as a text that does
// not parse, so a returned radius is finite.
double evaluate_radius(const std::string& text, const std::string& term) {
    try {
        const double r = parse_math(text);
        if (std::isfinite(r)) return r;
    } catch (const ExpressionError&) {
    }
    throw InvalidEntry("Radius for " + term + " is invalid!");
}

// Cuts an earlier radius first, so a second assignment replaces it: "or Fe (r = 2)" with 3 becomes
// "or Fe (r = 3)". The coordinates of a dummy line survive, as their parenthesis is not followed
// by "r = ".
void set_line_radius(std::string& line, std::string_view radius) {
    const auto pos = line.find(" (r = ");
    if (pos != std::string::npos) line.erase(pos);
    line += " (r = " + std::string(radius) + ")";
}

// The lines of a panel indexed by their words and first words, so that placing a line costs
// the same whatever the number of lines. A removed line leaves an empty slot, which keeps the
// positions of the others; the new line of a term takes the slot of the first line it replaces,
// as in the panel itself.
class LinePlacer {
  public:
    explicit LinePlacer(CriteriaPanel& panel) : panel_(panel) {
        for (const std::string& line : panel.lines) add(line);
    }
    // Writes the live slots back in order. Until this runs panel.lines still holds the old lines,
    // so nothing may read or change them while a placer exists. It also runs on an early return,
    // which keeps the words placed before a rejected one.
    ~LinePlacer() {
        panel_.lines.clear();
        for (auto& slot : slots_)
            if (slot.live) panel_.lines.push_back(std::move(slot.line));
    }
    LinePlacer(const LinePlacer&) = delete;
    LinePlacer& operator=(const LinePlacer&) = delete;

    // Adds the line "kind word" and retires the lines it displaces: under unique_terms those
    // holding the word, under unique_prefixes those starting with the kind. With unique_terms,
    // placing "not Fe" on "or Fe", "or O" gives "not Fe", "or O".
    void place(const std::string& kind, const std::string& word) {
        std::vector<size_t> doomed;
        if (panel_.unique_terms) take_live(by_word_, word, doomed);
        if (panel_.unique_prefixes) take_live(by_first_, kind, doomed);
        const std::string line = kind + " " + word;
        if (doomed.empty()) {
            add(line);
            return;
        }
        const size_t slot = *std::min_element(doomed.begin(), doomed.end());
        for (size_t i : doomed) slots_[i].live = false;
        slots_[slot] = {line, true};
        index(slot);
    }

  private:
    struct Slot {
        std::string line;
        bool live;
    };
    using Index = std::unordered_map<std::string, std::vector<size_t>>;

    void add(const std::string& line) {
        slots_.push_back({line, true});
        index(slots_.size() - 1);
    }
    void index(size_t slot) {
        const auto words = split_words(slots_[slot].line, false);
        // A reused slot is listed again under its new words while its old listings stay behind,
        // and a repeated word lists a slot twice. take_live sorts out both.
        for (const std::string& w : words) by_word_[w].push_back(slot);
        if (!words.empty()) by_first_[words[0]].push_back(slot);
    }
    // The live slots listed under `key` that still hold it; the list is emptied, as every one
    // of them is about to be replaced.
    void take_live(Index& index, const std::string& key, std::vector<size_t>& found) {
        const auto it = index.find(key);
        if (it == index.end()) return;
        for (size_t slot : it->second) {
            // Skips slots already found, either through the other index or through a word listed
            // twice.
            if (!slots_[slot].live || std::find(found.begin(), found.end(), slot) != found.end())
                continue;
            const auto words = split_words(slots_[slot].line, false);
            // A listing may be stale, since the slot can have been reused for another line, so the
            // current text decides. The address tells which index was passed, and with it whether
            // the key must be the first word or may be any word.
            const bool holds = &index == &by_first_
                                   ? !words.empty() && words[0] == key
                                   : std::find(words.begin(), words.end(), key) != words.end();
            if (holds) found.push_back(slot);
        }
        it->second.clear();
    }

    CriteriaPanel& panel_;
    std::vector<Slot> slots_;
    Index by_word_, by_first_;
};

// "TERM (r = X)" groups of an entry: the term is the word (up to a blank or a comma) before the
// opening parenthesis (blanks between allowed), the radius everything up to the closing one.
// One pass from left to right, so a text of any length costs time in proportion to it.
struct RadiusGroup {
    size_t begin, end;  // the whole group, term included
    std::string term, radius;
};

bool is_blank_char(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// For example, "Fe (r = 2.5), O" gives one group with begin 0, end 12, term "Fe" and radius "2.5".
std::vector<RadiusGroup> find_radius_groups(std::string_view entry) {
    std::vector<RadiusGroup> groups;
    const size_t n = entry.size();
    size_t last = 0;  // end of the previous group: terms never reach back past it
    size_t pos = 0;
    while ((pos = entry.find('(', pos)) != std::string_view::npos) {
        // Moves on by one character only, so a parenthesis that opens no radius, as around
        // coordinates, is passed and the next one is still tried.
        const size_t open = pos++;
        size_t i = open + 1;
        while (i < n && is_blank_char(entry[i])) ++i;
        if (i >= n || entry[i] != 'r') continue;
        ++i;
        while (i < n && is_blank_char(entry[i])) ++i;
        if (i >= n || entry[i] != '=') continue;
        const size_t close = entry.find(')', i + 1);
        // No closing parenthesis here means none for any later group either.
        if (close == std::string_view::npos) break;
        size_t term_end = open;
        while (term_end > last && is_blank_char(entry[term_end - 1])) --term_end;
        size_t term_begin = term_end;
        while (term_begin > last && !is_blank_char(entry[term_begin - 1]) &&
               entry[term_begin - 1] != ',')
            --term_begin;
        // No word stands before the parenthesis, or only text of the previous group: in "Fe (r =
        // 2)(r = 3)" the second part yields no group and stays in the plain text.
        if (term_begin == term_end) continue;
        groups.push_back({term_begin, close + 1,
                          std::string(entry.substr(term_begin, term_end - term_begin)),
                          trim(entry.substr(i + 1, close - i - 1))});
        last = pos = close + 1;
    }
    return groups;
}

}  // namespace

bool CriteriaPanel::accepts_prefix(std::string_view prefix) const {
    return is_valid_prefix(*this, prefix);
}

// The prefixes "°f_max", "dummy" and "erase" take the text as a whole and append one line; the
// others take it word by word through a LinePlacer.
std::string CriteriaPanel::receive_combox_entry(std::string_view text, std::string_view prefix) {
    if (!is_valid_prefix(*this, prefix)) {
        std::string msg = "Please select a valid option from the dropdown menu (";
        for (size_t i = 0; i < 3 && i < prefixes.size(); ++i) msg += "'" + prefixes[i] + "', ";
        return msg + "etc.).";
    }
    const std::string p(prefix);
    if (p == "°f_max") {
        try {
            const Value n = process_entered_string("°f_max", trim(text), std::nullopt, 1.0);
            // The blanks around "=" matter: read() takes the number as the fourth word.
            lines.push_back("max °f = " + std::to_string(n.as_int()));
            return {};
        } catch (const std::runtime_error&) {
            return "Please enter a positive integer for °f_max.";
        }
    }
    if (p == "dummy") {
        try {
            // Called for its checks alone; the coordinates go into the line as typed and read()
            // evaluates them.
            process_entered_string("dummy", text);
        } catch (const std::runtime_error&) {
            return "Please enter valid fractional coordinates for a dummy atom.";
        }
        // The words as typed, brackets of any kind removed.
        std::string stripped;
        for (char c : text)
            if (std::string_view("{[()]}").find(c) == std::string_view::npos) stripped += c;
        const auto words = split_words(stripped, true);
        // The blanks after the commas make five words, the count by which assign_radius() and
        // read() recognise a dummy line.
        lines.push_back("dummy atom (" + words[0] + ", " + words[1] + ", " + words[2] + ")");
        return {};
    }
    if (p == "erase") {
        try {
            const Value t = process_entered_string("erase", text);
            lines.push_back("erase " + to_text(t));
            return {};
        } catch (const std::runtime_error&) {
            return "Please enter one or more integers, separated by commas or spaces.";
        }
    }
    int stacking = 0;
    LinePlacer placer(*this);
    for (std::string word : split_words(text, true)) {
        std::string kind;
        // A minus before a digit is taken as a number's sign, so "-1" keeps the chosen prefix
        // while "-Fe" becomes "not Fe".
        if (word.size() >= 2 && word[0] == '-' &&
            !std::isdigit(static_cast<unsigned char>(word[1])) && offers(*this, "not")) {
            kind = "not";
            word.erase(0, 1);
        } else if (word[0] == '+' && offers(*this, "and")) {
            kind = "and";
            word.erase(0, 1);
        } else if (p == "carve" || word[0] == '$') {
            kind = "carve";
            // An abbreviation is enough: the first scheme word that starts with the stem wins, so
            // the order of scheme_words decides between several. A leading "$" is ignored on both
            // sides.
            const std::string stem = word[0] == '$' ? word.substr(1) : word;
            std::string found;
            for (const std::string& s : scheme_words) {
                const std::string name = !s.empty() && s[0] == '$' ? s.substr(1) : s;
                if (name.compare(0, stem.size(), stem) == 0) {
                    found = name;
                    break;
                }
            }
            if (found.empty()) return "Carving scheme undefined!";
            for (const auto& [synonym, scheme] : scheme_synonyms)
                if (synonym == found) found = scheme;
            word = found;
        } else {
            kind = p;
        }
        try {
            // Checked under the prefix as chosen, before further tildes are stacked on it below.
            process_entered_string(kind, word);
        } catch (const std::runtime_error&) {
            return "Entry for " + kind + " invalid!";
        }
        if (!p.empty() && p[0] == '~') {
            // Several words under a modulation prefix become successive modulations: "~h" with
            // "0.1 0.2" places "~h 0.1" and "~~h 0.2".
            kind = std::string(static_cast<size_t>(stacking), '~') + p;
            ++stacking;
        }
        placer.place(kind, word);
    }
    return {};
}

bool CriteriaPanel::assign_radius(std::string_view term, std::string_view radius) {
    // Latest line first: a radius typed with a dummy entry belongs to the line just added.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string& line = *it;
        const auto words = split_words(line, false);
        const bool is_term = words.size() >= 2 && words[1] == term &&
                             (words[0] == "and" || words[0] == "or" || words[0] == "not");
        const bool is_dummy = words.size() >= 5 && words[0] == "dummy" && term == "dummy";
        if (is_term || is_dummy) {
            set_line_radius(line, radius);
            return true;
        }
    }
    return false;
}

Value CriteriaPanel::read() const {
    Value record = start_record;
    // The criteria map is taken to be the first entry, whatever its name, so a function that sets
    // up a panel must add it before the others.
    const Value criteria_key = record.entries().empty() ? Value("") : record.entries()[0].first;
    Value coordinates_key;
    for (const auto& [k, v] : record.entries()) {
        const std::string& name = k.as_text();
        // Without such a key, as in the model panel, coordinates_key stays None, and dummy lines
        // are then evaluated but not stored.
        if (name.size() >= 12 && name.compare(name.size() - 12, 12, "_coordinates") == 0) {
            coordinates_key = k;
            break;
        }
    }
    std::unordered_set<std::string> seen_terms;
    for (const std::string& line : lines) {
        const auto words = split_words(line, false);
        if (words.empty()) continue;
        const std::string& first = words[0];
        if (first == "dummy" && words.size() >= 5) {
            // Words 2 to 4 of "dummy atom (0.5, 0, 0)" are "(0.5,", "0," and "0)"; joined and
            // freed of parentheses they read "0.5,0,0".
            std::string joined = words[2] + words[3] + words[4];
            joined.erase(std::remove_if(joined.begin(), joined.end(),
                                        [](char c) { return c == '(' || c == ')'; }),
                         joined.end());
            Value::Items point;
            std::stringstream ss(joined);
            std::string piece;
            while (std::getline(ss, piece, ','))
                point.push_back(Value(evaluate_radius(piece, "dummy atom")));
            // Starts after the parenthesis that closes the coordinates, which leaves only the
            // optional radius. NAN marks a line without one.
            const std::string r = radius_text(line.substr(line.find(')') + 1));
            const double radius = r.empty() ? NAN : evaluate_radius(r, "dummy atom");
            if (!coordinates_key.is_none())
                record[coordinates_key].set(Value::tuple(point), radius);
        } else if (first == "max" && words.size() >= 4) {
            record.set("°f_max", process_entered_string("°f_max", words[3]));
        } else if ((first == "and" || first == "or" || first == "not") && words.size() >= 2) {
            const std::string r = radius_text(line);
            const double radius = r.empty() ? NAN : evaluate_radius(r, words[1]);
            Value& crit = record[criteria_key];
            if (!crit.is_map()) crit = Value::map();
            Value& gate = crit[Value(first)];
            // Terms are remembered together with their gate, so "and Fe" and "or Fe" count apart.
            // Appending unsearched relies on start_record bringing no terms of its own.
            if (!gate.is_map()) gate = Value::map();
            // A panel of thousands of terms: new ones are appended without a search.
            if (seen_terms.insert(first + " " + words[1]).second)
                gate.entries().emplace_back(Value(words[1]), Value(radius));
            else
                gate.set(Value(words[1]), radius);
        } else if (first == "carve" && words.size() >= 2) {
            // The scheme records join with the carving table; the name is kept meanwhile.
            Value& seq = record["carving_instructions"];
            if (!seq.is_seq()) seq = Value::seq();
            seq.push_back(Value(words[1]));
        } else if (first == "erase") {
            Value::Items idx;
            // The line holds a printed tuple such as "erase (3, 7)"; commas and parentheses are
            // stripped to get 3 and 7 back.
            for (size_t i = 1; i < words.size(); ++i) {
                std::string w;
                for (char c : words[i])
                    if (c != ',' && c != '(' && c != ')') w += c;
                if (!w.empty()) idx.push_back(process_entered_string("", w, EntryKind::Integer));
            }
            record.set("erase", Value::tuple(idx));
        } else if (words.size() >= 2) {
            // A parameter line: "~~h 0.2" gives the key "~~h" with the text "0.2", which is not
            // turned into a number here.
            record.set(Value(first), Value(words[1]));
        }
    }
    return record;
}

namespace {

// assign_radius for every (term, radius) in turn, with the latest line of each term looked up
// once rather than searched for each radius.
void assign_radii(CriteriaPanel& panel,
                  const std::vector<std::pair<std::string, std::string>>& radii) {
    if (radii.empty()) return;
    std::unordered_map<std::string, size_t> latest;
    for (size_t i = 0; i < panel.lines.size(); ++i) {
        const auto words = split_words(panel.lines[i], false);
        if (words.size() >= 2 && (words[0] == "and" || words[0] == "or" || words[0] == "not"))
            latest[words[1]] = i;
    }
    // A radius changes the end of a line and moves no line, so the stored positions stay valid. A
    // term without a line is passed over, and the last radius given for a term wins.
    for (const auto& [term, radius] : radii)
        if (const auto it = latest.find(term); it != latest.end())
            set_line_radius(panel.lines[it->second], radius);
}

}  // namespace

// Criteria go in first because read() finds them by position, and the coordinates by the ending of
// their key. Offering "and" and "not" also enables the "+" and "-" shorthands.
CriteriaPanel create_atom_panel(std::string_view kind) {
    CriteriaPanel panel;
    panel.prefixes = {"and", "or", "not", "dummy"};
    if (kind == "molecule") panel.prefixes.push_back("carve");
    const std::string k(kind);
    panel.start_record.set(k + "_atom_criteria", Value::map());
    panel.start_record.set(k + "_coordinates", Value::map());
    if (kind == "molecule") panel.start_record.set("carving_instructions", Value::seq());
    return panel;
}

CriteriaPanel create_model_panel() {
    CriteriaPanel panel;
    panel.prefixes = {"and", "or", "not", "°f_max"};
    panel.start_record.set("model_criteria", Value::map());
    // Stays NAN unless a "max °f" line replaces it in read().
    panel.start_record.set("°f_max", Value(NAN));
    return panel;
}

// Handles the entries between semicolons in turn and stops at the first error; what earlier
// entries added remains. "or Fe (r = 2.5), O (r = 3)" becomes the text "or Fe, O", which gives two
// lines, and these then receive 2.5 and 3.
std::string enter_option_text(CriteriaPanel& panel, std::string_view text) {
    std::stringstream ss{std::string(text)};
    std::string entry;
    while (std::getline(ss, entry, ';')) {
        std::vector<std::pair<std::string, std::string>> radii;
        std::string plain;
        size_t last = 0;
        for (const RadiusGroup& group : find_radius_groups(entry)) {
            plain += entry.substr(last, group.begin - last) + group.term;
            last = group.end;
            std::string term = group.term;
            // The sign selects the gate and is not part of the stored term: "-Fe" is placed as
            // "not Fe", so its radius must look for "Fe".
            if (term.size() > 1 && (term[0] == '+' || term[0] == '-')) term.erase(0, 1);
            radii.emplace_back(std::move(term), group.radius);
        }
        plain += entry.substr(last);
        auto words = split_words(plain, false);
        if (words.empty()) continue;
        std::string prefix = "or";
        std::string rest = trim(plain);
        // A single word is a term even if it spells a prefix, and goes in under "or".
        if (words.size() > 1 && is_valid_prefix(panel, words[0])) {
            prefix = words[0];
            rest = trim(std::string_view(rest).substr(words[0].size()));
        }
        const std::string error = panel.receive_combox_entry(rest, prefix);
        if (!error.empty()) return error;
        if (prefix == "dummy") {
            // The term found before a dummy's radius is only the tail of its coordinates, such as
            // "0)", so the fixed word "dummy" is used and the line just added receives the radius.
            for (const auto& [term, r] : radii) panel.assign_radius("dummy", r);
        } else {
            assign_radii(panel, radii);
        }
    }
    return {};
}

}  // namespace kv
