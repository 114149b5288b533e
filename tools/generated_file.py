"""Writing the build's generated sources: a file is replaced only when its text changes, so the
build does not recompile what depends on it, and never left half-written."""
import os
import pathlib


def write_if_changed(path, text):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    try:
        if path.read_text(encoding='utf-8') == text:
            return
    except OSError:
        pass
    tmp = path.with_name(path.name + '.tmp')
    tmp.write_text(text, encoding='utf-8')
    os.replace(tmp, path)
