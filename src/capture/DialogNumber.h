#pragma once
// Reading an unsigned number typed into a dialog field.

#include <cstdint>
#include <string>

enum class DialogNumberResult {
    Ok,
    NotPositiveInteger, // "Please enter a positive integer."
};

// Reads the first 31 characters of `text` as an unsigned decimal number: blanks and tabs around
// it are skipped. Refused when the text starts with a minus sign, when anything but blanks
// follows the number, when it reads as 0 without starting with the digit 0, or when it does not
// fit in 32 bits.
DialogNumberResult ParseDialogNumber(const std::string& text, std::uint32_t& value);
