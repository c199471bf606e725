"""Reads a GIF with Pillow and prints what a viewer of it would see, for the GIF tests.

    gif_frames.py FILE.gif FRAMES.rgb

Prints "size W H", "loop N" (or "loop none") and one line per frame,
"frame DURATION_MS X0 Y0 X1 Y1 CODE_BITS COLOURS": the frame's delay, the rectangle it stores,
the minimum LZW code size of its data and the colours of the whole picture shown after it.
Writes each composited frame (what is shown after it) as W x H x 3 bytes of R G B, in order,
to FRAMES.rgb.
"""
import sys

from PIL import Image

im = Image.open(sys.argv[1])
print("size", im.size[0], im.size[1])
print("loop", im.info.get("loop", "none"))
with open(sys.argv[2], "wb") as out:
    index = 0
    while True:
        try:
            im.seek(index)
        except EOFError:
            break
        # The tile names the rectangle this frame stores; it is gone once the frame is loaded.
        _, box, _, args = im.tile[0]
        bits = args[0] if isinstance(args, tuple) else args
        duration = im.info.get("duration", 0)
        rgb = im.convert("RGB")
        colours = rgb.getcolors(1 << 24)
        print("frame", duration, *box, bits, len(colours))
        out.write(rgb.tobytes())
        index += 1
