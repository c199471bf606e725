#!/usr/bin/python3
"""Makes the small picture files of the reference-decoding test and decodes them with Pillow or
ImageMagick, the readers the program is compared with.

  reference_pictures.py make KIND OUT      writes the fixture of KIND to OUT
  reference_pictures.py decode KIND IN     writes "W H\\n" and W x H x 3 bytes R G B, top row first
                                           (KIND "file": any committed picture file)
  reference_pictures.py regenerate [DIR]   writes every fixture and every decoding the test reads
                                           into DIR (tests/data/imagefile/reference by default)

The test reads the files "regenerate" wrote, so that it needs neither Python nor ImageMagick and
each case takes milliseconds. Run it again, and commit what it writes, after changing a fixture
here or when a newer Pillow or ImageMagick is to be the judge. Each decoding is a binary PPM
(P6) file named after its picture with ".ppm" added, which any viewer opens.

Pixels with transparency are composited over the background given for the kind (black unless
the file has a bKGD chunk), rounding (v a + k (255 - a)) / 255 to the nearest level. PNG gamma is
applied as a display with exponent 2.2 shows it: level = 255 (v / 255) ^ (1 / (2.2 gamma)).
"""
import io
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image, ImageOps

W, H = 7, 5  # every fixture: wider than high, no symmetry


def colour(x, y):
    return ((x * 37 + y * 11) % 256, (y * 53 + 20) % 256, (x * 19 + y * 71 + 90) % 256)


def alpha(x, y):
    return (x * 40 + y * 9) % 256


# ---- BMP ------------------------------------------------------------------------------------

def bmp(header_size, bits, compression, pixels, palette=b"", masks=(), height=H, width=W):
    """A bitmap file with a header of header_size bytes; masks go into the header when it is at
    least 52 bytes, else right after it."""
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, len(palette) // 4, 0)
    extra = b""
    if header_size > 40:
        m = list(masks) + [0] * (4 - len(masks))
        extra = struct.pack("<IIII", *m)[: max(0, min(16, header_size - 40))]
        extra += b"\0" * (header_size - 40 - len(extra))
        if header_size >= 108:
            extra = extra[:16] + b"BGRs" + extra[20:]  # colour space "sRGB"
    else:
        extra = b"".join(struct.pack("<I", m) for m in masks)
    body = info + extra + palette
    off = 14 + len(body)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + body + pixels


def packed_rows(bits, pixel_bytes):
    """Bottom-up rows of pixel_bytes(x, y) for each pixel, padded to 4 bytes."""
    out = b""
    for y in reversed(range(H)):
        row = b"".join(pixel_bytes(x, y) for x in range(W))
        out += row + b"\0" * ((-len(row)) % 4)
    return out


def palette16():
    return b"".join(bytes((b, g, r, 0)) for (r, g, b) in (colour(i, i * 3) for i in range(16)))


def bmp_v4_565():
    def px(x, y):
        r, g, b = colour(x, y)
        return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
    return bmp(108, 16, 3, packed_rows(16, px), masks=(0xF800, 0x07E0, 0x001F, 0))


def bmp_v5_alpha():
    def px(x, y):
        r, g, b = colour(x, y)
        return bytes((b, g, r, alpha(x, y)))
    return bmp(124, 32, 3, packed_rows(32, px), masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))


def bmp_v5_zero_alpha():
    def px(x, y):
        r, g, b = colour(x, y)
        return bytes((b, g, r, 0))
    return bmp(124, 32, 3, packed_rows(32, px), masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))


def bmp_xbgr_bitfields():
    def px(x, y):
        r, g, b = colour(x, y)
        return bytes((0, b, g, r))
    return bmp(40, 32, 3, packed_rows(32, px), masks=(0xFF000000, 0xFF0000, 0xFF00))


def bmp_v4_palette8():
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in (colour(i % 16, i // 16) for i in range(256)))
    return bmp(108, 8, 0, packed_rows(8, lambda x, y: bytes(((x * 7 + y * 31) % 256,))), pal)


def bmp_rle8():
    # Bottom row first: a run, an odd absolute run (padded), end of row; a run that overruns the
    # right edge; a delta over two rows; a value after it; end of bitmap before the top row.
    data = bytes((3, 5, 0, 3, 9, 10, 11, 0, 2, 6, 0, 0))  # row 0: 5 5 5 9 10 11 6
    data += bytes((9, 7, 0, 0))                                # row 1: 7 x 7, 2 dropped
    data += bytes((2, 12, 0, 2, 3, 1, 1, 13, 0, 0))            # row 2: 12 12 . . . 13 ; then row 3
    data += bytes((0, 4, 1, 2, 3, 4, 0, 1))                    # row 3: 1 2 3 4 ; end of bitmap
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in (colour(i, 13 - i) for i in range(256)))
    return bmp(40, 8, 1, data, pal)


def bmp_rle4():
    data = bytes((4, 0x12, 0, 3, 0x34, 0x50, 0, 0))  # row 0: 1 2 1 2 3 4 5
    data += bytes((0, 2, 2, 1, 3, 0x67, 0, 0))         # delta 2 right, 1 up; row 1 . . 6 7 6
    data += bytes((7, 0xAB, 0, 0))                     # row 2: A B A B A B A
    data += bytes((0, 5, 0xCD, 0xEF, 0x10, 0, 0, 1))   # row 3: C D E F 1 ; end of bitmap
    return bmp(40, 4, 2, data, palette16())


def bmp_rle8_broken():
    # An absolute run and a delta cut off by the end of the data; nothing else follows.
    pal = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(256))
    return bmp(40, 8, 1, bytes((4, 200, 0, 0, 0, 5, 1, 2)), pal)


# ---- JPEG -----------------------------------------------------------------------------------

def rgb_image():
    im = Image.new("RGB", (W * 4, H * 4))
    im.putdata([colour(x // 4, y // 4) for y in range(H * 4) for x in range(W * 4)])
    return im


def jpeg_exif(orientation, big_endian=False):
    im = rgb_image()
    if not big_endian:
        exif = Image.Exif()
        exif[0x0112] = orientation
        out = io.BytesIO()
        im.save(out, "JPEG", quality=95, exif=exif.tobytes())
        return out.getvalue()
    out = io.BytesIO()
    im.save(out, "JPEG", quality=95)
    jpg = out.getvalue()
    # Big-endian EXIF: another tag first, then the orientation.
    tiff = b"MM\0\x2a" + struct.pack(">I", 8) + struct.pack(">H", 2)
    tiff += struct.pack(">HHI", 0x010F, 2, 4) + b"Cam\0"
    tiff += struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0)
    app1 = b"Exif\0\0" + tiff
    return jpg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpg[2:]


def jpeg_cmyk_magick(path):
    src = path + ".source.ppm"
    rgb_image().save(src)
    try:
        subprocess.run(["convert", src, "-colorspace", "CMYK", "-quality", "95", path], check=True)
    finally:
        os.remove(src)


# ---- PNG ------------------------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(colour_type, depth, rows, extra=()):
    """rows: top-down lists of samples; samples of depth < 8 are packed high bits first."""
    raw = b""
    for row in rows:
        if depth < 8:
            bits = "".join(format(v, "0%db" % depth) for v in row)
            bits += "0" * ((-len(bits)) % 8)
            data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        elif depth == 16:
            data = b"".join(struct.pack(">H", v) for v in row)
        else:
            data = bytes(row)
        raw += b"\0" + data
    width = len(rows[0]) // {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    ihdr = struct.pack(">IIBBBBB", width, len(rows), depth, colour_type, 0, 0, 0)
    body = chunk(b"IHDR", ihdr)
    for kind, data in extra:
        body += chunk(kind, data)
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


GAMMA_1 = (b"gAMA", struct.pack(">I", 100000))


def exif_chunk(orientation):
    tiff = b"MM\0\x2a" + struct.pack(">IH", 8, 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0)
    return (b"eXIf", tiff + struct.pack(">I", 0))


def png_palette4_exif(orientation):
    pal = [colour(i, 3 * i) for i in range(16)]
    plte = (b"PLTE", b"".join(bytes(c) for c in pal))
    rows = [[(x * 3 + 5 * y) % 16 for x in range(W)] for y in range(H)]
    return png(3, 4, rows, [plte, exif_chunk(orientation)])


def png_palette(extra=()):
    pal = [colour(i, 2 * i) for i in range(12)]
    plte = (b"PLTE", b"".join(bytes(c) for c in pal))
    rows = [[(x + 3 * y) % 12 for x in range(W)] for y in range(H)]
    # gAMA must come before PLTE, tRNS and bKGD after it.
    before = [c for c in extra if c[0] == b"gAMA"]
    return png(3, 8, rows, before + [plte] + [c for c in extra if c[0] != b"gAMA"])


def png_rgb(extra=()):
    pal = [colour(i, 2 * i) for i in range(12)]
    rows = [[v for x in range(W) for v in pal[(x + 3 * y) % 12]] for y in range(H)]
    return png(2, 8, rows, extra)


TRNS_PALETTE = (b"tRNS", bytes((0, 255, 128, 30, 200)))
WHITE_BKGD_PALETTE = (b"bKGD", bytes((11,)))  # entry 11
GREY_TRNS = (b"tRNS", struct.pack(">H", 2))
RGB_TRNS = (b"tRNS", struct.pack(">HHH", *colour(1, 2)))


def grey_rows(depth):
    return [[(x + 2 * y) % (1 << depth) for x in range(W)] for y in range(H)]


FIXTURES = {
    "bmp-v4-565": lambda p: bmp_v4_565(),
    "bmp-v5-alpha": lambda p: bmp_v5_alpha(),
    "bmp-v5-zero-alpha": lambda p: bmp_v5_zero_alpha(),
    "bmp-xbgr-bitfields": lambda p: bmp_xbgr_bitfields(),
    "bmp-v4-palette8": lambda p: bmp_v4_palette8(),
    "bmp-rle8": lambda p: bmp_rle8(),
    "bmp-rle4": lambda p: bmp_rle4(),
    "bmp-rle8-broken": lambda p: bmp_rle8_broken(),
    "png-palette-gamma": lambda p: png_palette([GAMMA_1]),
    "png-rgb-gamma": lambda p: png_rgb([GAMMA_1]),
    "png-palette-trns": lambda p: png_palette([TRNS_PALETTE]),
    "png-palette-trns-bkgd": lambda p: png_palette([TRNS_PALETTE, WHITE_BKGD_PALETTE]),
    "png-grey8-trns": lambda p: png(0, 8, [[v * 36 for v in r] for r in grey_rows(3)], [(b"tRNS", struct.pack(">H", 80))]),
    "png-grey2-trns": lambda p: png(0, 2, grey_rows(2), [GREY_TRNS]),
    "png-grey16-trns": lambda p: png(0, 16, [[v * 9000 for v in r] for r in grey_rows(3)], [(b"tRNS", struct.pack(">H", 18000))]),
    "png-rgb-trns": lambda p: png_rgb([RGB_TRNS]),
    "png-grey-alpha": lambda p: png(4, 8, [[v for x in range(W) for v in (colour(x, y)[0], alpha(x, y))] for y in range(H)]),
    "png-palette4-exif-6": lambda p: png_palette4_exif(6),
    "png-rgb-exif-5": lambda p: png_rgb([exif_chunk(5)]),
    "png-rgba": lambda p: png(6, 8, [[v for x in range(W) for v in colour(x, y) + (alpha(x, y),)] for y in range(H)]),
}
for n in range(1, 9):
    FIXTURES["jpeg-exif-%d" % n] = (lambda n: lambda p: jpeg_exif(n))(n)
FIXTURES["jpeg-exif-6-big-endian"] = lambda p: jpeg_exif(6, True)

# The background each kind's transparency is composited over.
BACKGROUND = {"png-palette-trns-bkgd": colour(11, 22)}

# Kinds whose reference is ImageMagick: Pillow 9.4's run-length decoder misreads deltas and odd
# absolute runs of 4-bit data.
MAGICK_KINDS = {"bmp-rle8", "bmp-rle4", "bmp-rle8-broken"}
# Pillow 9.4 ignores tRNS on 2-bit grey and clips 16-bit grey: ImageMagick's RGBA is taken.
MAGICK_RGBA_KINDS = {"png-grey2-trns", "png-grey16-trns"}


def composite(im, background):
    rgba = im.convert("RGBA")
    out = []
    for r, g, b, a in rgba.getdata():
        out += [(v * a + k * (255 - a) + 127) // 255 for v, k in zip((r, g, b), background)]
    return rgba.size, bytes(out)


def gamma(size, data, file_gamma):
    table = [round(255 * (v / 255) ** (1 / (2.2 * file_gamma))) for v in range(256)]
    return size, bytes(table[v] for v in data)


def decode(kind, path):
    if kind in MAGICK_KINDS:
        # ImageMagick reports data that ends without an end-of-bitmap escape as an error, but
        # still decodes the picture.
        bmp_path = "bmp:" + path
        size = subprocess.run(["identify", "-format", "%w %h", bmp_path], capture_output=True).stdout
        data = subprocess.run(["convert", bmp_path, "-depth", "8", "rgb:-"], capture_output=True).stdout
        return tuple(int(v) for v in size.split()), data
    if kind in MAGICK_RGBA_KINDS:
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True).stdout
        rgba = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True).stdout
        im = Image.frombytes("RGBA", tuple(int(v) for v in size.split()), rgba)
        return composite(im, (0, 0, 0))
    im = Image.open(path)
    if kind == "file":
        # A committed file: shown upright, CMYK converted, transparency over black.
        im = ImageOps.exif_transpose(im)
        if im.mode == "CMYK":
            rgb = im.convert("RGB")
            return rgb.size, rgb.tobytes()
        return composite(im, (0, 0, 0))
    if kind.startswith("jpeg-cmyk") or kind == "jpeg-ycck":
        rgb = im.convert("RGB")  # Pillow: R = 255 - C - K + C K / 255 on inverted components
        return rgb.size, rgb.tobytes()
    if "-exif-" in kind:
        im = ImageOps.exif_transpose(im)
    if kind == "bmp-v5-zero-alpha":
        # Alpha 0 throughout: shown opaque, as browsers and viewers show such files.
        rgb = im.convert("RGBA").convert("RGB")
        return rgb.size, rgb.tobytes()
    size, data = composite(im, BACKGROUND.get(kind, (0, 0, 0)))
    if kind.endswith("-gamma"):
        size, data = gamma(size, data, 1.0)
    return size, data


# Extensions of the fixtures the script makes; the test's table of cases names the same kinds.
EXTENSIONS = {"bmp": ".bmp", "jpeg": ".jpg", "png": ".png"}
# Picture files kept in tests/data/imagefile because they once read wrong.
KEPT_FILES = ["im-default-v5-alpha.bmp", "im-bmp3-rle8.bmp", "im-cmyk.jpg", "phone-portrait-exif6.jpg",
              "logo-palette-trns.png"]


def write_ppm(path, size, data):
    w, h = size
    if len(data) != w * h * 3:
        raise SystemExit("%s: %d bytes of decoded pixels for %d x %d" % (path, len(data), w, h))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + data)


def regenerate(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    kinds = sorted(FIXTURES) + ["jpeg-cmyk"]
    for kind in kinds:
        path = os.path.join(out_dir, kind + EXTENSIONS[kind.split("-")[0]])
        make(kind, path)
        write_ppm(path + ".ppm", *decode(kind, path))
    kept = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "imagefile")
    for name in KEPT_FILES:
        write_ppm(os.path.join(out_dir, name + ".ppm"), *decode("file", os.path.join(kept, name)))
    print("reference_pictures: %d fixtures and %d kept files decoded into %s"
          % (len(kinds), len(KEPT_FILES), out_dir))


def make(kind, path):
    if kind == "jpeg-cmyk":
        jpeg_cmyk_magick(path)
        return
    with open(path, "wb") as f:
        f.write(FIXTURES[kind](path))


def main():
    if sys.argv[1] == "regenerate":
        here = os.path.dirname(os.path.abspath(__file__))
        regenerate(sys.argv[2] if len(sys.argv) > 2 else
                   os.path.join(here, "..", "data", "imagefile", "reference"))
        return
    action, kind, path = sys.argv[1:4]
    if action == "make":
        make(kind, path)
        return
    (w, h), data = decode(kind, path)
    sys.stdout.buffer.write(b"%d %d\n" % (w, h) + data)


if __name__ == "__main__":
    main()
