"""Face datasets from photos: every listed face through the library, as `zu-facepp batch`
writes them, so the faces are the phone's bytes.

Output directory DIR:
  DIR/manifest.jsonl   when every listed photo is done: the photos in list order (a clip's
                       frames, lines with "frame" after "image", in frame order at its
                       place), one JSON object a line, UTF-8, keys in this order:
      {"image": PATH, "face": I, "roll": R, "faceRect": [l, t, r, b],
       "rectExpand": [l, t, r, b], "scaleW": F, "scaleH": F,
       "file": "faces/<stem>_<I>.png"}                               (format "png")
      ... "row": N}  in place of "file"                              (format "npy")
    and one failure line for a photo that failed:
      {"image": PATH, "error": KIND, "message": TEXT}
    R: the roll (0..3) the photo's faces were processed with, its entry's "roll" in items
    or else the roll argument, on every face line. KIND: "unreadable" (the file cannot be
    read: missing, unreadable, or no regular file; the message has the reason),
    "not_an_image" (it is no JPEG, PNG or GIF, does not decode, is a CMYK JPEG, has a side
    outside 2..65535 or more pixels than max_pixels), "no_face" (no boxes), "library" (a
    non-zero library result; the line also has "result" and "meaning", and the faces
    finished before the failing one are listed).
  DIR/manifest.journal.jsonl  while a run goes, and after one that stopped before its end:
                       the same lines of the photos done (removed when manifest.jsonl is
                       written)
  DIR/faces/<stem>_<I>.png   112 x 112 RGB, format "png", the tool's bytes (see facepng)
  DIR/faces.npy              uint8 (n, 112, 112, 3), rows in manifest order, format "npy"
The bytes of all three are those `zu-facepp batch` writes for the same list and roll.

<stem> is the photo's file name without its last extension; the k-th photo of the list
with a stem gets <stem>~<k> (the next free k when that is taken, also by a face file of
an earlier run in DIR, whose names stay). Floats are written as the tool
writes them: "%.Ng" of the 32-bit value with the smallest N in 6..9 that reads back
(strtof) as the same value, null when not finite.

Items: (path, boxes) pairs, dicts as `zu-facepp detect` writes its lines ({"image": ...,
"faces": [[l, t, r, b], ...], "roll": R}, "faces" and "roll" optional), or the path of a
boxes file of such lines, read as `zu-facepp batch --boxes` reads it (see planning).

A photo is read as the tool reads it: a regular file only (a FIFO, device or folder is
refused without being opened), JPEG, PNG and GIF (its first image) only, decoded with
PIL and converted with Image.convert("RGB"), which gives the pixels of the tool's
decoders (libpng, giflib); a JPEG photo, where libturbojpeg loads, through TurboJPEG as
the tool reads it, which gives PIL's pixels (see turbojpeg). A photo of more pixels than
max_pixels (photo.MAX_PIXELS, 16384 x 16384 unless set; the tool's --max-pixels) is
refused from its header. The frame is the tool's `run --image` frame: rgb_to_nv12 of the photo (odd
last column and row dropped), row step = width, frame id 0, tags 0, of which only the
parts that the faces' crops read are converted (see photo). Boxes go to the library ten
at a time (face indices go on).

Resuming: a photo whose path is already in the manifest or the journal is skipped, and so
is a second listing of one path in the same run; a torn last line (a killed run) and the
last photo's lines before it are cut off first (that photo is done again), a damaged line
is left out with the photos beside it (done again; a warning of the logger "zufacepp"
names it), and faces.npy rows past the last one listed and half-written face files go.
Every line of one photo goes to the journal in one write() after its faces are complete on
disk (each PNG written under a temporary name, then renamed), so a listed photo is
complete. When every photo is done, manifest.jsonl is written in list order (beside, then
renamed into place) and the journal removed; see manifest for the rules, which are the
tool's. A run stopped by either (batch's journal lists the photos in the order they were
done) is continued by the other to the same bytes.

The parts, as the tool's dataset engine is cut:
  layout     the directory's file names, the failure kinds, the photo size limits,
             PrepareSummary
  records    manifest lines as the tool writes them (floats, strings, face and failure
             lines)
  planning   the photo list (pairs, boxes lines, a boxes file) and the run's arguments,
             checked before anything is written
  naming     face file names over the whole list, and the name back from a "file"
  manifest   reading manifest.jsonl and the journal back (torn and damaged lines), and
             the ordered manifest of a complete run
  photo      one photo: read, decoded, the parts its faces need converted, its boxes
             through the library
  clips      recorded clips: items with "frame", a clip's frames read with OpenCV's
             videoio, in order, each made into faces as a photo is
  turbojpeg  JPEG photos decoded as the tool decodes them
  facepng    face PNG files as the tool writes them
  writer     face files, faces.npy, the journal and the manifest of one output directory
  workers    prepare: the photos on a process pool, listed in input order
  shards     one partition of a sharded run, and the join of the shards (zufacepp.dask)
  progress   the progress bar
"""

from .clips import ClipFrames, process_clip
from .layout import (DEFAULT_MAX_PIXELS, FACES_DIR, FACES_NPY, FORMATS, JOURNAL, LIBRARY,
                     MANIFEST, MAX_EDGE, MIN_EDGE, NO_FACE, NOT_AN_IMAGE, PARTITION_FILE,
                     ROW_BYTES, SHARDS_DIR, UNREADABLE, PrepareSummary)
from .manifest import load_listing, ordered_manifest, read_listing, read_manifest
from .naming import face_file_names, file_stem, name_of_file
from .photo import decode_photo, process_photo
from .planning import (ROLLS, check_every, check_format, check_items, check_out_dir, check_processes,
                       check_roll, parse_boxes_line, plan, read_boxes_file)
from .progress import _progress
from .records import face_record, failure_record, image_text, json_float, manifest_line
from .shards import join_shards, partition_fingerprint, shard_is_complete, write_shard
from .workers import prepare
from .facepng import png_bytes
from .writer import DatasetWriter, NpyFaces, remove_stray_temporaries, write_face_pngs
