#!/usr/bin/env python3
"""Checks that every source file under src/ includes only what its layer may use.

The layers, lowest first:
  base                      what every part may use (header-only)
  image                     pictures in memory
  imagefile                 picture files
  stereoalign               aligning stereo pairs (the one user of OpenCV)
  avibuild, capture         the engines (plain C++)
  cli, avibuild/cli, capture/cli   the command-line programs
  capture/ui, avibuild/ui   the Qt windows of each engine
  app                       the desktop program, which sees everything above the command lines

The table below says which folders each folder may include from (its own is always allowed)
and whether it may use Qt. A folder that is not in the table fails the check, so that a new
folder is given its place on purpose. Prints every offending include with its file and line
and exits with 1; exits with 0 when all are allowed.

Usage: check_layers.py [SRC_DIR]   (default: the src/ folder beside this script's folder)
"""

import os
import re
import sys

CORE = ["base", "image", "imagefile"]

# folder: (folders it may include from, may it include Qt)
LAYERS = {
    "base": ([], False),
    "image": (["base"], False),
    "imagefile": (["base", "image"], False),
    "stereoalign": (["base", "image"], False),
    "avibuild": (CORE + ["stereoalign"], False),
    "capture": (CORE, False),
    "cli": (["base"], False),
    "avibuild/cli": (CORE + ["avibuild", "cli"], False),
    "capture/cli": (CORE + ["capture", "cli"], False),
    "avibuild/ui": (CORE + ["avibuild"], True),
    "capture/ui": (CORE + ["capture"], True),
    "app": (CORE + ["avibuild", "capture", "avibuild/ui", "capture/ui"], True),
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Qt's own headers: <QWidget>, <QtCore/QObject>, <qglobal.h>.
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|q\w+\.h)$")
# OpenCV is used in one folder, behind an interface of the program's own types.
OPENCV_HEADER = re.compile(r"^opencv2?/")
OPENCV_FOLDERS = {"stereoalign"}


def layer_of(folder):
    """The table's entry for a folder (relative to src, with '/'), or None."""
    return folder if folder in LAYERS else None


def included_folder(src, including_dir, name):
    """The folder (relative to src) an include of `name` refers to, or None when it is not one
    of the program's own headers (a generated header, a file beside the including one)."""
    if name.startswith("."):
        path = os.path.normpath(os.path.join(including_dir, name))
        rel = os.path.relpath(os.path.dirname(path), src)
        return None if rel.startswith("..") else rel.replace(os.sep, "/")
    if "/" not in name:
        return None
    folder = name.rsplit("/", 1)[0]
    return folder if os.path.isdir(os.path.join(src, folder)) else None


def check(src):
    problems = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        folder = os.path.relpath(root, src).replace(os.sep, "/")
        sources = sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))
        if not sources:
            continue
        shown = "src/" + folder if folder != "." else "src"
        if layer_of(folder) is None:
            problems.append(f"{shown}: this folder has no place in the layer table of {sys.argv[0]}")
            continue
        allowed, qt = LAYERS[folder]
        for name in sources:
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, header = m.groups()
                    where = f"{shown}/{name}:{number}: {line.strip()}"
                    if kind == "<":
                        if not qt and QT_HEADER.match(header):
                            problems.append(f"{where}: {folder}/ is plain C++ and may not use Qt")
                        if OPENCV_HEADER.match(header) and folder not in OPENCV_FOLDERS:
                            problems.append(f"{where}: only stereoalign/ may use OpenCV")
                        continue
                    target = included_folder(src, root, header)
                    if target is None or target == folder or target in allowed:
                        continue
                    may = ", ".join(f"{a}/" for a in allowed) or "nothing else"
                    problems.append(f"{where}: {folder}/ may not include from {target}/ (it may use {may})")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src"))
    problems = check(src)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} break(s) of the layering")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
