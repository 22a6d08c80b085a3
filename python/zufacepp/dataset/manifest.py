"""Reading a dataset's manifest.jsonl and manifest.journal.jsonl back, and the ordered
manifest of a complete run, by the rules `zu-facepp batch` reads and orders them by.

A manifest line is a JSON object with a string "image", a string "error" or (without an
"error") an unsigned "face", no "faces" (which the lines of boxes files have), and, if it has a "frame" (a clip's
frame), an unsigned one (below 2**63). The unit of the manifest is a photo, a clip's frame
(image and frame), or a clip's clip-wide failure line (image, no frame): every line of one
unit goes out in one write, so a unit's lines stand together (a clip's frames need not:
other photos' lines may come between them). Below, "photo" means such a unit.
Reading a file:
  - a last line without its line end is torn (a run stopped in the middle of a write): it
    is cut off, and so are the lines of the photo before it, which may be part of the same
    write; that photo is done again;
  - blank lines are skipped;
  - a line that is no manifest line (a damaged file) is left out with a note, and so are
    the photos on either side of it (the line may have been one of theirs): they are done
    again; every other line is kept;
  - a photo listed again apart from its first listing: the first is kept (a note);
  - a file with lines of which none is a manifest line is no manifest (ValueError).
"""

import json
import os

from .records import _FloatText

_LINE_START = b'{"image": '


class ListedPhoto:
    """One photo's lines (or a clip's frame's, or its clip-wide line): image, frame (a
    clip's frame; None for a photo or a clip-wide line), raw (its lines' bytes, each with its line end), lines (the
    parsed objects), faces (face lines), failure and message (of its failure line, or None),
    files ("file" of its face lines), rows ("row" of its face lines), bad_row (a "row" that is
    no unsigned number)."""

    __slots__ = ("image", "frame", "raw", "lines", "faces", "failure", "message", "files", "rows",
                 "bad_row")

    def __init__(self, image, frame=None):
        self.image = image
        self.frame = frame
        self.raw = b""
        self.lines = []
        self.faces = 0
        self.failure = self.message = None
        self.files = []
        self.rows = []
        self.bad_row = False


class Listing:
    """What one file lists: photos (ListedPhoto, in the file's order, each (image, frame)
    once), keep
    (the bytes that stay: a torn end and the photo before it cut off), notes ("NAME:LINE:
    ..." for every line left out), foreign (lines, none a manifest line) and first_line
    (foreign: the number of its first line that is not blank)."""

    def __init__(self):
        self.photos = []
        self.keep = 0
        self.notes = []
        self.foreign = False
        self.first_line = 0


class _Signed(int):
    """An integer written with a minus sign (-0 among them): no row or face number."""


def _parse_int(text):
    return _Signed(text) if text.startswith("-") else int(text)


def _no_constant(name):
    raise ValueError("%s is not JSON" % name)


def _unsigned(v):
    return type(v) is int and 0 <= v < 1 << 64


def _parse(raw, raw_floats):
    """The object of a line that is a manifest line; None for any other."""
    try:
        text = raw.decode("utf-8")
        if text.startswith("\ufeff"):
            text = text[1:]
        obj = json.loads(text, parse_float=_FloatText if raw_floats else float,
                         parse_int=_parse_int, parse_constant=_no_constant)
        if b"\\u" in raw:
            # A lone surrogate is no UTF-8 text: not JSON, as the tool reads it.
            json.dumps(obj, ensure_ascii=False).encode("utf-8")
    except (ValueError, RecursionError, UnicodeError):
        return None
    if not isinstance(obj, dict) or not isinstance(obj.get("image"), str) or "faces" in obj:
        return None
    if ("error" in obj and not isinstance(obj["error"], str)) or \
            ("error" not in obj and not _unsigned(obj.get("face"))):
        return None
    if "frame" in obj and not (_unsigned(obj["frame"]) and obj["frame"] < 1 << 63):
        return None
    return obj


def _unit(obj):
    """A line's unit: its image and frame (None: none)."""
    return obj["image"], obj.get("frame")


def _named(unit):
    """The unit as the notes name it: 'c.avi' frame 12."""
    image, frame = unit
    return "'%s'" % image + ("" if frame is None else " frame %d" % frame)


def read_listing(data, name, raw_floats=False):
    """The Listing of a file's bytes; name (the file's path) starts the notes. raw_floats
    keeps the floats as their text (for writing the lines again)."""
    out = Listing()
    out.keep = len(data)
    # Complete lines: (start, end with the line end, number, object or None, blank).
    lines = []
    start = 0
    while True:
        nl = data.find(b"\n", start)
        if nl < 0:
            break
        raw = data[start:nl]
        blank = raw.strip(b" \t\r") == b""
        obj = None if blank else _parse(raw, raw_floats)
        lines.append((start, nl + 1, len(lines) + 1, obj, blank))
        start = nl + 1
    tail = data[start:]
    torn = bool(tail)

    # Runs of good lines of one unit (blank lines do not part them); a bad line is a run
    # of its own that lists nothing.
    runs = []   # [first, last, good, dropped]
    bad = good = 0
    for i, (_, _, _, obj, blank) in enumerate(lines):
        if blank:
            continue
        if obj is None:
            bad += 1
            runs.append([i, i, False, False])
            continue
        good += 1
        if runs and runs[-1][2] and _unit(lines[runs[-1][0]][3]) == _unit(obj):
            runs[-1][1] = i
        else:
            runs.append([i, i, True, False])
    if good == 0 and (bad or not _may_be_torn(tail)):
        out.foreign = True
        out.first_line = next((l[2] for l in lines if not l[4]), len(lines) + 1)
        return out

    if torn:
        r = len(runs)
        while r > 0 and not runs[r - 1][2]:
            r -= 1
        out.keep = lines[runs[r - 1][0]][0] if r > 0 else 0
        del runs[max(r - 1, 0):]

    for r, run in enumerate(runs):
        if run[2]:
            continue
        beside = []
        for n in (r - 1, r + 1):
            if 0 <= n < len(runs) and runs[n][2]:
                runs[n][3] = True
                beside.append(_named(_unit(lines[runs[n][0]][3])))
        if len(beside) == 2 and beside[0] == beside[1]:
            beside.pop()
        note = "%s:%d: not a manifest line; left out" % (name, lines[run[0]][2])
        if beside:
            note += ", and the photo%s beside it (%s) will be done again" % (
                "s" if len(beside) > 1 else "", ", ".join(beside))
        out.notes.append(note)

    seen = set()
    for first, last, is_good, dropped in runs:
        if not is_good or dropped:
            continue
        unit = _unit(lines[first][3])
        if unit in seen:
            out.notes.append("%s:%d: %s listed again; its first listing kept"
                             % (name, lines[first][2], _named(unit)))
            continue
        seen.add(unit)
        out.photos.append(_describe(data, lines[first:last + 1], *unit))
    return out


def _may_be_torn(tail):
    """A torn last line of a run's write: the start of a line as the tools write them, or
    the zero bytes a file system may leave where a write was lost."""
    if tail.strip(b"\0") == b"":
        return True
    n = min(len(tail), len(_LINE_START))
    return tail[:n] == _LINE_START[:n]


def _describe(data, lines, image, frame):
    p = ListedPhoto(image, frame)
    raw = []
    for start, end, _, obj, _ in lines:
        if obj is None:
            continue
        raw.append(data[start:end])
        p.lines.append(obj)
        if "error" in obj:
            p.failure = obj["error"]
            message = obj.get("message")
            p.message = message if isinstance(message, str) else ""
            continue
        p.faces += 1
        if isinstance(obj.get("file"), str):
            p.files.append(obj["file"])
        if "row" in obj:
            if _unsigned(obj["row"]):
                p.rows.append(obj["row"])
            else:
                p.bad_row = True
    p.raw = b"".join(raw)
    return p


def load_listing(path, cut_torn=False, raw_floats=False):
    """(Listing, exists) of the file at path (an empty one when there is none). cut_torn
    cuts a torn end off the file. ValueError when it is no manifest."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return Listing(), False
    listing = read_listing(data, path, raw_floats)
    if listing.foreign:
        raise ValueError("%s:%d: not a manifest line of a prepared dataset"
                         % (path, listing.first_line))
    if cut_torn and listing.keep < len(data):
        os.truncate(path, listing.keep)
    return listing, True


def read_manifest(path, cut_torn=False, raw_floats=False):
    """The parsed lines of the photos that a manifest (or journal) lists, oldest first; []
    when there is none (see the module's text for what is left out)."""
    listing, _ = load_listing(path, cut_torn, raw_floats)
    return [obj for p in listing.photos for obj in p.lines]


def ordered_manifest(manifest, journal, listed, npy):
    """The manifest of a complete run, from the Listings of manifest.jsonl and the journal (a
    photo in both: manifest.jsonl's listing), as bytes, every photo's lines as they are.
    png: when listed (the run's photos, as image_text gives them, in list order) holds
    every photo of the two, all of them in list order; otherwise manifest.jsonl's photos as
    they stand (a run over another list does not reorder a dataset), then the journal's,
    those that listed does not hold first. npy: manifest.jsonl's photos, then the
    journal's, as they stand (faces.npy holds their rows in that order; a run appends rows
    and lines in list order, a clip's frames in frame order). png: a clip's frames go in
    frame order at the clip's place, its clip-wide line after them. The tool's rule
    (OrderedManifest)."""
    photos = []
    seen = set()
    for listing in (manifest, journal):
        for p in listing.photos:
            if (p.image, p.frame) not in seen:
                seen.add((p.image, p.frame))
                photos.append(p)
    if not npy:
        place = {}
        for i, image in enumerate(listed):
            place.setdefault(image, i + 1)
        key = lambda p: (place.get(p.image, 0), (1 << 63) - 1 if p.frame is None else p.frame)
        start = 0 if all(place.get(p.image, 0) for p in photos) else len(manifest.photos)
        photos[start:] = sorted(photos[start:], key=key)
    return b"".join(p.raw for p in photos)
