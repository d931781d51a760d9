// Device names: their order and their numbers.
#pragma once

#include "escape.h" // names are printed through escaped()

#include <optional>
#include <string>
#include <string_view>

namespace torma {

// Compares names with their digit runs as numbers: ttyS2 before ttyS10, "usb-0:2" before "usb-0:10".
bool naturalLess(const std::string &a, const std::string &b);

// True for `prefix` followed by digits alone: numbered("ttyS12", "ttyS").
bool numbered(const std::string &name, std::string_view prefix);

// The number that `text` is, all of it; nothing for anything else.
std::optional<int> wholeNumber(const std::string &text);

} // namespace torma
