"""No folder includes a header of a folder above it: the layers of the tree, checked on its sources.

Usage: include_check.py <source folder>
Reads every `#include "..."` of the C and C++ files under the source folder (a name that is found
beside the including file is taken from there, any other from the source folder) and fails when a
folder includes one that the table below does not let it include. A folder of sources that the table
does not name fails too, so that every new folder takes its place in the layers. Build folders (those
with a CMakeCache.txt) are left out.
"""
import fnmatch
import os
import re
import sys

# The floors, lowest first. A floor includes the floors below it, never one above.
FLOORS = [
    "platform/native",    # the seam: the system calls, files, lock files, the product's paths
    "platform",           # the Windows interfaces, written on the seam
    "engine/foundation",
    "engine/currency",
    "engine/notify",
    "engine/update",
]

# The folders above the floors: the highest floor each stands on (it includes that floor and those
# below), and the frames it builds on besides. Each program is a folder of its own and includes no
# other program's; a pattern names every folder it matches, each on its own.
ABOVE = {
    # Frames that programs share.
    "filters/framework": ("engine/foundation", []),
    "serviceframe": ("engine/update", []),
    # Programs.
    "server": ("engine/update", []),
    "service": ("engine/update", ["serviceframe"]),
    "messenger": ("engine/update", ["serviceframe"]),
    "webservice": ("engine/update", []),
    "manager": ("engine/update", []),
    "tools": ("engine/update", []),
    "filters/*": ("engine/foundation", ["filters/framework"]),  # the filter programs, one each
}

# Folders that may include anything.
FREE = ["tests", "bench", "fuzz"]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def named_by(folder, key):
    """Whether a name of the table names the folder: itself, or a pattern of as many parts."""
    names, parts = key.split("/"), folder.split("/")
    return len(names) == len(parts) and all(fnmatch.fnmatchcase(p, n) for p, n in zip(parts, names))


def area_of(path):
    """The table's folder that `path` (relative to the source folder, with '/') belongs to, or None.
    The longest name wins: platform/native/x.h is the seam's, not the platform's."""
    parts = path.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        folder = "/".join(parts[:n])
        if folder in FLOORS or folder in FREE or any(named_by(folder, key) for key in ABOVE):
            return folder
    return None


def rule_of(area):
    """(highest floor, frames) of a folder above the floors; its own name before a pattern."""
    if area in ABOVE:
        return ABOVE[area]
    return next(rule for key, rule in ABOVE.items() if named_by(area, key))


def allowed(source, target):
    """None when `source` may include `target`; else what it may include, for the message."""
    if source in FREE or target == source:
        return None
    if source in FLOORS:
        below = FLOORS[:FLOORS.index(source)]
        frames = []
    else:
        top, frames = rule_of(source)
        below = FLOORS[:FLOORS.index(top) + 1]
    if target in below or target in frames:
        return None
    return "only " + ", ".join(below + frames) if below or frames else "no other folder"


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and
                         not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def target_of(root, path, name):
    """The included file relative to the source folder: beside the includer when it is there or
    the name says so ("./", "../"), as the compiler looks."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
    if name.startswith(("./", "../")) or os.path.isfile(os.path.join(root, beside)):
        return beside
    return os.path.normpath(name).replace(os.sep, "/")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: include_check.py <source folder>")
    root = os.path.normpath(sys.argv[1])
    problems = []
    files = includes = 0
    for path in sources(root):
        source = area_of(path)
        if source is None:
            problems.append(f"{path}: its folder has no place in the layers (include_check.py's table)")
            continue
        if source in FREE:
            continue
        files += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            name = match.group(1)
            target_path = target_of(root, path, name)
            target = area_of(target_path)
            if target is None:
                if os.path.exists(os.path.join(root, target_path)):
                    problems.append(f"{path}:{line}: includes {name}, whose folder has no place in the layers")
                continue  # a header from outside the tree
            includes += 1
            refusal = allowed(source, target)
            if refusal:
                problems.append(f"{path}:{line}: includes {name}, but {source} may include {refusal}")
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    if not includes:
        sys.exit(f"include_check: no include of the tree's headers read under {root}")
    print(f"{includes} includes in {files} files keep to the layers")


main()
