#pragma once
// Natural name order for the pictures of a folder: runs of digits compare by their value, so
// "img2.png" comes before "img10.png", and "Frame-0009.jpg" before "Frame-0010.jpg" as a recording
// writes them. A Linux folder has no order of its own; this is the order a person expects.

#include <string_view>

// True when `a` sorts before `b`. Letters compare without regard to ASCII case; names that are
// still equal then (such as "a01" and "a1", or "A" and "a") fall back to plain byte order, so the
// order is total and the same on every run.
bool NaturalLess(std::string_view a, std::string_view b);
