"""Photos decode to the same pixels in zufacepp as in the tool (its loader, through
zu_photo_rgb: libpng, giflib, TurboJPEG), and are refused alike: each PNG colour type and
depth, interlaced or not, palettes shorter than their indices, GIFs whose first image lies
off the screen or reaches past it, formats the tool does not read, sizes above the pixel
limit (and the same limit raised), files that are no regular files."""

import io
import os
import struct
import subprocess
import zlib

import numpy as np
import pytest
from PIL import Image

import zufacepp
from zufacepp.dataset import photo

RNG = np.random.default_rng(20)


# ---- PNG files written chunk by chunk, so every colour type, depth and interlacing can be
# made (PIL writes only some of them) --------------------------------------------------

def _chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def _pack_row(samples, depth):
    """One row of samples (ints) at depth bits, big-endian, packed as PNG packs them."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    out, acc, bits = bytearray(), 0, 0
    for v in samples:
        acc = (acc << depth) | v
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


_ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
          (0, 1, 1, 2)]


def png_bytes(samples, depth, colour, interlace=False, before_idat=b"", palette=None):
    """A PNG of samples ((h, w, channels) ints) with filter 0 on every row."""
    h, w = samples.shape[:2]
    flat = samples.reshape(h, w, -1)

    def rows(img):
        return b"".join(b"\0" + _pack_row(img[y].reshape(-1).tolist(), depth)
                        for y in range(img.shape[0]))

    if interlace:
        raw = b"".join(rows(flat[y0::dy, x0::dx]) for x0, y0, dx, dy in _ADAM7
                       if flat[y0::dy, x0::dx].size)
    else:
        raw = rows(flat)
    head = _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, int(interlace)))
    plte = _chunk(b"PLTE", bytes(palette)) if palette is not None else b""
    return (b"\x89PNG\r\n\x1a\n" + head + plte + before_idat
            + _chunk(b"IDAT", zlib.compress(raw)) + _chunk(b"IEND", b""))


def _png_cases():
    w, h = 37, 23
    cases = {}
    for depth in (8, 16):
        top = (1 << depth) - 1
        for colour, channels in ((0, 1), (2, 3), (4, 2), (6, 4)):
            s = RNG.integers(0, top + 1, size=(h, w, channels))
            cases["c%d_d%d.png" % (colour, depth)] = png_bytes(s, depth, colour)
    for depth in (1, 2, 4):
        s = RNG.integers(0, 1 << depth, size=(h, w, 1))
        cases["grey_d%d.png" % depth] = png_bytes(s, depth, 0)
        cases["palette_d%d.png" % depth] = png_bytes(
            s, depth, 3, palette=RNG.integers(0, 256, size=3 << depth).tolist())
    # Indices past the palette's 5 colours: their grey, in PIL and in the tool.
    s = RNG.integers(0, 256, size=(h, w, 1))
    cases["short_palette.png"] = png_bytes(s, 8, 3, palette=RNG.integers(0, 256, 15).tolist())
    cases["interlaced_rgb.png"] = png_bytes(RNG.integers(0, 256, size=(h, w, 3)), 8, 2, True)
    cases["interlaced_palette.png"] = png_bytes(s, 8, 3, True, palette=list(range(256)) * 3)
    cases["interlaced_grey16.png"] = png_bytes(RNG.integers(0, 65536, size=(h, w, 1)), 16, 0,
                                               True)
    # tRNS and gAMA are not applied (PIL's convert("RGB") drops transparency, and neither
    # applies gamma).
    s = RNG.integers(0, 256, size=(h, w, 3))
    cases["trns_gamma.png"] = png_bytes(
        s, 8, 2, before_idat=_chunk(b"gAMA", struct.pack(">I", 45455))
        + _chunk(b"tRNS", struct.pack(">HHH", *s[0, 0].tolist())))
    cases["pil_rgb.png"] = _pil_bytes(Image.fromarray(RNG.integers(0, 256, (19, 31, 3), np.uint8)),
                                      "PNG")
    # Broken: cut short, a damaged image data chunk (PIL alone would not see it), a
    # damaged text chunk before the image data.
    good = png_bytes(RNG.integers(0, 256, size=(h, w, 3)), 8, 2)
    cases["truncated.png"] = good[:len(good) // 2]
    crc = good.index(b"IEND") - 5   # the last byte of the image data's checksum
    cases["idat_crc.png"] = good[:crc] + bytes([good[crc] ^ 1]) + good[crc + 1:]
    text = _chunk(b"tEXt", b"k\0v")
    cases["text_crc.png"] = png_bytes(RNG.integers(0, 256, (h, w, 3)), 8, 2,
                                      before_idat=text[:-1] + bytes([text[-1] ^ 1]))
    return cases


def _pil_bytes(image, fmt, **save):
    buf = io.BytesIO()
    image.save(buf, fmt, **save)
    return buf.getvalue()


# ---- GIF files: the LZW codes written plain (a clear code before the table would grow),
# so that any index, code size and layout can be made ------------------------------------

def _lzw(indices, code_size):
    clear, end = 1 << code_size, (1 << code_size) + 1
    width = code_size + 1
    run = (1 << code_size) - 3   # literals between clear codes: the code width never grows
    codes = []
    for i in range(0, len(indices), run):
        codes.append(clear)
        codes.extend(indices[i:i + run])
    codes.append(end)
    acc = bits = 0
    out = bytearray()
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            out.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 255)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255])
                      for i in range(0, len(out), 255))
    return bytes([code_size]) + blocks + b"\0"


def _colour_table(colours):
    bits = max(1, (len(colours) - 1).bit_length())
    table = bytes(sum(colours, [])) + bytes(3 * ((1 << bits) - len(colours)))
    return bits - 1, table


def gif_bytes(screen, images, global_colours=None, code_size=8):
    """images: (left, top, (h, w) indices, local colours or None, transparent index or
    None, interlaced)."""
    sw, sh = screen
    flags, table = 0, b""
    if global_colours is not None:
        bits, table = _colour_table(global_colours)
        flags = 0x80 | bits
    out = b"GIF89a" + struct.pack("<HHBBB", sw, sh, flags, 0, 0) + table
    for left, top, pixels, colours, transparent, interlaced in images:
        if transparent is not None:
            out += b"\x21\xf9\x04" + bytes([1, 0, 0, transparent]) + b"\0"
        h, w = pixels.shape
        flags, table = 0, b""
        if colours is not None:
            bits, table = _colour_table(colours)
            flags = 0x80 | bits
        if interlaced:
            flags |= 0x40
            order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2))
                     for y in range(start, h, step)]
            pixels = pixels[order]
        out += b"\x2c" + struct.pack("<HHHHB", left, top, w, h, flags) + table
        out += _lzw(pixels.reshape(-1).tolist(), code_size)
    return out + b"\x3b"


def _colours(n):
    return RNG.integers(0, 256, size=(n, 3)).tolist()


def _gif_cases():
    idx = lambda h, w, top=256: RNG.integers(0, top, size=(h, w))
    cases = {
        "global.gif": gif_bytes((29, 17), [(0, 0, idx(17, 29), None, None, False)],
                                _colours(256)),
        "local.gif": gif_bytes((29, 17), [(0, 0, idx(17, 29, 16), _colours(16), None, False)],
                               _colours(4)),
        # A first image inside the screen: the rest is the transparent index's colour, or
        # index 0's without one.
        "inside_transparent.gif": gif_bytes((40, 30), [(5, 7, idx(11, 13), None, 9, False)],
                                            _colours(256)),
        "inside.gif": gif_bytes((40, 30), [(5, 7, idx(11, 13), None, None, False)],
                                _colours(256)),
        # Reaching past the screen: the picture grows to hold it.
        "beyond.gif": gif_bytes((20, 10), [(12, 4, idx(15, 17), None, None, False)],
                                _colours(256)),
        "interlaced.gif": gif_bytes((23, 19), [(0, 0, idx(19, 23), None, None, True)],
                                    _colours(256)),
        # No colour table at all, and indices past a short one: their grey.
        "no_table.gif": gif_bytes((21, 13), [(0, 0, idx(13, 21), None, None, False)]),
        "short_table.gif": gif_bytes((21, 13), [(0, 0, idx(13, 21), None, None, False)],
                                     _colours(2)),
        # Only the first image of an animation.
        "animated.gif": gif_bytes((16, 16), [(0, 0, idx(16, 16), None, None, False),
                                             (0, 0, idx(16, 16), None, None, False)],
                                  _colours(256)),
        "pil.gif": _pil_bytes(Image.fromarray(RNG.integers(0, 256, (18, 26, 3), np.uint8))
                              .convert("P", palette=Image.ADAPTIVE), "GIF"),
    }
    good = cases["global.gif"]
    cases["truncated.gif"] = good[:len(good) // 2]
    cases["no_image.gif"] = good[:13 + 768] + b"\x3b"
    return cases


def _jpeg_cases():
    pixels = Image.fromarray(RNG.integers(0, 256, (33, 47, 3), np.uint8))
    return {"baseline.jpg": _pil_bytes(pixels, "JPEG", quality=90),
            "grey.jpg": _pil_bytes(pixels.convert("L"), "JPEG"),
            "progressive.jpg": _pil_bytes(pixels, "JPEG", progressive=True, subsampling=0)}


def _refused_cases():
    pixels = Image.fromarray(RNG.integers(0, 256, (12, 10, 3), np.uint8))
    return {"photo.bmp": _pil_bytes(pixels, "BMP"), "photo.ppm": _pil_bytes(pixels, "PPM"),
            "photo.tif": _pil_bytes(pixels, "TIFF"), "photo.webp": b"RIFF\0\0\0\0WEBPVP8 ",
            "photo.psd": b"8BPS\0\1" + bytes(40), "photo.tga": _pil_bytes(pixels, "TGA"),
            "text.txt": b"hello", "empty.png": b""}


def tool_decode(helper, path, tmp_path, max_pixels=None):
    """("ok", (h, w, 3) array) or (kind, message) of the tool's loader."""
    out = tmp_path / "tool.rgb"
    args = [helper, str(path), str(out)] + ([str(max_pixels)] if max_pixels else [])
    done = subprocess.run(args, stdout=subprocess.PIPE, text=False, timeout=60)
    if done.returncode == 1:
        kind, message = done.stdout.decode().rstrip("\n").split("\n")
        return kind, message
    assert done.returncode == 0, done.stdout
    data = out.read_bytes()
    head, pixels = data.split(b"\n", 1)
    w, h = map(int, head.split())
    return "ok", np.frombuffer(pixels, np.uint8).reshape(h, w, 3)


def python_decode(path, max_pixels=None):
    got, failure = photo._read_photo(str(path), [(0, 0, 1, 1)], max_pixels)
    if failure is not None:
        return failure[0], failure[1]
    return "ok", got.rgb()


def _assert_agree(helper, path, tmp_path, max_pixels=None):
    tool = tool_decode(helper, path, tmp_path, max_pixels)
    ours = python_decode(path, max_pixels)
    assert ours[0] == tool[0], (path.name, tool, ours)
    if tool[0] == "ok":
        mismatch = np.argwhere(tool[1] != ours[1]) if tool[1].shape == ours[1].shape else None
        assert tool[1].shape == ours[1].shape, path.name
        assert mismatch.size == 0, "%s differs first at %s" % (path.name, tuple(mismatch[0]))
    return tool, ours


@pytest.mark.parametrize("cases", [_png_cases, _gif_cases, _jpeg_cases, _refused_cases],
                         ids=["png", "gif", "jpeg", "refused"])
def test_the_tool_and_python_decode_alike(photo_helper, tmp_path, cases):
    decoded = set()
    for name, data in cases().items():
        path = tmp_path / name
        path.write_bytes(data)
        tool, ours = _assert_agree(photo_helper, path, tmp_path)
        if tool[0] == "ok":
            decoded.add(name)
        elif "not read" in tool[1] or "not a PNG" in tool[1] or "IDAT: CRC" in tool[1]:
            # The reason is the tool's, word for word.
            assert ours[1].split(": ", 1)[1] == tool[1].split(": ", 1)[1], name
    broken = {"truncated.png", "idat_crc.png", "text_crc.png", "truncated.gif",
              "no_image.gif"}
    if cases is _refused_cases:
        assert decoded == set()
    else:
        assert decoded == set(cases()) - broken


def test_pil_gives_the_pixels_the_tool_is_built_to():
    # Independent of both decoders: a GIF's first image lies on the transparent index's
    # colour, and indices past a short palette are their grey.
    data = _gif_cases()["inside_transparent.gif"]
    with Image.open(io.BytesIO(data)) as im:
        palette = im.getpalette()
    rgb = photo.decode_photo(data)
    assert rgb.shape == (30, 40, 3)
    assert tuple(rgb[0, 0]) == tuple(palette[27:30])
    assert (photo.decode_photo(png_bytes(np.full((2, 3, 1), 200), 8, 3, palette=[1, 2, 3]))
            == 200).all()


def _huge_png(w, h):
    # Only a header and a few bytes of image data: a file that claims far more than it holds.
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + _chunk(b"IEND", b""))


def test_sizes_above_the_limit_are_refused_alike_and_the_limit_can_be_raised(photo_helper,
                                                                            tmp_path):
    bomb = tmp_path / "bomb.png"
    bomb.write_bytes(_huge_png(20000, 20000))
    tool, ours = _assert_agree(photo_helper, bomb, tmp_path)
    assert tool == ("not_an_image", "image '%s': size 20000x20000 is 400000000 pixels, more "
                                    "than the limit of 268435456" % bomb)
    assert ours == tool
    wide = tmp_path / "wide.gif"
    wide.write_bytes(gif_bytes((65535, 2), [(65000, 0, np.zeros((2, 2), int), None, None,
                                             False)], _colours(2)))
    assert _assert_agree(photo_helper, wide, tmp_path)[0][0] == "ok"
    tool, ours = _assert_agree(photo_helper, wide, tmp_path, max_pixels=100000)
    assert ours == tool == ("not_an_image", "image '%s': size 65535x2 is 131070 pixels, more "
                                            "than the limit of 100000" % wide)
    # Raised: a 3000 x 2000 photo passes a limit of exactly its size, not one below it.
    big = tmp_path / "big.png"
    big.write_bytes(_pil_bytes(Image.new("RGB", (3000, 2000), (10, 200, 30)), "PNG"))
    assert _assert_agree(photo_helper, big, tmp_path, max_pixels=6000000)[0][0] == "ok"
    tool, ours = _assert_agree(photo_helper, big, tmp_path, max_pixels=5999999)
    assert ours == tool
    # A side beyond 65535 whatever the limit.
    tall = tmp_path / "tall.png"
    tall.write_bytes(_huge_png(2, 70000))
    tool, ours = _assert_agree(photo_helper, tall, tmp_path, max_pixels=4294836225)
    assert ours == tool == ("not_an_image", "image '%s': size 2x70000 not supported (2 to "
                                            "65535 pixels a side)" % tall)
    # Within the limit, but the file cannot hold the image it claims: refused before the
    # pixels are allocated.
    short = tmp_path / "short.png"
    short.write_bytes(_huge_png(16000, 16000))
    tool, ours = _assert_agree(photo_helper, short, tmp_path)
    assert tool[1].endswith("damaged or truncated PNG data (a file of %d bytes cannot hold "
                            "16000x16000 pixels)" % short.stat().st_size)
    with pytest.raises(ValueError):
        photo.decode_photo(big.read_bytes(), max_pixels=3)


def test_no_regular_file_is_opened(photo_helper, tmp_path):
    fifo = tmp_path / "fifo.png"
    os.mkfifo(fifo)
    folder = tmp_path / "folder.png"
    folder.mkdir()
    link = tmp_path / "zero.png"
    link.symlink_to("/dev/zero")
    want = {fifo: "not a regular file (a FIFO)", folder: "Is a directory",
            link: "not a regular file (a character device)",
            tmp_path / "missing.png": "No such file or directory"}
    for path, reason in want.items():
        tool, ours = _assert_agree(photo_helper, path, tmp_path)
        assert ours == tool == ("unreadable", "cannot read image '%s': %s" % (path, reason))


def test_prepare_takes_the_pixel_limit(tmp_path, monkeypatch):
    pixels = RNG.integers(0, 256, (300, 200, 3), np.uint8)
    path = tmp_path / "p.png"
    Image.fromarray(pixels).save(path)
    items = [(str(path), [(50, 50, 120, 120)])]
    zufacepp.prepare(items, tmp_path / "low", processes=1, progress=False, max_pixels=59999)
    line = (tmp_path / "low" / "manifest.jsonl").read_text()
    assert "more than the limit of 59999" in line
    # The module's setting is the default, also in the worker processes.
    monkeypatch.setattr(photo, "MAX_PIXELS", 60000)
    zufacepp.prepare(items, tmp_path / "set", processes=1, progress=False)
    assert '"face": 0' in (tmp_path / "set" / "manifest.jsonl").read_text()
    monkeypatch.setattr(photo, "MAX_PIXELS", 59999)
    zufacepp.prepare(items, tmp_path / "set2", processes=1, progress=False)
    assert "more than the limit of 59999" in (tmp_path / "set2" / "manifest.jsonl").read_text()
    with pytest.raises(ValueError):
        zufacepp.prepare(items, tmp_path / "bad", processes=1, progress=False, max_pixels=0)
    assert not (tmp_path / "bad").exists()
