"""Helpers shared by the generators of the enumeration-feature classes
(gen_enumerations.py) and of the named feature set (gen_featureaccess.py)."""
import os
import re

IDENT = re.compile(r'[A-Za-z_][A-Za-z0-9_]*$')


def records(path):
    """Yields (line number, words) for every line of `path` that is not blank."""
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if words:
                yield number, words


def write_if_changed(path, text):
    """Writes `text` to `path` unless the file already holds it, so that an
    unchanged output keeps its time stamp and nothing is rebuilt."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w') as f:
        f.write(text)
