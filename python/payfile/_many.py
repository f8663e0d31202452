"""Several payment files in one call: their names from a list, a glob pattern
or a folder, and their scans at once on threads, as the tool reads many files."""

import collections.abc
import concurrent.futures
import glob
import os

from . import _core

# What glob takes as a pattern.
_MAGIC = frozenset("*?[")


def files(source):
    """The names that `source` stands for, in order: a list or tuple (any
    sequence) of paths as given; a folder's regular files by name; a glob pattern's matches by
    name (a name that exists is a file, not a pattern). Raises TypeError for
    a value that is not a path, FileNotFoundError for a folder or a pattern
    with no file, ValueError for an empty list."""
    if is_list(source):
        names = [_path(p) for p in source]
        if not names:
            raise ValueError("the list of files is empty")
        return names
    name = _path(source)
    if isinstance(name, str) and os.path.isdir(name):
        names = sorted(os.path.join(name, n) for n in os.listdir(name)
                       if os.path.isfile(os.path.join(name, n)))
        if not names:
            raise FileNotFoundError(2, "no file in the folder", name)
        return names
    if isinstance(name, str) and _MAGIC & set(name) and not os.path.lexists(name):
        names = sorted(n for n in glob.glob(name) if not os.path.isdir(n))
        if not names:
            raise FileNotFoundError(2, "no file matches", name)
        return names
    return [name]


def several(source):
    """Whether `source` names files by a list, a folder or a pattern, not one
    source as such."""
    if is_list(source):
        return True
    if not isinstance(source, (str, os.PathLike)):
        return False
    name = os.fspath(source)
    if not isinstance(name, str):
        return False
    return os.path.isdir(name) or (bool(_MAGIC & set(name)) and not os.path.lexists(name))


def is_list(source):
    """Whether `source` is a list of names: a sequence (list, tuple) that is
    not one source itself (a str, bytes-like data)."""
    return isinstance(source, collections.abc.Sequence) and not isinstance(
        source, (str, bytes, bytearray, memoryview))


def _path(p):
    if not isinstance(p, (str, os.PathLike)):
        raise TypeError("a file's name is a str or an os.PathLike, not %s" % type(p).__name__)
    return os.fspath(p)


def scan_all(names, jobs, kernel, findings, wide=False):
    """The scans of the files `names` in order: each what _core.scan gives (of
    `wide`, the exact sums), or
    the exception that opening it raised. Small files are read at once, one
    thread each, as many at a time as payfile's policy says for `jobs`; a file
    worth every thread alone (a large regular file) then takes its turn, at
    `jobs` threads."""
    alone = [_core.takes_every_thread(n) for n in names]
    out = [None] * len(names)

    def scan(i, threads):
        try:
            return _core.scan(names[i], threads, kernel, findings, wide)
        except OSError as e:
            return e

    small = [i for i, a in enumerate(alone) if not a]
    if small:
        workers = _core.inputs_at_once(len(small), jobs)
        if workers == 1:
            for i in small:
                out[i] = scan(i, 1)
        else:
            pool = concurrent.futures.ThreadPoolExecutor(workers)
            try:
                for i, made in zip(small, pool.map(lambda i: scan(i, 1), small)):
                    out[i] = made
            finally:
                pool.shutdown(wait=True, cancel_futures=True)
    for i, a in enumerate(alone):
        if a:
            out[i] = scan(i, jobs)
    return out
