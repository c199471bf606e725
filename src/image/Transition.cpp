/*
 * Keeps a process-wide list of effects, filled from a factory and searched by display name, and
 * draws transition frames with a TransitionRenderer. The renderer copies each input picture into a
 * top-row-first canvas. On the first frame it picks the effect and places any input of another
 * size onto a canvas of the output size. Each frame then gets row pointers into those canvases and
 * into a new bottom-up picture. The setters and LoadInput clear prepared_, so the next frame
 * places the inputs again; the chosen effect is kept. Destroying any renderer empties the shared
 * list.
 */
#include "image/Transition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "image/Dib.h"
#include "image/PixelRows.h"

namespace {

// The process-wide effect list. Its users all run on one thread; the lock only keeps a stray
// second thread from tearing the vector apart.
struct EffectList {
    std::mutex lock;
    std::vector<TransitionInfo> entries;
};

EffectList& Effects() {
    // A function-local static is built on the first call, so every user of the list gets the same
    // object however early it runs.
    static EffectList list;
    return list;
}

// A suffix such as "Fade.1" names one version of an effect that is also listed without the
// number; only the version-independent name is listed.
bool IsVersionNumbered(const char* suffix) {
    // "Fade.1" has n = 6 and suffix[4] == '.', so it counts as version-numbered; "Fade" has n = 4
    // and suffix[2] == 'd', so it does not.
    std::size_t n = std::strlen(suffix);
    return n >= 2 && suffix[n - 2] == '.';
}

std::uint32_t BackgroundPixel(std::uint32_t argb) {
    // Clearing the top byte gives background pixels the same B G R 0 form as loaded canvases.
    return argb & 0x00FFFFFF;
}

} // namespace

std::string FormatTransitionId(const TransitionId& id) {
    // The braces, 32 hex digits and 4 hyphens make 38 characters, plus the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(id.data1), id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2],
                  id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return text;
}

const TransitionEffect* TransitionFactory::Find(const TransitionId& id) const {
    // Entries with no render function are passed over, so a later entry with the same identifier
    // can still be found.
    for (const TransitionEffect& effect : effects_)
        if (effect.id == id && effect.render != nullptr)
            return &effect;
    return nullptr;
}

int EnumerateTransitions(const TransitionFactory* factory) {
    if (factory == nullptr)
        return 0;
    EffectList& list = Effects();
    std::lock_guard<std::mutex> hold(list.lock);
    int added = 0;
    for (const TransitionEffect& effect : factory->Effects()) {
        if (effect.progIdSuffix == nullptr || IsVersionNumbered(effect.progIdSuffix) ||
            effect.render == nullptr)
            continue;
        // Only the first entry per identifier is kept, so enumerating the same factory again adds
        // 0.
        bool known = std::any_of(list.entries.begin(), list.entries.end(),
                                 [&](const TransitionInfo& info) { return info.classId == effect.id; });
        if (known)
            continue;
        list.entries.push_back(
            {effect.id, effect.progIdSuffix, effect.displayName ? effect.displayName : ""});
        ++added;
    }
    return added;
}

TransitionId FindTransition(const std::string& name) {
    EffectList& list = Effects();
    std::lock_guard<std::mutex> hold(list.lock);
    for (const TransitionInfo& info : list.entries)
        if (info.userTypeName == name)
            return info.classId;
    // An unknown name selects the cross-fade instead of failing.
    return kDefaultTransition;
}

std::vector<float> TransitionProgressValues(int frameCount) {
    std::vector<float> values;
    if (frameCount < 1)
        return values;
    values.reserve(static_cast<std::size_t>(frameCount));
    TransitionProgress progress(frameCount);
    for (int i = 0; i < frameCount; ++i)
        values.push_back(progress.Next());
    return values;
}

std::vector<TransitionInfo> TransitionList() {
    EffectList& list = Effects();
    std::lock_guard<std::mutex> hold(list.lock);
    // Returns a copy taken under the lock, so the caller never holds the lock while using the
    // list.
    return list.entries;
}

TransitionRenderer::TransitionRenderer(const TransitionFactory* factory) : factory_(factory) {}

TransitionRenderer::~TransitionRenderer() {
    EffectList& list = Effects();
    std::lock_guard<std::mutex> hold(list.lock);
    // Every renderer clears the list when destroyed, even one whose factory was never enumerated.
    list.entries.clear();
}

void TransitionRenderer::SetOutputRect(int left, int top, int right, int bottom) {
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    prepared_ = false;
}

void TransitionRenderer::SetStereoHalves(bool on) {
    halves_ = on;
    prepared_ = false;
}

bool TransitionRenderer::LoadInput(bool first, const DibHandle& picture) {
    Canvas& slot = input_[first ? 0 : 1];
    // The slot is emptied before any check, so a failed load leaves it empty and RenderFrame
    // returns null.
    slot = Canvas{};
    prepared_ = false;
    if (factory_ == nullptr)
        return false;
    std::optional<PictureLayout> layout = ReadLayout(picture);
    if (!layout || !CanExpand(*layout))
        return false;

    // The canvas keeps the top row first, each pixel B G R 0 whatever the picture's format.
    int width = layout->width, height = layout->height;
    slot.pixels.resize(static_cast<std::size_t>(width) * height);
    // Canvas row y is read from picture row height - 1 - y; with height 3, canvas row 0 comes from
    // row 2.
    for (int y = 0; y < height; ++y)
        ExpandRow(*layout, height - 1 - y, 0, width,
                  reinterpret_cast<std::uint8_t*>(slot.pixels.data() + static_cast<std::size_t>(y) * width));
    slot.width = width;
    slot.height = height;
    return true;
}

bool TransitionRenderer::PrepareOutput(const TransitionId& id) {
    // The effect is looked up once; later calls keep it whatever id they pass.
    if (effect_ == nullptr)
        effect_ = factory_ ? factory_->Find(id) : nullptr;
    if (effect_ == nullptr)
        return false;
    if (prepared_)
        return true;
    int width = right_ - left_;
    int height = bottom_ - top_;
    if (!DibSizeAllowed(width, height, 32))
        return false;
    // An input of another size than the frame sits at the frame's top-left corner, on the
    // background colour; an input of the frame's size is used where it is.
    for (int i = 0; i < 2; ++i) {
        const Canvas& in = input_[i];
        Canvas& out = placed_[i];
        out = Canvas{};
        // A same-size input leaves placed_[i] empty, and RenderFrame then reads input_[i]
        // directly.
        if (in.width == width && in.height == height)
            continue;
        out.width = width;
        out.height = height;
        out.pixels.assign(static_cast<std::size_t>(width) * height, BackgroundPixel(background_));
        // Whole, or half by half: (from column, into column, columns) of each piece.
        struct Piece {
            int from, into, columns;
        };
        // Width 9 and input width 6 with halves on: half = 4 and inHalf = 3, so columns 0..2 go to
        // 0..2 and columns 3..5 go to 4..6. The rest stays background. With halves off, 6 columns
        // are copied.
        Piece pieces[2] = {{0, 0, std::min(width, in.width)}, {0, 0, 0}};
        if (halves_) {
            const int half = width / 2, inHalf = in.width / 2;
            pieces[0] = {0, 0, std::min(half, inHalf)};
            pieces[1] = {inHalf, half, std::min(half, inHalf)};
        }
        // Only min(height, in.height) rows are copied; rows below them keep the background.
        for (const Piece& piece : pieces)
            for (int y = 0; y < std::min(height, in.height); ++y)
                std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * width + piece.into,
                            in.pixels.data() + static_cast<std::size_t>(y) * in.width + piece.from,
                            static_cast<std::size_t>(piece.columns) * 4);
    }
    prepared_ = true;
    return true;
}

DibHandle TransitionRenderer::RenderFrame(const TransitionId& id, float progress) {
    if (input_[0].pixels.empty() || input_[1].pixels.empty() || !PrepareOutput(id))
        return {};
    int width = right_ - left_;
    int height = bottom_ - top_;
    DibHandle frame = DibCreate(width, height, 32);
    if (!frame)
        return {};
    auto top = [&](int i) {
        const Canvas& c = placed_[i].pixels.empty() ? input_[i] : placed_[i];
        return c.pixels.data();
    };
    TransitionPlanes planes;
    planes.aTop = top(0);
    planes.bTop = top(1);
    // Both pitches equal width because each input canvas in use is either placed at the output
    // size or already that size.
    planes.aPitch = planes.bPitch = width;
    // The frame's rows are bottom-up: its top row is the last one in memory.
    auto* rows = reinterpret_cast<std::uint32_t*>(DibPixels(frame.Data()));
    planes.outTop = rows + static_cast<std::ptrdiff_t>(height - 1) * width;
    planes.outPitch = -static_cast<std::ptrdiff_t>(width);
    planes.width = width;
    planes.height = height;
    // NaN becomes 0; other values are clamped into 0..1.
    float p = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
    if (!halves_ || width < 2) {
        effect_->render(planes, p);
        return frame;
    }
    // Each half is a picture of its own to the effect: the same rows, half the columns.
    const int half = width / 2;
    // Width 9 gives half = 4, so the halves are columns 0..3 and 4..7, and column 8 is filled
    // below.
    for (int i = 0; i < 2; ++i) {
        TransitionPlanes part = planes;
        part.aTop += i * half;
        part.bTop += i * half;
        part.outTop += i * half;
        part.width = half;
        effect_->render(part, p);
    }
    if (width % 2 != 0) {
        // The odd last column comes straight from the input rows, which use width as their pitch:
        // from A while p < 0.5 and from B from 0.5 on.
        const std::uint32_t* from = p < 0.5f ? planes.aTop : planes.bTop;
        for (int y = 0; y < height; ++y)
            planes.Out(y)[width - 1] = from[static_cast<std::ptrdiff_t>(y) * width + width - 1];
    }
    return frame;
}
