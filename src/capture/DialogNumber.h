#pragma once
// Reading an unsigned number typed into a dialog field.

#include <cstdint>
#include <string>

enum class DialogNumberResult {
    Ok,
    NotPositiveInteger, // "Please enter a positive integer."
    TooLarge,           // a number beyond 32 bits: outside any range the dialog offers
};

// Reads the first 31 characters of `text` as an unsigned decimal number: blanks and tabs around
// it are skipped. Refused when the text starts with a minus sign, when anything but blanks
// follows the number, or when it reads as 0 without starting with the digit 0 ("+0" does not).
// A well-formed number that does not fit in 32 bits is TooLarge.
DialogNumberResult ParseDialogNumber(const std::string& text, std::uint32_t& value);
