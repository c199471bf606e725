// Recording throughput on a real X display, for bench/record_vs_ffmpeg.sh.
//
//   record_bench animate SECONDS [HZ]     keeps the whole screen changing (a full-screen window
//                                          repainted in a new colour with a moving bar) HZ times a
//                                          second (default 120)
//   record_bench record SECONDS FOLDER W H   records the W x H rectangle at 0, 0 as JPEG at
//                                          quality 75 with no delay between grabs, the way the
//                                          capture view does with Delay 0, and prints the figures;
//                                          WRITERS writer threads (default: one per processor, 0),
//                                          through the back end BACKEND (x11, the default, or wlr)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <xcb/xcb.h>

#include "capture/FrameRecorder.h"
#include "capture/GrabSourceFactory.h"
#include "capture/XcbScreen.h"

namespace {

long PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Animate(double seconds, double hz) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    if (xcb_connection_has_error(c.get()) != 0)
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    const xcb_window_t window = xcb_generate_id(c.get());
    const std::uint32_t override[] = {1};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, override);
    xcb_map_window(c.get(), window);
    const xcb_gcontext_t gc = xcb_generate_id(c.get());
    xcb_create_gc(c.get(), gc, window, 0, nullptr);
    // Repainting on a fixed schedule, twice as often as the 60 frames a second the recorders
    // aim at, keeps every grab different without letting the X server spend a whole processor
    // on filling the screen, time that both recorders would then lack alike.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / hz));
    std::uint32_t step = 0;
    for (auto next = start; next < end; ++step) {
        const std::uint32_t colour[] = {step * 0x010203u & 0xFFFFFF};
        xcb_change_gc(c.get(), gc, XCB_GC_FOREGROUND, colour);
        const xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
        xcb_poly_fill_rectangle(c.get(), window, gc, 1, &all);
        const std::uint32_t bar[] = {~colour[0] & 0xFFFFFF};
        xcb_change_gc(c.get(), gc, XCB_GC_FOREGROUND, bar);
        const xcb_rectangle_t moving{static_cast<std::int16_t>(step * 7 % screen->width_in_pixels), 0, 40,
                                     screen->height_in_pixels};
        xcb_poly_fill_rectangle(c.get(), window, gc, 1, &moving);
        // One round trip per step keeps the server's queue short.
        std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("painter: %u repaints in %.1f s = %.1f a second\n", step, wall, step / wall);
    return 0;
}

int Record(double seconds, const std::string& folder, int width, int height, unsigned writerThreads,
           const std::string& backend) {
    GrabSourceRequest request;
    request.backend = CaptureBackendFromName(backend);
    OpenedGrabSource opened = OpenGrabSource(request);
    if (!opened.source) {
        std::fprintf(stderr, "record_bench: %s\n", opened.error.message.c_str());
        return 1;
    }
    GrabSource* screen = opened.source.get();
    const auto* x11 = dynamic_cast<const XcbScreen*>(screen);
    CaptureSettings settings;
    settings.OutputFolder = folder;
    settings.BaseFileName = "Frame-%04d.jpg";
    settings.SaveFileType = 1;
    settings.JpegQuality = 75;
    settings.CaptureIfDifferent = 1;
    const double cpuStart = CpuSeconds();
    const long faultsStart = PageFaults();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t grabs = 0;
    std::uint64_t written = 0;
    unsigned writers = 0;
    double grabWait = 0, handling = 0; // seconds spent in Grab and in handing the frame on
    {
        FrameRecorder recorder(settings, PictureFileWriters(), nullptr, 3, writerThreads);
        recorder.ToggleRecording();
        const CaptureRect rect{0, 0, width, height};
        const auto end = start + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const auto t0 = std::chrono::steady_clock::now();
            // A source that has no new picture yet is simply asked again.
            const Result<const ScreenBitmap*> frame = screen->Grab(rect);
            const auto t1 = std::chrono::steady_clock::now();
            if (frame)
                recorder.OnNewFrame(*frame);
            grabWait += std::chrono::duration<double>(t1 - t0).count();
            handling += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
            ++grabs;
        }
        recorder.Flush();
        written = recorder.FramesWritten();
        writers = recorder.WriterThreads();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    const long faults = PageFaults() - faultsStart;
    std::printf(
        "tessaplume (%s): %llu grabs, %llu frames written in %.2f s = %.1f frames/s, CPU %.1f ms/frame "
        "(%u writers, shared memory %s, %.0f page faults/grab; per grab %.1f ms in Grab, %.1f ms handing "
        "on)\n",
        CaptureBackendName(opened.backend), static_cast<unsigned long long>(grabs),
        static_cast<unsigned long long>(written), wall, static_cast<double>(written) / wall,
        written ? 1000.0 * cpu / static_cast<double>(written) : 0.0, writers,
        x11 == nullptr            ? "n/a"
        : x11->UsesSharedMemory() ? "yes"
                                  : "no",
        grabs ? static_cast<double>(faults) / static_cast<double>(grabs) : 0.0,
        grabs ? 1000.0 * grabWait / static_cast<double>(grabs) : 0.0,
        grabs ? 1000.0 * handling / static_cast<double>(grabs) : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "animate" && (argc == 3 || argc == 4))
        return Animate(std::atof(argv[2]), argc == 4 ? std::atof(argv[3]) : 120.0);
    if (mode == "record" && argc >= 6 && argc <= 8)
        return Record(std::atof(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                      argc >= 7 ? static_cast<unsigned>(std::atoi(argv[6])) : 0u,
                      argc == 8 ? argv[7] : "x11");
    std::fprintf(stderr, "usage: record_bench animate SECONDS [HZ] | record SECONDS FOLDER WIDTH HEIGHT "
                         "[WRITERS [BACKEND]]\n");
    return 2;
}
