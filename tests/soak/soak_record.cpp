// A long recording through the stand-in screen: FRAMES grabs of a 160 x 120 area whose content
// moves, every tenth grab unchanged (and so dropped), each kept frame written as a JPEG file by
// the real writers. Memory and open files are sampled every EVERY grabs; the run fails when
// they grew between the first sample and the last, or when a kept frame is missing on disk.
//
//   soak_record FRAMES EVERY

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "ProcessProbe.h"
#include "capture/FrameRecorder.h"
#include "capture/FrameWriters.h"
#include "capture/SyntheticScreen.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 100000;
    const long every = argc > 2 ? std::atol(argv[2]) : 1000;
    if (frames < 2 * every || every < 1) {
        std::fprintf(stderr, "usage: soak_record FRAMES EVERY (FRAMES at least twice EVERY)\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("soak_record_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    CaptureSettings settings;
    settings.OutputFolder = dir.string();
    settings.BaseFileName = "Frame-%06d.jpg";
    settings.SaveFileType = 1;
    settings.JpegQuality = 75;
    settings.CaptureIfDifferent = 1;
    long failures = 0;
    FrameRecorder recorder(settings, PictureFileWriters(), [&](const std::string& text) {
        if (text.rfind("Could not", 0) == 0)
            ++failures; // only the writer thread reports failures, so nothing races here
    });
    recorder.ToggleRecording();

    SyntheticScreen screen(640, 480);
    screen.Fill(0x203040);
    const CaptureRect area{100, 100, 260, 220};
    std::vector<ProcessSample> samples;
    long kept = 0;
    for (long i = 1; i <= frames; ++i) {
        if (i % 10 != 0) {
            // A small square moves across the area, as a cursor or a ticking clock would.
            const int x = 100 + int(i % 150), y = 100 + int((i / 150) % 110);
            for (int dy = 0; dy < 8; ++dy)
                for (int dx = 0; dx < 8; ++dx)
                    screen.SetPixel(x + dx, y + dy, std::uint32_t(i * 2654435761u) >> 8);
            ++kept;
        }
        recorder.OnNewFrame(screen.Grab(area).value());
        if (i % every == 0) {
            recorder.Flush();
            samples.push_back(SampleProcess(0, std::uint64_t(i)));
        }
    }
    recorder.Flush();

    long onDisk = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        onDisk += entry.is_regular_file() && entry.file_size() > 0;
    fs::remove_all(dir);

    PrintSamples(stdout, "grabs", samples);
    std::printf("grabs %ld, frames kept %ld, written %llu, failed %llu (reported %ld), files on disk %ld\n",
                frames, kept, static_cast<unsigned long long>(recorder.FramesWritten()),
                static_cast<unsigned long long>(recorder.FramesFailed()), failures, onDisk);
    bool ok = true;
    if (onDisk != kept || long(recorder.FramesWritten()) != kept || recorder.FramesFailed() != 0) {
        std::printf("LOST: frames kept but not on disk\n");
        ok = false;
    }
    const std::string growth = GrowthBetween(samples.front(), samples.back(), 1024, 0);
    if (!growth.empty()) {
        std::printf("GREW: %s\n", growth.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}
