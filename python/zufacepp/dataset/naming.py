"""Face file names: '<stem>~<k>' over the whole photo list, and the name back from a
manifest's "file"."""

import collections

from .layout import FACES_DIR
from .records import image_text


def file_stem(path):
    """The file name without its last extension ('a.b.png' -> 'a.b'; '.png' stays;
    'photo' for a path that ends in '/')."""
    name = path[path.rfind("/") + 1:]
    dot = name.rfind(".")
    if dot > 0:
        name = name[:dot]
    return name or "photo"


def face_file_names(paths, taken=()):
    """The name of each photo's face files, over the whole list in order: the k-th photo
    of a stem gets '<stem>~<k>' (the first keeps the plain stem); should that be taken (a
    photo whose own name looks so, or a name of an earlier run over another list) the
    next free k. taken: (image, name) pairs of the manifest's files; a photo among them
    keeps its name."""
    used = {name for _, name in taken}
    known = dict(taken)
    occurrences = collections.Counter()
    names = []
    for path in paths:
        # The stem as the manifest holds it (U+FFFD for bytes that are no UTF-8), so that a
        # line's "file" names the file on disk, as the tool names them.
        stem = file_stem(image_text(path))
        occurrences[stem] += 1
        k = occurrences[stem]
        if image_text(path) in known:
            names.append(known[image_text(path)])
            continue
        name = stem if k == 1 else "%s~%d" % (stem, k)
        while name in used:
            k += 1
            name = "%s~%d" % (stem, k)
        used.add(name)
        names.append(name)
    return names


def name_of_file(file):
    """'faces/<name>_<i>.png' (and a clip's 'faces/<name>/<frame>_<i>.png') -> <name>;
    None for a file not of that form."""
    head, tail = FACES_DIR + "/", ".png"
    if not (isinstance(file, str) and file.startswith(head) and file.endswith(tail)
            and len(file) > len(head) + len(tail)):
        return None
    stem = file[len(head):-len(tail)]
    if "/" in stem:
        # A clip's face: faces/<name>/<frame>_<i>.png.
        name, _, rest = stem.partition("/")
        frame, _, index = rest.partition("_")
        digits = "0123456789"
        ok = name and frame and index and not frame.strip(digits) and not index.strip(digits)
        return name if ok else None
    name, _, index = stem.rpartition("_")
    return name if name and index and index.strip("0123456789") == "" else None
