#pragma once
// A grab that gives a screen that receives its pictures (a portal stream, a compositor's copy)
// time for its first one: grabs themselves never wait and answer NotReady until then, so the
// tests ask again for up to ten seconds.

#include <unistd.h>

#include <chrono>

#include "capture/GrabSource.h"

inline Result<const ScreenBitmap*> GrabWhenReady(GrabSource& source, const CaptureRect& rect) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        Result<const ScreenBitmap*> grab = source.Grab(rect);
        if (grab || grab.error().kind != ErrorKind::NotReady || std::chrono::steady_clock::now() > end)
            return grab;
        usleep(20 * 1000);
    }
}
