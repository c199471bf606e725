#pragma once
// Small text readers shared by the list-file language: numbers the way the list files have
// always been read, and the field splitting of the sequence commands.

#include <string>
#include <string_view>
#include <vector>

// A decimal integer read like the C library's atoi: leading white space is skipped, one
// optional sign is taken, reading stops at the first character that is not a digit, and a text
// without digits gives 0. Values beyond the int range saturate at INT_MIN or INT_MAX instead of
// being undefined.
int ReadListNumber(std::string_view text);

// Splits text at every character of `separators`. A run of separators counts as one and
// separators at either end are dropped, so no field is ever empty: "a||b|" gives "a", "b".
std::vector<std::string_view> SplitListFields(std::string_view text, std::string_view separators);
