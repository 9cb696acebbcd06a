#include "cli/json_text.h"

#include <nlohmann/json.hpp>

namespace tornelvox::cli {

namespace {

// object with every string in it, keys included, made valid UTF-8 by ValidUtf8 (which keeps a
// string that is already valid as it is).
nlohmann::json WithValidStrings(const nlohmann::json &object) {
    if (object.is_string()) return ValidUtf8(object.get_ref<const std::string &>());
    if (object.is_array()) {
        nlohmann::json array = nlohmann::json::array();
        for (const nlohmann::json &element : object) array.push_back(WithValidStrings(element));
        return array;
    }
    if (object.is_object()) {
        nlohmann::json valid = nlohmann::json::object();
        for (const auto &[key, value] : object.items()) {
            valid[ValidUtf8(key)] = WithValidStrings(value);
        }
        return valid;
    }
    return object;
}

}  // namespace

std::string JsonLine(const nlohmann::json &object) {
    // Every string, whichever part of the program filled it in, has each byte that is not UTF-8
    // read as Latin-1: two names that differ in such a byte stay two names.
    return WithValidStrings(object).dump(-1, ' ', true) + "\n";
}

}  // namespace tornelvox::cli
