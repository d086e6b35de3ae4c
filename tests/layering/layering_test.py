#!/usr/bin/env python3
"""The folders of src/ are the layers: each may include only the folders below it, and its CMake
library links exactly the folders it includes. Prints the include graph; exits 1 on a breach."""
import pathlib
import re
import sys

# Who may include whom: host and song at the bottom; ui, midi and files above them, none of
# the three including another; editor above those; app on top.
ALLOWED = {
    "host": set(),
    "song": set(),
    "ui": {"host", "song"},
    "midi": {"host", "song"},
    "files": {"host", "song"},
    "editor": {"ui", "midi", "files", "host", "song"},
    "app": {"editor", "ui", "midi", "files", "host", "song"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)
LINK = re.compile(r"target_link_libraries\(\s*kolvane_(\w+)\s+(?:PUBLIC|PRIVATE|INTERFACE)?([^)]*)\)")


def main(src: pathlib.Path) -> int:
    failures = []
    includes = {}
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in ALLOWED:
            failures.append(f"src/{folder} is no known layer")
            continue
        used = set()
        for path in sorted((src / folder).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if target == folder:
                    continue
                used.add(target)
                if target not in ALLOWED[folder]:
                    failures.append(f"{path.relative_to(src.parent)} includes {target}/, which "
                                    f"{folder}/ may not")
        includes[folder] = used
        linked = set()
        for own, libraries in LINK.findall((src / folder / "CMakeLists.txt").read_text()):
            if own == folder:
                linked |= set(re.findall(r"\bkolvane_(\w+)", libraries))
        if linked != used:
            failures.append(f"src/{folder}/CMakeLists.txt links {sorted(linked)} but the code "
                            f"includes {sorted(used)}")
    for folder in sorted(includes, key=lambda f: (len(ALLOWED[f]), f)):
        print(f"{folder:7} -> {', '.join(sorted(includes[folder])) or '(nothing)'}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
