"""The library's own log lines as records of the logger "zufacepp".

Off Android the library logs through libZuHostPlatform.so, whose lines go to standard
error ("I/FacePreProcess: [I] ... Init Sucess ...", about seven a handle). When the
library is loaded, a sink is installed there (ZuHostSetLogSink, from the stand-in's hooks)
that hands every line to logging instead, so none reaches standard error on its own:

  priority   V, D    I      W        E      F
  level      DEBUG   INFO   WARNING  ERROR  CRITICAL

record.getMessage() is the message without its final line feed, record.tag the log tag
("FacePreProcess"), record.priority the priority (2 to 7). With logging unconfigured,
Python's last-resort handler shows WARNING and above on standard error (the library's
refusals) and the notes stay hidden; logging.basicConfig(level=logging.INFO) shows them.

Worker processes of zufacepp.prepare and zufacepp.dask.prepare collect their records (at
the caller's level for "zufacepp") and hand them back with their results; the caller logs
them through its own configuration, and while a progress bar runs, console handlers write
through tqdm, above the bar.

At exit the Preprocessors still open are closed (their lines still reach logging), then
the sink is removed, so that nothing calls into the interpreter while it shuts down.
"""

import _thread
import atexit
import contextlib
import ctypes
import logging
import sys
import threading
import weakref

LOGGER_NAME = "zufacepp"
logger = logging.getLogger(LOGGER_NAME)


def level_of(priority):
    """The logging level of an Android log priority (2 verbose to 7 fatal; others
    clamped)."""
    if priority <= 3:
        return logging.DEBUG
    return {4: logging.INFO, 5: logging.WARNING, 6: logging.ERROR}.get(priority,
                                                                      logging.CRITICAL)


def _record(priority, tag, message):
    text = (message or b"").decode("utf-8", "backslashreplace")
    if text.endswith("\n"):
        text = text[:-1]
    # No args: a "%" in the message is text, never a format.
    return logger.makeRecord(LOGGER_NAME, level_of(priority), "", 0, text, None, None,
                             extra={"tag": (tag or b"").decode("utf-8", "backslashreplace"),
                                    "priority": priority})


_local = threading.local()   # .collected: the list this thread collects into, .level


def _on_line(priority, tag, message, user):
    # Called by the stand-in, in the thread that logged, one line at a time. Nothing may
    # leave a ctypes callback (ctypes would print it on standard error).
    try:
        level = level_of(priority)
        collected = getattr(_local, "collected", None)
        if collected is not None:
            if level >= _local.level:
                collected.append(_record(priority, tag, message))
        elif logger.isEnabledFor(level):
            logger.handle(_record(priority, tag, message))
    except KeyboardInterrupt:
        _thread.interrupt_main()   # raised again once the library call has returned
    except BaseException:
        pass


_SinkFn = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                           ctypes.c_void_p)
_sink = _SinkFn(_on_line)
# The stand-in holds this pointer until the exit hook removes it, in forked children too;
# the callback is never freed, whatever becomes of this module meanwhile.
ctypes.pythonapi.Py_IncRef(ctypes.py_object(_sink))

_open_lock = threading.Lock()
_open = weakref.WeakSet()


def install(lib):
    """Hands the log lines of the loaded library lib to logging; False when its log has
    no sink to install (Android's own log)."""
    try:
        set_sink = lib.ZuHostSetLogSink
    except AttributeError:
        return False
    set_sink.argtypes = [_SinkFn, ctypes.c_void_p]
    set_sink.restype = None
    set_sink(_sink, None)
    # Registered after logging's own exit handler, so it runs before logging shuts down.
    atexit.register(_at_exit, set_sink)
    return True


def close_at_exit(obj):
    """obj.close() runs at exit when obj is still alive then, while its lines can still be
    logged."""
    with _open_lock:
        _open.add(obj)


def _at_exit(set_sink):
    with _open_lock:
        still_open = list(_open)
    for obj in still_open:
        try:
            obj.close()
        except Exception:
            pass
    set_sink(_SinkFn(), None)   # standard error again


# ---- Records of worker processes -------------------------------------------------------

def worker_level():
    """The level from which a worker should collect records for this process."""
    return logger.getEffectiveLevel()


def start_collecting(level):
    """From now on, this thread's records at level and above are kept for
    take_collected() instead of being logged."""
    _local.level = level
    _local.collected = []


def take_collected():
    """The records kept since start_collecting or the last take_collected, in order."""
    collected = getattr(_local, "collected", None)
    if not collected:
        return []
    _local.collected = []
    return collected


def stop_collecting():
    _local.collected = None


@contextlib.contextmanager
def collecting(level):
    """This thread's records at level and above, kept in the list it yields."""
    start_collecting(level)
    try:
        yield _local.collected
    finally:
        stop_collecting()


def relay(records):
    """Logs records collected in a worker here, as if they had been logged here."""
    for record in records:
        target = logging.getLogger(record.name)
        if target.isEnabledFor(record.levelno):
            target.handle(record)


# ---- Logging above a progress bar --------------------------------------------------------

class _AboveBar:
    """A stream for logging handlers that writes through tqdm, which clears its bars,
    writes the text and draws them again."""

    def __init__(self, stream):
        self._stream = stream

    def write(self, text):
        from tqdm import tqdm
        tqdm.write(text, file=self._stream, end="")

    def flush(self):
        self._stream.flush()


def _is_console(handler):
    return (isinstance(handler, logging.StreamHandler)
            and getattr(handler, "stream", None) in (sys.stderr, sys.stdout))


@contextlib.contextmanager
def above_progress_bar():
    """While it lasts, records of "zufacepp" that would be printed on the console (by its
    handlers, its parents' up to the root, or the last-resort handler) are written through
    tqdm, so that they do not break a bar."""
    swapped = []
    last_resort = logging.lastResort
    try:
        node = logger
        while node is not None:
            for handler in node.handlers:
                if _is_console(handler) and not isinstance(handler.stream, _AboveBar):
                    swapped.append((handler, handler.setStream(_AboveBar(handler.stream))))
            node = node.parent if node.propagate else None
        if last_resort is not None:
            above = logging.StreamHandler(_AboveBar(sys.stderr))
            above.setLevel(last_resort.level)
            logging.lastResort = above
        yield
    finally:
        logging.lastResort = last_resort
        for handler, stream in reversed(swapped):
            handler.setStream(stream)
