#pragma once
// Reading the Build AVI dialog's frame-rate field back into a number.

#include <string>

constexpr int kMinFrameRate = 1;
constexpr int kMaxFrameRate = 30;

struct FrameRateResult {
    bool accepted = false;
    int value = 0;
    std::string message; // the refusal shown to the user when not accepted
};

// The field must hold an integer: blanks around it, an optional sign and at least one digit,
// nothing else ("Please enter an integer." otherwise). Its value must lie within 1 and 30
// ("Please enter an integer between 1 and 30." otherwise); a number too long for an int is
// refused with that range message too, never wrapped into the range.
FrameRateResult ParseFrameRate(const std::string& text);
