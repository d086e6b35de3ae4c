#!/usr/bin/env python3
"""The folders of src/ are the layers, and so are the rooms of src/host: each may include only the
layers below it, its CMake libraries link exactly the layers it includes, and each system
library's headers are included in one room only. Prints the include graph; exits 1 on a breach."""
import pathlib
import re
import sys

# Who may include whom. host and song at the bottom; the rooms of the host above host; ui, midi
# and files above them, none of the three including another; editor above those; app on top.
ALLOWED = {
    "host": set(),
    "song": set(),
    "terminal": {"host"},
    "devices": {"host"},
    "sound": {"devices", "host"},
    "jack": {"devices", "host"},
    "link": {"devices", "host"},
    "ui": {"host", "terminal", "song"},
    "midi": {"host", "devices", "jack", "link", "song"},
    "files": {"host", "song"},
    "editor": {"ui", "midi", "files", "host", "terminal", "devices", "song"},
    "app": {"editor", "ui", "midi", "files", "host", "terminal", "devices", "sound", "jack", "link",
            "song"},
}
HOST_ROOMS = {"terminal", "devices", "sound", "jack", "link"}
# A system library's headers, and the one room that may include them.
SYSTEM_HEADERS = [
    (re.compile(r"^\s*#\s*include\s+<alsa/", re.M), "<alsa/...>", "devices"),
    (re.compile(r"^\s*#\s*include\s+<jack/", re.M), "<jack/...>", "jack"),
    (re.compile(r"^\s*#\s*include\s+<fluidsynth", re.M), "<fluidsynth.h>", "sound"),
    (re.compile(r"^\s*#\s*include\s+<glib", re.M), "<glib.h>", "sound"),
    (re.compile(r"^\s*#\s*include\s+<ableton/", re.M), "<ableton/...>", "link"),
    (re.compile(r"^\s*#\s*include\s+<(n?curses|term)\.h>", re.M), "curses", "terminal"),
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/(?:([a-z_]+)/)?[^"/]+"', re.M)
LINK = re.compile(r"target_link_libraries\(\s*kolvane_(\w+)\s+(?:PUBLIC|PRIVATE|INTERFACE)?([^)]*)\)")


def layer_of_include(top: str, room: str) -> str:
    """The layer an include names: "host/devices/x.h" is devices, "host/x.h" host, "ui/x.h" ui."""
    return room if top == "host" and room in HOST_ROOMS else top


def layer_of_target(name: str) -> str:
    """The layer a library is: kolvane_sound and kolvane_sound_module_code are both sound."""
    return name.removesuffix("_module_code")


def layer_folders(src: pathlib.Path):
    """Each layer with its folder."""
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        yield folder.name, folder
        if folder.name == "host":
            for room in sorted(p for p in folder.iterdir() if p.is_dir()):
                yield room.name, room


def main(src: pathlib.Path) -> int:
    failures = []
    includes = {}
    for layer, folder in layer_folders(src):
        if layer not in ALLOWED or (folder.parent.name == "host") != (layer in HOST_ROOMS):
            failures.append(f"{folder.relative_to(src.parent)} is no known layer")
            continue
        used = set()
        for path in sorted(folder.glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            text = path.read_text(encoding="utf-8")
            where = path.relative_to(src.parent)
            for top, room in INCLUDE.findall(text):
                target = layer_of_include(top, room)
                if target == layer:
                    continue
                used.add(target)
                if target not in ALLOWED[layer]:
                    failures.append(f"{where} includes {target}, which {layer} may not")
            for pattern, what, room in SYSTEM_HEADERS:
                if pattern.search(text) and layer != room:
                    failures.append(f"{where} includes {what}, which only {room} may")
        includes[layer] = used
        linked = set()
        for own, libraries in LINK.findall((folder / "CMakeLists.txt").read_text()):
            if layer_of_target(own) == layer:
                linked |= {layer_of_target(name)
                           for name in re.findall(r"\bkolvane_(\w+)", libraries)} - {layer}
        if linked != used:
            failures.append(f"{folder.relative_to(src.parent)}/CMakeLists.txt links "
                            f"{sorted(linked)} but the code includes {sorted(used)}")
    for layer in sorted(includes, key=lambda f: (len(ALLOWED[f]), f)):
        print(f"{layer:8} -> {', '.join(sorted(includes[layer])) or '(nothing)'}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
