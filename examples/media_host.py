#!/usr/bin/env python3
"""A host of the Kesu media adapter in Python, through ctypes.

usage: media_host.py [--library PATH] FILE [PLAN OUT]

With FILE alone, prints FILE's report. With PLAN (an edit plan as JSON text)
and OUT, applies the plan to a copy of FILE, publishes the copy as OUT when
the report says "ok": true, and then prints the report. Exit code 0 when a
report arrived (with a plan: an "ok": true one) and was printed, 1 otherwise
(a file that cannot be opened gives one line on standard error), 2 on usage.

The library is found by the system's loader (libkesu-media.so.1, or
kesu-media.dll on Windows) unless --library names it.
"""

import ctypes
import json
import os
import shutil
import sys

# Buffers arrive as plain addresses (c_void_p): cheaper per call than a
# pointer object, and memmove and string_at take them as they are.
STREAM_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int32,
                                   ctypes.c_int64, ctypes.c_void_p, ctypes.c_uint64)
RESULT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t,
                                   ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p)
# Stream origins 0 start, 1 end, 2 current, as the os module names them.
ORIGINS = {0: os.SEEK_SET, 1: os.SEEK_END, 2: os.SEEK_CUR}


def load(path=None):
    """The shared library with run_media_adapter's argument types set."""
    name = path or ("kesu-media.dll" if os.name == "nt" else "libkesu-media.so.1")
    library = ctypes.CDLL(name)
    library.run_media_adapter.argtypes = [STREAM_CALLBACK, ctypes.c_void_p,
                                          ctypes.c_char_p, ctypes.c_size_t,
                                          RESULT_CALLBACK, ctypes.c_void_p]
    library.run_media_adapter.restype = None
    return library


def serve(file):
    """A stream callback over an open binary file. An exception must not
    cross the C boundary: it becomes -1, which fails the request. The
    operations come most frequent first, the file's methods bound once: the
    adapter calls back for every small read and seek."""
    read, seek, memmove = file.read, file.seek, ctypes.memmove

    def stream(_context, operation, offset, buffer, count):
        try:
            if operation == 0:  # read: the bytes delivered, 0 at the end
                data = read(count)
                memmove(buffer, data, len(data))
                return len(data)
            if operation == 2:  # seek: the new position
                return seek(offset, ORIGINS[count])
            if operation == 3:  # length, leaving the position where it was
                file.flush()
                return os.fstat(file.fileno()).st_size
            if operation == 1:  # write: the bytes taken
                return file.write(ctypes.string_at(buffer, count))
            if operation == 4:  # set length
                file.truncate(offset)
                return 0
            if operation == 5:  # flush
                file.flush()
                return 0
        except Exception:  # any failure of the host's file fails the request
            pass
        return -1

    return STREAM_CALLBACK(stream)


def run(library, file, plan=None):
    """One request over an open file; returns the report text. The adapter
    owns the text only during the result callback, so it is copied there."""
    texts = []

    def result(text, length, _zero1, _zero2, _context):
        texts.append(ctypes.string_at(text, length).decode("utf-8"))

    plan_bytes = None if plan is None else plan.encode("utf-8")
    library.run_media_adapter(serve(file), None, plan_bytes,
                              0 if plan_bytes is None else len(plan_bytes),
                              RESULT_CALLBACK(result), None)
    return texts[0]


def show(report):
    """Prints the report; False when standard output cannot take it (closed,
    or a reader that went away)."""
    try:
        sys.stdout.write(report + "\n")
        sys.stdout.flush()
        return True
    except (OSError, ValueError, AttributeError):
        # Nothing left to flush at exit, where it would fail once more.
        if sys.stdout is not None:
            try:
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            except (OSError, ValueError):
                pass
        return False


def main(argv):
    library_path = None
    if len(argv) >= 2 and argv[0] == "--library":
        library_path, argv = argv[1], argv[2:]
    if len(argv) not in (1, 3):
        print("usage: media_host.py [--library PATH] FILE [PLAN OUT]", file=sys.stderr)
        return 2
    try:
        library = load(library_path)
    except OSError as error:
        print(f"media_host.py: cannot load the media library: {error}", file=sys.stderr)
        return 1
    if len(argv) == 1:
        try:
            with open(argv[0], "rb") as file:
                report = run(library, file)
        except OSError as error:
            print(f"media_host.py: cannot open {argv[0]}: {error.strerror or error}",
                  file=sys.stderr)
            return 1
        return 0 if show(report) else 1
    source, plan, out = argv
    # Edits are made in place and never rolled back: edit a copy beside OUT
    # and publish it with one rename only when the report says "ok": true.
    # The copy is in place before the report is printed, so a reader that
    # stops reading cannot leave the edit unpublished.
    copy = out + ".partial"
    try:
        shutil.copyfile(source, copy)
    except OSError as error:
        what = f"cannot write {copy}" if error.filename == copy else f"cannot open {source}"
        print(f"media_host.py: {what}: {error.strerror or error}", file=sys.stderr)
        return 1
    try:
        with open(copy, "r+b") as file:
            report = run(library, file, plan)
        published = json.loads(report).get("ok") is True
        if published:
            os.replace(copy, out)
    finally:
        if os.path.exists(copy):
            os.remove(copy)
    shown = show(report)
    return 0 if published and shown else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
