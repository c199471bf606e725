#!/usr/bin/python3
"""Makes the multi-picture (".mpo") fixtures of the MPO reader's tests and their reference
decodings by Pillow's MPO reader, the reader the program is compared with.

  mpo_pictures.py make DIR       writes every fixture and its reference into DIR
  mpo_pictures.py decode IN      writes IN's reference to standard output

A reference is "W H\\n" and W x H x 3 bytes R G B, top row first: the file's first two images,
each turned upright by its own EXIF orientation, side by side (the first on the left), or its one
image. The outputs are committed in tests/data/imagefile, so the tests need no Pillow; run this
again only to change the fixtures.

Pillow writes the plain pairs itself. It writes no EXIF block into the images after the first,
and an index of one image not at all, so those files are put together here from JPEG streams
Pillow wrote: SOI, then APP1 (EXIF) when there is one, then (first image only) APP2 "MPF", as
stereo cameras lay them out.
"""
import io
import os
import struct
import sys

from PIL import Image, ImageOps

W, H = 24, 16  # each view: wider than high, no symmetry


def view(seed, width=W, height=H, mode="RGB"):
    """A view whose every pixel differs from its neighbours, in flat 2 x 2 cells so little of it
    depends on the DCT."""
    im = Image.new("RGB", (width, height))
    for y in range(height):
        for x in range(width):
            cx, cy = x // 2, y // 2
            im.putpixel((x, y), ((cx * 37 + cy * 11 + seed) % 256, (cy * 53 + 20 + seed * 3) % 256,
                                 (cx * 19 + cy * 71 + 90 + seed * 7) % 256))
    return im.convert(mode)


def jpeg(im, orientation=None):
    out = io.BytesIO()
    kwargs = {"quality": 95, "subsampling": 0}
    if orientation is not None:
        exif = Image.Exif()
        exif[0x0112] = orientation
        kwargs["exif"] = exif.tobytes()
    im.save(out, "JPEG", **kwargs)
    return out.getvalue()


def segments(data):
    """(SOI, [(marker, whole segment bytes)] up to the first scan, rest from the scan on)."""
    assert data[:2] == b"\xFF\xD8"
    at, found = 2, []
    while data[at + 1] != 0xDA:
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        found.append((data[at + 1], data[at:at + 2 + length]))
        at += 2 + length
    return data[:2], found, data[at:]


def camera_layout(data, app2=b""):
    """The stream without its JFIF segment, its EXIF segment first, then `app2`."""
    soi, found, rest = segments(data)
    exif = b"".join(s for m, s in found if m == 0xE1)
    others = b"".join(s for m, s in found if m not in (0xE0, 0xE1))
    return soi + exif + app2 + others + rest


def mp_index(sizes, header_at):
    """The APP2 "MPF" segment for images of these sizes, the first starting the file and the
    MP header at file offset header_at; little-endian, as the program's test cases patch it."""
    count = len(sizes)
    entries = b""
    offset = 0
    for i, size in enumerate(sizes):
        attributes = 0x030000 if i == 0 else 0x020002  # primary image; disparity image
        entries += struct.pack("<IIIHH", attributes, size, 0 if i == 0 else offset - header_at, 0, 0)
        offset += size
    fields = [(0xB000, 7, 4, b"0100"), (0xB001, 4, 1, struct.pack("<I", count))]
    directory_at = 8
    entries_at = directory_at + 2 + 12 * 3 + 4
    fields.append((0xB002, 7, len(entries), struct.pack("<I", entries_at)))
    body = b"II\x2A\x00" + struct.pack("<I", directory_at) + struct.pack("<H", len(fields))
    for tag, kind, n, value in fields:
        body += struct.pack("<HHI", tag, kind, n) + value
    body += struct.pack("<I", 0) + entries
    payload = b"MPF\x00" + body
    return b"\xFF\xE2" + struct.pack(">H", 2 + len(payload)) + payload


def assemble(streams):
    """A multi-picture file of these JPEG streams (each already in camera layout)."""
    # The index's size does not depend on the numbers in it, so it is made twice: once to learn
    # where the first image ends, once with the right numbers.
    first = camera_layout(streams[0], mp_index([0] * len(streams), 0))
    header_at = first.index(b"MPF\x00") + 4
    sizes = [len(first)] + [len(s) for s in streams[1:]]
    first = camera_layout(streams[0], mp_index(sizes, header_at))
    assert len(first) == sizes[0] and first.index(b"MPF\x00") + 4 == header_at
    return first + b"".join(streams[1:])


def pillow_mpo(frames):
    out = io.BytesIO()
    frames[0].save(out, format="MPO", save_all=True, append_images=frames[1:], quality=95, subsampling=0)
    return out.getvalue()


def fixtures():
    upright_left, upright_right = view(0), view(101)
    # Stored turned, as a camera held upright stores them: orientation 6 is shown turned a quarter
    # clockwise, 8 a quarter anticlockwise, so each is stored turned the other way.
    left_stored = upright_left.transpose(Image.Transpose.ROTATE_90)
    right_stored = upright_right.transpose(Image.Transpose.ROTATE_270)
    return {
        "mpo-pair.mpo": pillow_mpo([view(0), view(101)]),
        "mpo-grey-colour.mpo": pillow_mpo([view(0, mode="L"), view(101)]),
        # Pillow's writer leaves room in the index for two images only.
        "mpo-three.mpo": assemble([jpeg(view(0))] + [camera_layout(jpeg(view(s))) for s in (101, 202)]),
        "mpo-sizes.mpo": pillow_mpo([view(0), view(101, width=20)]),
        "mpo-exif.mpo": assemble([jpeg(left_stored, 6), camera_layout(jpeg(right_stored, 8))]),
        "mpo-single.mpo": assemble([jpeg(view(0))]),
    }


def reference(path):
    # Pillow's MPO reader finds the images; each is then decoded as the JPEG stream it is, because
    # that reader decodes every image in the first one's mode (a colour right view beside a grey
    # left one would come out grey) and at the first one's size.
    with open(path, "rb") as f:
        data = f.read()
    im = Image.open(path)
    offsets = getattr(im, "_MpoImageFile__mpoffsets", [0])[:2]
    views = [ImageOps.exif_transpose(Image.open(io.BytesIO(data[o:]))).convert("RGB") for o in offsets]
    width, height = views[0].size
    pair = Image.new("RGB", (width * len(views), height))
    for i, v in enumerate(views):
        pair.paste(v, (i * width, 0))
    return b"%d %d\n" % pair.size + pair.tobytes()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        for name, data in fixtures().items():
            path = os.path.join(sys.argv[2], name)
            with open(path, "wb") as f:
                f.write(data)
            # Views of different sizes make no pair: the program refuses them.
            ref = reference(path) if name != "mpo-sizes.mpo" else None
            if ref is not None:
                with open(path + ".rgb", "wb") as f:
                    f.write(ref)
    elif len(sys.argv) == 3 and sys.argv[1] == "decode":
        sys.stdout.buffer.write(reference(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
