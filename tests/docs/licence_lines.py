#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every source file the project wrote carries an SPDX licence line at its top
(after a shebang line). `--add` writes the line where it is missing."""
import os
import subprocess
import sys

LINE = "SPDX-License-Identifier: MIT"
SKIPPED_FOLDERS = ("build", "node_modules", "fuzz/corpus", ".git")
C_LIKE = (".cpp", ".h", ".hpp", ".c")
SCRIPT_FOLDERS = ("scripts/", "bench/", "tests/", "tools/completion/")


def comment_for(root: str, path: str):
    """The comment that carries the line in `path`, or None where the file
    takes none (data, JSON, Markdown, the manual page)."""
    name = os.path.basename(path)
    if path.endswith(C_LIKE):
        return "// " + LINE
    if path.endswith((".js", ".mjs", ".ts")) and path.startswith(("web/", "bench/web/")):
        return "// " + LINE
    if path.endswith((".py", ".pyi", ".cmake", ".cmake.in", ".sh")) or name == "CMakeLists.txt":
        return "# " + LINE
    if path.startswith(SCRIPT_FOLDERS) and "." not in name and is_shell(os.path.join(root, path), path):
        return "# " + LINE
    return None


def is_shell(file_path: str, path: str) -> bool:
    with open(file_path, "rb") as file:
        first = file.readline()
    return first.startswith(b"#!") and b"sh" in first or path.startswith("tools/completion/")


def source_files(root: str):
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True,
                                check=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        listed = [os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names]
    for path in listed:
        if path and not path.startswith(SKIPPED_FOLDERS) and "/node_modules/" not in path \
                and os.path.isfile(os.path.join(root, path)):
            comment = comment_for(root, path)
            if comment:
                yield path, comment


def has_line(lines) -> bool:
    head = lines[1:3] if lines and lines[0].startswith("#!") else lines[:1]
    return any(LINE in line for line in head)


def add_line(path: str, comment: str) -> None:
    with open(path, encoding="utf-8") as file:
        lines = file.readlines()
    at = 1 if lines and lines[0].startswith("#!") else 0
    lines.insert(at, comment + "\n")
    with open(path, "w", encoding="utf-8") as file:
        file.writelines(lines)


def main() -> int:
    root = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] != "--add" else \
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    adding = "--add" in sys.argv
    missing = []
    for path, comment in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as file:
            lines = file.readlines()
        if not has_line(lines):
            if adding:
                add_line(os.path.join(root, path), comment)
            else:
                missing.append(path)
    for path in missing:
        print(f"{path}: no '{LINE}' line at its top", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
