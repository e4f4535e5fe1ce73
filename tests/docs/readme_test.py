#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's claims: every relative link in README.md, CHANGELOG.md and
docs/*.md names a file (and an anchor a heading of it), and the cookbook's
commands, as written there, run with the built tool on generated inputs and
exit as the README says. Those that need an audio device, FFmpeg or the web
build are skipped, saying so, where these are missing.

    readme_test.py SOURCE_DIR TOOL_DIR [PYTHONPATH]
"""
import glob
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# The README's commands: (as written there, exit status, the inputs it reads,
# what it needs beyond the tool, what its output or stderr must hold).
COMMANDS = [
    ("adpcm68 play memo.adpcm68", 0, ["memo.adpcm68"], "device", ""),
    ("adpcm68 play --rate 8000 phone.adpcm68", 0, ["phone.adpcm68"], "device", ""),
    ("adpcm68 decode memo.adpcm68", 0, ["memo.adpcm68"], None, "memo.wav"),
    ("adpcm68 decode memo.adpcm68 -o memo.flac", 0, ["memo.adpcm68"], None, "memo.flac"),
    ("adpcm68 encode --convert song.mp3", 0, ["song.mp3"], None, "song.mp3.adpcm68"),
    ("adpcm68 encode --convert --output-dir out -n recordings/*", 0, ["recordings"], None,
     "out/b.adpcm68"),
    ("adpcm68 encode --convert memo.m4a", 2, ["memo.m4a"], None, "ffmpeg -i FILE -f wav -"),
    ("ffmpeg -i memo.m4a -f wav - | adpcm68 encode --convert - -o memo.adpcm68", 0, ["memo.m4a"],
     "ffmpeg", "memo.adpcm68"),
    ("adpcm68 record -d 5 take.wav", 0, [], "device", "take.wav"),
    ("adpcm68 encode take.wav", 0, ["take.wav"], None, "take.adpcm68"),
    ("adpcm68 repair take.wav", 0, ["take.wav!cut"], None, "take.repaired.wav"),
    ("adpcm68 info take.wav", 0, ["take.wav"], None, "encode: accepted"),
    ("adpcm68 decode take.adpcm68 -o take-decoded.wav", 0, ["take.adpcm68"], None,
     "take-decoded.wav"),
    ("adpcm68 compare take.wav take-decoded.wav", 0, ["take.wav", "take-decoded.wav"], None, "SNR"),
    ("adpcm68 encode --quality 3 -o take-q3.adpcm68 take.wav", 0, ["take.wav"], None,
     "take-q3.adpcm68"),
    ("scripts/install-deps web && scripts/build-web", None, [], "web", ""),
]
DEVICE_MISSING = ("no audio input device", "no audio output device", "has no audio output")


def sweep(seconds=1.0, rate=44100):
    count = int(seconds * rate)
    return [int(12000 * math.sin(2 * math.pi * (100 + 2000 * i / count) * i / rate))
            for i in range(count)]


def wav(samples, rate=44100, channels=1):
    data = struct.pack(f"<{len(samples)}h", *samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * 2 * channels, 2 * channels, 16) +
            b"data" + struct.pack("<I", len(data)) + data)


def make_input(name, folder, source, tool):
    """Writes the generated input `name` ("take.wav!cut": a recording cut off
    before its stop) into `folder`."""
    name, _, kind = name.partition("!")
    path = os.path.join(folder, name)
    if kind == "cut":  # the recorder's placeholder header, a whole second, part of one more
        with open(path, "wb") as file:
            file.write(bytes(44) + wav(sweep(1.5))[44:44 + 88200 + 1000])
    elif name == "recordings":
        os.mkdir(path)
        for index, part in enumerate(("a.wav", "b.wav")):
            with open(os.path.join(path, part), "wb") as file:
                file.write(wav(sweep(0.5 + index), rate=48000, channels=1))
    elif name.endswith(".adpcm68") or name == "take-decoded.wav":
        make_input("take.wav", folder, source, tool)
        stream = os.path.join(folder, "take.adpcm68")
        subprocess.run([tool, "encode", "-q", "-f", os.path.join(folder, "take.wav"), "-o", stream],
                       check=True)
        if name == "take-decoded.wav":
            subprocess.run([tool, "decode", "-q", stream, "-o", path], check=True)
        elif name != "take.adpcm68":
            os.replace(stream, path)
    elif name.endswith(".wav"):
        with open(path, "wb") as file:
            file.write(wav(sweep()))
    elif name == "song.mp3":
        shutil.copy(os.path.join(source, "fuzz/corpus/pipeline/tiny.mp3"), path)
    elif name == "memo.m4a":
        if shutil.which("ffmpeg"):
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=440:d=1", path],
                           check=True)
        else:  # the tool tells an MP4 file by its first box
            open(path, "wb").write(b"\0\0\0\x18ftypM4A \0\0\0\0M4A mp42" + bytes(64))


def skip_reason(needs, source):
    if needs == "ffmpeg" and not shutil.which("ffmpeg"):
        return "needs ffmpeg, which is not installed"
    if needs == "web" and not os.path.isfile(os.path.join(source, "build/web/index.html")):
        return "needs the web build (scripts/build-web): build/web/index.html is missing"
    return None


def check_commands(source, tool_dir, readme):
    failures = []
    tool = os.path.join(tool_dir, "adpcm68")
    env = dict(os.environ, PATH=tool_dir + os.pathsep + os.environ.get("PATH", ""))
    for command, status, inputs, needs, expected in COMMANDS:
        if command not in readme:
            failures.append(f"README.md does not say `{command}`")
            continue
        reason = skip_reason(needs, source)
        if needs == "web" and not reason:  # the page's own tests are the web suite's
            print(f"`{command}` has built build/web/index.html, the page the README opens")
            continue
        if reason:
            print(f"skipped `{command}`: {reason}")
            continue
        with tempfile.TemporaryDirectory() as folder:
            for name in inputs:
                make_input(name, folder, source, tool)
            # Ctrl-C after 8 s ends what would not end by itself.
            run = (["timeout", "--preserve-status", "-s", "INT", "8"] if needs == "device" else
                   []) + ["sh", "-c", command]
            result = subprocess.run(run, cwd=folder, env=env, capture_output=True, text=True,
                                    timeout=120)
            said = result.stdout + result.stderr
            if needs == "device" and any(words in said for words in DEVICE_MISSING):
                print(f"skipped `{command}`: no audio device ({said.strip()})")
                continue
            made = "/" in expected or re.fullmatch(r"[\w.-]+\.(wav|flac|adpcm68)", expected or "")
            if result.returncode != status:
                failures.append(f"`{command}` exited {result.returncode}, not {status}: {said}")
            elif made and not os.path.isfile(os.path.join(folder, expected)):
                failures.append(f"`{command}` made no {expected}")
            elif expected and not made and expected not in said:
                failures.append(f"`{command}` did not say {expected!r}: {said}")
            else:
                print(f"ran `{command}`: exit {status}")
    return failures


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def check_links(source):
    failures = []
    pages = [os.path.join(source, "README.md"), os.path.join(source, "CHANGELOG.md")]
    pages += sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    for page in pages:
        text = re.sub(r"```.*?```", "", open(page, encoding="utf-8").read(), flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = os.path.relpath(page, source)
            if not os.path.exists(file):
                failures.append(f"{where}: ({target}) names no file")
            elif anchor:
                headings = re.findall(r"^#+ (.+)$", open(file, encoding="utf-8").read(), re.M)
                if anchor not in {slug(h) for h in headings}:
                    failures.append(f"{where}: ({target}) names no heading of {path or where}")
    return failures


def check_python(source, python_path, readme):
    """Runs the README's Python example on generated inputs."""
    block = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    with tempfile.TemporaryDirectory() as folder:
        make_input("take.wav", folder, source, None)
        subprocess.run(["flac", "-s", "-o", os.path.join(folder, "song.flac"),
                        os.path.join(folder, "take.wav")], check=True) if shutil.which("flac") \
            else shutil.copy(os.path.join(source, "fuzz/corpus/pipeline/tiny.flac"),
                             os.path.join(folder, "song.flac"))
        env = dict(os.environ, PYTHONPATH=python_path)
        result = subprocess.run([sys.executable, "-c", block], cwd=folder, env=env,
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0 or not os.path.isfile(os.path.join(folder, "copy.wav")):
            return [f"the README's Python example failed: {result.stderr}"]
    print("ran the README's Python example")
    return []


def check_snippets(source, readme):
    """Compiles the README's C and C++ examples against the public headers."""
    failures = []
    for language, compiler, standard in (("c", "cc", "-std=c11"), ("cpp", "c++", "-std=c++17")):
        if not shutil.which(compiler):
            print(f"skipped the README's {language} example: no {compiler}")
            continue
        block = re.search(rf"```{language}\n(.*?)```", readme, re.S).group(1).split("\n")
        includes = [line for line in block if line.startswith("#include")]
        body = [line for line in block if line.strip() and not line.startswith("#include")]
        program = "\n".join(includes + ["int main(void) {"] + body + ["return 0; }"]) + "\n"
        result = subprocess.run([compiler, standard, "-Werror", "-fsyntax-only", "-x",
                                 "c" if language == "c" else "c++", "-I",
                                 os.path.join(source, "include"), "-"],
                                input=program, capture_output=True, text=True)
        if result.returncode != 0:
            failures.append(f"the README's {language} example does not compile: {result.stderr}")
        else:
            print(f"compiled the README's {language} example")
    return failures


def main():
    source, tool_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    failures = check_links(source) + check_commands(source, tool_dir, readme)
    failures += check_snippets(source, readme)
    if len(sys.argv) > 3 and sys.argv[3]:
        failures += check_python(source, os.path.abspath(sys.argv[3]), readme)
    else:
        print("skipped the README's Python example: the module is not built")
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
