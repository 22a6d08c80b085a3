"""Recorded clips in a dataset, as `zu-facepp batch` takes them: items with a "frame" name a
frame of the clip their "image" is; a clip is read by one worker, frame after frame, with
OpenCV's videoio (Debian's python3-opencv: the same FFmpeg reader as the tool's, so the
same pixels), and each listed frame (of them every `every`-th) made into faces as a photo
is. Its lines carry "frame" after "image" and its faces are faces/<name>/<frame>_<i>.png; a
clip that cannot be read on gets one line without "frame" after the frames before the
fault ("not_a_video", "unreadable" or "bad_clip", in the tool's words)."""

import os

from . import photo
from .layout import NO_FACE

NOT_A_VIDEO = "not_a_video"
BAD_CLIP = "bad_clip"
UNREADABLE = "unreadable"

# Containers whose header states the number of frames exactly; a clip of these that ends
# before it was cut (as the tool tells it).
_STATED_COUNT = ("avi", "mp4", "m4v", "mov", "3gp")
_MAX_EDGE = 16384


class ClipFrames(dict):
    """The boxes of a clip's frames: {frame: (boxes, roll)}."""


def _cv2():
    # OpenCV's warnings and FFmpeg's lines on damaged data, which the failure lines tell.
    os.environ.setdefault("OPENCV_LOG_LEVEL", "SILENT")
    os.environ.setdefault("OPENCV_FFMPEG_LOGLEVEL", "-8")
    try:
        import cv2
    except ImportError:
        raise OSError("clips need OpenCV's Python module (cv2; Debian: python3-opencv)") \
            from None
    return cv2


def _file_problem(path):
    """The tool's words for a clip that is no regular file it can open; None when it is."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError as e:
        return "cannot open '%s': %s" % (path, e.strerror)
    try:
        import stat
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            return "'%s' is a directory, not a file" % path
        if not stat.S_ISREG(mode):
            return "'%s' is not a regular file" % path
    finally:
        os.close(fd)
    return None


def _open(cv2, path):
    capture = cv2.VideoCapture()
    # "file:" keeps FFmpeg from taking a name for another protocol, as the tool does.
    if capture.open("file:" + path, cv2.CAP_FFMPEG) or capture.open(path, cv2.CAP_OPENCV_MJPEG):
        return capture
    return None


def process_clip(pp, path, frames, every, done):
    """The listed frames of the clip (ClipFrames), every every-th of them, skipping those in
    done; yields (frame, faces, records, failure, roll) for each frame processed, then
    (None, None, None, failure, None) once, failure None when the clip was read to its end
    or to its last listed frame."""
    problem = _file_problem(path)
    if problem is not None:
        yield None, None, None, (UNREADABLE, problem, None, None), None
        return
    cv2 = _cv2()
    capture = _open(cv2, path)
    if capture is None:
        yield None, None, None, (NOT_A_VIDEO, "'%s' is not a video OpenCV's videoio can read"
                                 % path, None, None), None
        return
    last = max(frames) if frames else -1
    size = None
    k = 0
    while k <= last:
        wanted = k % every == 0 and k in frames and k not in done
        if not wanted:
            got = capture.grab()
            image = None
        else:
            got, image = capture.read()
            got = got and image is not None
        if not got:
            stated = capture.get(cv2.CAP_PROP_FRAME_COUNT)
            if k == 0:
                yield None, None, None, (BAD_CLIP, "'%s' holds no frame" % path, None, None), None
            elif (path.rsplit(".", 1)[-1].lower() in _STATED_COUNT and "." in path
                  and 1 <= stated < 9e15 and int(stated) > k):
                yield None, None, None, (BAD_CLIP, "'%s' ended after %d of the %d frames it "
                                         "states: the clip is cut short" % (path, k, int(stated)),
                                         None, None), None
            else:
                yield None, None, None, None, None
            return
        if wanted:
            h, w = image.shape[:2]
            if not (2 <= w <= _MAX_EDGE and 2 <= h <= _MAX_EDGE):
                yield None, None, None, (BAD_CLIP, "frame %d of '%s' is %dx%d: frames of 2 to "
                                         "16384 pixels a side are taken" % (k, path, w, h),
                                         None, None), None
                return
            if size is None:
                size = (w, h)
            elif size != (w, h):
                yield None, None, None, (BAD_CLIP, "frame %d of '%s' is %dx%d, the frames before "
                                         "it %dx%d: the size of a clip must not change"
                                         % (k, path, w, h, size[0], size[1]), None, None), None
                return
            if image.ndim == 2:
                rgb = cv2.cvtColor(image, cv2.COLOR_GRAY2RGB)
            elif image.shape[2] == 4:
                rgb = cv2.cvtColor(image, cv2.COLOR_BGRA2RGB)
            else:
                rgb = cv2.cvtColor(image, cv2.COLOR_BGR2RGB)
            boxes, roll = frames[k]
            faces, records, failure = photo.process_frame(pp, rgb, boxes, roll,
                                                          "'%s' frame %d" % (path, k))
            if failure is not None and failure[0] == NO_FACE:
                failure = (NO_FACE, "no face boxes given for '%s' frame %d" % (path, k), None, None)
            yield k, faces, records, failure, roll
        k += 1
    yield None, None, None, None, None
