/*
 * Reads a recording's timing file, drops the frames whose pictures cannot be read, and sizes the
 * clip from the first remaining picture's header. It then builds the frame list: resize lines when
 * the width had to shrink, followed by the timing lines at the rate chosen for the writer.
 */
#include "avibuild/RecordingExport.h"

#include <cmath>

#include "avibuild/TimingList.h"
#include "imagefile/LoadPicture.h"

namespace {

// The size of `width` x `height` scaled to at most `maxWidth` wide. Sizes are even, as 4:2:0
// video needs them, and at least 2.
void FitWidth(int maxWidth, int& width, int& height) {
    // A maxWidth of zero or less, or a picture already narrow enough, leaves both sizes as
    // recorded.
    if (maxWidth <= 0 || width <= maxWidth)
        return;
    const int fitted = std::max(maxWidth & ~1, 2);
    // Height keeps the shape and is rounded to even, e.g. 1000x563 at maxWidth 641: fitted 640,
    // height round(563*640/1000/2)*2 = 180*2 = 360.
    height =
        std::max(static_cast<int>(std::lround(static_cast<double>(height) * fitted / width / 2.0)) * 2, 2);
    width = fitted;
}

} // namespace

Result<RecordingExportPlan> PlanRecordingExport(const std::string& timingFile, bool keepsFrameTimes,
                                                int maxWidth) {
    Result<TimingRecord> record = ReadTimingFile(timingFile);
    if (!record)
        return record.error();
    RecordingExportPlan plan;
    plan.missing = DropMissingFrames(*record);
    if (record->frames.empty())
        return Error{"The timing file '" + timingFile + "' lists no frame whose picture can be read",
                     ErrorKind::InvalidArgument};
    std::string first = record->frames.front().path;
    Result<DibHandle> picture = LoadPicture(first, "");
    if (!picture)
        return picture.error();
    const BitmapInfoHeader* header = DibHeader(*picture);
    plan.width = header->width;
    // A DIB's height is negative for top-down rows, so only its magnitude is the size.
    plan.height = std::abs(header->height);
    const int recordedWidth = plan.width;
    FitWidth(maxWidth, plan.width, plan.height);
    // The resize lines go first so that they apply to every frame line after them.
    if (plan.width != recordedWidth) {
        // Stretched to the size worked out here, which already keeps the pictures' shape.
        plan.lines.push_back(">resize=" + std::to_string(plan.width) + "x" + std::to_string(plan.height));
        plan.lines.push_back(">resizemode=2");
    }
    plan.frameRate = keepsFrameTimes ? kExportTimedRate : kExportFrameRate;
    for (std::string& line : TimingListLines(*record, plan.frameRate))
        plan.lines.push_back(std::move(line));
    return plan;
}

std::string ExportNameFor(const std::string& timingFile, const std::string& extension) {
    static constexpr char kEnding[] = ".timing";
    constexpr std::size_t n = sizeof kEnding - 1;
    std::string name = timingFile;
    // Only a name longer than the ending loses it: "rec.timing" gives "rec.mp4", while "rec.txt"
    // gives "rec.txt.mp4".
    if (name.size() > n && name.compare(name.size() - n, n, kEnding) == 0)
        name.erase(name.size() - n);
    return name + extension;
}
