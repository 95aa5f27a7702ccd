// Reading JSON that an earlier run (or a hand) left, whatever it holds: a
// member reached through objects ({"header", "scan_time"}), null when any
// step is missing; and its text, empty when it is not a string.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>

namespace filmarchive {

const nlohmann::json& member(const nlohmann::json& object, std::initializer_list<const char*> keys);
std::string membertext(const nlohmann::json& object, std::initializer_list<const char*> keys);

}  // namespace filmarchive
