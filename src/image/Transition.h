#pragma once
// Animated transitions between two pictures: the first picture turns into the second by a named
// effect as a progress value runs from 0 to 1.
//
// The effects are the project's own (TransitionEffects.cpp); each has a fixed 16-byte identifier
// and a display name, which is the name list files use. A build uses them in this order:
//
//   TransitionRenderer renderer;
//   renderer.LoadInput(true, a);  renderer.LoadInput(false, b);
//   EnumerateTransitions(renderer.TransformFactory());
//   TransitionId id = FindTransition(name);        // unknown names give the cross-fade
//   renderer.SetBackground(0xFF000000 | workspaceColour);
//   renderer.SetOutputRect(0, 0, width of a, height of a);
//   for each progress value: DibHandle frame = renderer.RenderFrame(id, progress);
//
// The list of known effects is process-wide: EnumerateTransitions fills it, FindTransition reads
// it, and destroying a renderer empties it again. All of it is meant for one thread at a time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/DibHandle.h"

// A 16-byte class identifier, laid out as the usual {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} text.
struct TransitionId {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    friend bool operator==(const TransitionId&, const TransitionId&) = default;
};

// "{16B280C5-EE70-11D1-9066-00C04FD9189D}" style text, upper-case hexadecimal digits.
std::string FormatTransitionId(const TransitionId& id);

// The cross-fade: the effect used when a name is not known.
inline constexpr TransitionId kDefaultTransition{
    0x16B280C5, 0xEE70, 0x11D1, {0x90, 0x66, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};

// The two input pictures and the output frame of one effect call, all of the same size and all
// 32 bits per pixel (B G R X in one little-endian word). Rows are reached from the top: Row(0) is
// the top row, whatever the order in memory.
struct TransitionPlanes {
    const std::uint32_t* aTop = nullptr;
    const std::uint32_t* bTop = nullptr;
    std::uint32_t* outTop = nullptr;
    std::ptrdiff_t aPitch = 0; // in pixels; negative for bottom-up storage
    std::ptrdiff_t bPitch = 0;
    std::ptrdiff_t outPitch = 0;
    int width = 0;
    int height = 0;

    const std::uint32_t* A(int y) const { return aTop + y * aPitch; }
    const std::uint32_t* B(int y) const { return bTop + y * bPitch; }
    std::uint32_t* Out(int y) const { return outTop + y * outPitch; }
};

// Draws every output pixel for the progress p (0 <= p <= 1). At p = 0 the output equals A, at
// p = 1 it equals B.
using TransitionRenderFn = void (*)(const TransitionPlanes& planes, float p);

// One effect of a factory: its identifier, its name suffix (a short key; a suffix ending in "."
// and a digit marks a version-numbered alias, which is not listed), its display name, and the
// function that draws it (null: the effect cannot be created).
struct TransitionEffect {
    TransitionId id;
    const char* progIdSuffix;
    const char* displayName;
    TransitionRenderFn render;
};

// The source of effects a renderer draws with. Builtin() holds every effect of this program.
class TransitionFactory {
  public:
    explicit TransitionFactory(std::span<const TransitionEffect> effects) : effects_(effects) {}
    static const TransitionFactory& Builtin();

    std::span<const TransitionEffect> Effects() const { return effects_; }
    // The first effect with this identifier that can be created, or null.
    const TransitionEffect* Find(const TransitionId& id) const;

  private:
    std::span<const TransitionEffect> effects_;
};

// One entry of the process-wide list of available effects.
struct TransitionInfo {
    TransitionId classId;
    std::string progIdSuffix;
    std::string userTypeName; // the display name; what list files write
};

// Adds to the process-wide list every effect of `factory` that can be created, skipping
// version-numbered suffixes and identifiers already listed. Returns the number added; 0 for a
// null factory.
int EnumerateTransitions(const TransitionFactory* factory);

// The identifier of the first listed effect whose display name equals `name` exactly
// (case-sensitive), or kDefaultTransition when none does.
TransitionId FindTransition(const std::string& name);

// The progress values of a transition of `frameCount` frames (1 or more): 0, then each value
// the previous one plus 1 / frameCount, added in single precision as the build has always done
// (so 3 frames give 0, 0.33333334 and 0.6666667). Progress 1 itself is never among them.
std::vector<float> TransitionProgressValues(int frameCount);

// The same values one at a time, for a loop that draws the frames as it goes: Next() gives 0 on
// its first call and then each time the previous value plus 1 / frameCount.
class TransitionProgress {
  public:
    explicit TransitionProgress(int frameCount)
        : step_(frameCount < 1 ? 0.0f : 1.0f / static_cast<float>(frameCount)) {}
    float Next() {
        const float value = progress_;
        progress_ += step_;
        return value;
    }

  private:
    float step_;
    float progress_ = 0.0f;
};

// A copy of the process-wide list, in the order the effects were added.
std::vector<TransitionInfo> TransitionList();

// Holds the two inputs of one transition and draws its frames. Destroying it empties the
// process-wide list, so that the next transition enumerates afresh.
class TransitionRenderer {
  public:
    // With a null factory nothing can be loaded or drawn: every frame is null.
    explicit TransitionRenderer(const TransitionFactory* factory = &TransitionFactory::Builtin());
    ~TransitionRenderer();
    TransitionRenderer(const TransitionRenderer&) = delete;
    TransitionRenderer& operator=(const TransitionRenderer&) = delete;

    const TransitionFactory* TransformFactory() const { return factory_; }

    // Copies `picture` (any bit count a packed DIB may have; only read) into input A when `first`
    // is true, otherwise into input B, replacing what that slot held. False when the picture
    // cannot be read or there is no factory; the slot is then empty.
    bool LoadInput(bool first, const DibHandle& picture);

    // 0xAARRGGBB; the colour of output areas that an input does not cover. Opaque black at first.
    void SetBackground(std::uint32_t argb) { background_ = argb; }
    // The frame size is right - left by bottom - top; set before the first frame.
    void SetOutputRect(int left, int top, int right, int bottom);

    // On: the frames are side-by-side stereo pairs, and the effect runs inside each half on its
    // own, scaled to the half, with the same progress, so that both eyes see the same moment:
    //
    //   whole frame (off):   [ A A A B B B B B ]   a wipe reaches the left eye first
    //   halves (on):         [ A B B B | A B B B ]  each eye's view is wiped alike
    //
    // The halves are the first W div 2 columns and the next W div 2, as the stereo conversion and
    // the exchange of halves take them. The odd last column of an odd width belongs to neither
    // eye (the conversion drops it): it shows A until progress 0.5 and B from there on. An input of
    // another size than the frame puts each of its halves at the top-left corner of the frame's
    // half. Set before the first frame; off at first.
    void SetStereoHalves(bool on);

    // A new 32-bit picture of the output rectangle's size showing the transition at `progress`
    // (clamped to 0..1), or null when an input is missing, the output size cannot be created or
    // the effect is not known to the factory. The effect is chosen on the first call and kept
    // for the rest of the transition; `id` is not looked at again.
    DibHandle RenderFrame(const TransitionId& id, float progress);

  private:
    bool PrepareOutput(const TransitionId& id);

    const TransitionFactory* factory_;
    std::uint32_t background_ = 0xFF000000;
    bool halves_ = false;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;

    // Inputs as loaded: top row first, `width` pixels per row, B G R 0.
    struct Canvas {
        std::vector<std::uint32_t> pixels;
        int width = 0;
        int height = 0;
    };
    Canvas input_[2];

    // Made on the first frame: the effect and both inputs placed on canvases of the output size.
    const TransitionEffect* effect_ = nullptr;
    bool prepared_ = false;
    Canvas placed_[2];
};
