#pragma once
// Where the Build AVI preview draws a picture inside its area.

struct FittedRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// Fits a source of sw x sh into a target of tw x th, keeping the source's proportions and
// centring it on the axis with room to spare:
//
//   wider source (sw/sh > tw/th)        taller or equal source
//   +------------+                      +--+------+--+
//   |            |  y = (th - h) / 2    |  |      |  |
//   |############|                      |  |######|  |
//   |############|  w = tw              |  |######|  |  h = th
//   |            |                      |  |      |  |
//   +------------+                      +--+------+--+  x = (tw - w) / 2
//
// The scaled side is sh * tw / sw (or sw * th / sh) in integer arithmetic, truncated, and 1
// when the divisor is 0. Products are formed in 64 bits, so large pictures cannot overflow.
FittedRect FitRect(int sw, int sh, int tw, int th);
