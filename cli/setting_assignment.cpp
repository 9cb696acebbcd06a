/*
 * Maps the texts of `settings set` onto settings and their values. Names and values are each
 * reduced to a comparable key (trimmed and lower case; names with '-' and '_' as spaces, values
 * with no space at all) and matched against the settings table. ParseAssignments splits each
 * NAME=VALUE and drives FindSettingByName and ParseSettingValue; AcceptedValues and SettingNames
 * build the lists its messages show.
 */
#include "cli/setting_assignment.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tornelvox::cli {

namespace {

std::string Trimmed(const std::string &text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    // base() of the reverse iterator is one past the last non-space; for a text of spaces only,
    // begin ends up after end and the result is empty.
    auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::string Folded(const std::string &text) {
    std::string folded = Trimmed(text);
    for (char &c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// A name's comparable form: folded, with '-' and '_' as spaces.
std::string NameKey(const std::string &name) {
    std::string key = Folded(name);
    // Runs of spaces are not merged, so "caller  id" does not match a name with a single space.
    std::replace(key.begin(), key.end(), '-', ' ');
    std::replace(key.begin(), key.end(), '_', ' ');
    return key;
}

// A value's comparable form: lower case, without any space ("0 dB", "0db" and "0 DB" alike).
std::string ValueKey(const std::string &text) {
    std::string key;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// The number a text is when it is a number alone: an optional sign and at most six digits.
std::optional<int> BareNumber(const std::string &text) {
    const std::string trimmed = Trimmed(text);
    std::size_t digits = 0;
    // A leading sign is skipped for the digit test but kept for stoi: "-6" gives -6, while "+" or
    // "-" alone leaves no digit and fails.
    if (!trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+')) digits = 1;
    const std::size_t count = trimmed.size() - digits;
    // Six digits at most keeps the number within int range, so stoi cannot throw here.
    if (count == 0 || count > 6) return std::nullopt;
    if (!std::all_of(trimmed.begin() + static_cast<std::ptrdiff_t>(digits), trimmed.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    return std::stoi(trimmed);
}

// The number a printed value shows: the value itself ("3"), or its number before a unit
// ("-6 dB", "100 ms"). None for a word ("Low", "# key only").
std::optional<int> PrintedNumber(const std::string &label) {
    const std::size_t space = label.find(' ');
    // "-6 dB" splits at its first space into "-6" and the unit "dB"; "# key only" has a unit
    // starting with a letter, but "#" is no number, so it shows none.
    if (space == std::string::npos) return BareNumber(label);
    const std::string unit = label.substr(space + 1);
    if (unit.empty() || std::isalpha(static_cast<unsigned char>(unit[0])) == 0) {
        return std::nullopt;
    }
    return BareNumber(label.substr(0, space));
}

// An on/off setting's words besides its printed TRUE and FALSE: -1 when text is none of them.
int FlagWord(const std::string &key) {
    for (const char *on : {"1", "on", "yes", "true"}) {
        if (key == on) return 1;
    }
    for (const char *off : {"0", "off", "no", "false"}) {
        if (key == off) return 0;
    }
    return -1;
}

bool EveryLabelIsANumber(const SettingDescription &setting) {
    return std::all_of(setting.labels.begin(), setting.labels.end(),
                       [](const char *label) { return PrintedNumber(label).has_value(); });
}

}  // namespace

const SettingDescription *FindSettingByName(const std::string &name) {
    const std::string key = NameKey(name);
    // The first table entry whose key matches wins.
    for (const SettingDescription &setting : AllSettings()) {
        if (NameKey(setting.name) == key) return &setting;
    }
    return nullptr;
}

bool ParseSettingValue(const SettingDescription &setting, const std::string &text, int &value) {
    const std::string key = ValueKey(text);
    // A text of nothing but spaces names no value.
    if (key.empty()) return false;
    // An on/off setting takes only FlagWord's words; its printed TRUE and FALSE fold to "true" and
    // "false", which FlagWord already knows.
    if (setting.kind == SettingKind::Flag) {
        const int flag = FlagWord(key);
        if (flag < 0) return false;
        value = flag;
        return true;
    }
    const auto levels = static_cast<int>(setting.labels.size());
    // Printed values come first: with labels "-6 dB" to "6 dB", "0 db" matches "0 dB" here at
    // index 2, and "0" reaches the same index only through the number search below.
    for (int i = 0; i < levels; ++i) {
        if (ValueKey(setting.labels[static_cast<std::size_t>(i)]) == key) {
            value = i;
            return true;
        }
    }
    // A number alone is the printed value that shows it, never a position in the list.
    const std::optional<int> number = BareNumber(text);
    if (!number) return false;
    for (int i = 0; i < levels; ++i) {
        if (PrintedNumber(setting.labels[static_cast<std::size_t>(i)]) == number) {
            value = i;
            return true;
        }
    }
    return false;
}

std::string AcceptedValues(const SettingDescription &setting) {
    std::string text;
    for (const char *label : setting.labels) {
        if (!text.empty()) text += ", ";
        text += label;
    }
    if (setting.kind == SettingKind::Flag) {
        text += " (or 0/1, off/on, no/yes)";
    } else if (EveryLabelIsANumber(setting) && !BareNumber(setting.labels.front())) {
        text += " (or the number alone)";
    }
    return text;
}

std::string SettingNames() {
    std::string text;
    for (const SettingDescription &setting : AllSettings()) {
        if (!text.empty()) text += ", ";
        text += setting.name;
    }
    return text;
}

bool ParseAssignments(const std::vector<std::string> &texts, std::vector<SettingAssignment> &out,
                      std::string &error) {
    // out is emptied first; on failure it keeps the assignments parsed before the bad one.
    out.clear();
    for (const std::string &text : texts) {
        // Split at the first '=', so a value may itself hold '='.
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) {
            error = "\"" + text + "\" is not NAME=VALUE (for example \"Caller ID=TRUE\").\n";
            return false;
        }
        const std::string name = text.substr(0, equals);
        const std::string value_text = text.substr(equals + 1);
        const SettingDescription *setting = FindSettingByName(name);
        if (setting == nullptr) {
            error = "No setting is called \"" + Trimmed(name) +
                    "\". The settings are: " + SettingNames() + ".\n";
            return false;
        }
        // Duplicates are found by the pointer FindSettingByName returned, so "Caller-ID" and
        // "caller id" count as one setting.
        for (const SettingAssignment &earlier : out) {
            if (earlier.setting == setting) {
                error = std::string(setting->name) + " is given more than once.\n";
                return false;
            }
        }
        SettingAssignment assignment{setting, 0};
        if (!ParseSettingValue(*setting, value_text, assignment.value)) {
            error = std::string(setting->name) + " cannot be \"" + Trimmed(value_text) +
                    "\". Its values are: " + AcceptedValues(*setting) + ".\n";
            return false;
        }
        out.push_back(assignment);
    }
    return true;
}

}  // namespace tornelvox::cli
