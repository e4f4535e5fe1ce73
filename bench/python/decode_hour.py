#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times decoding a generated one-hour stream from Python against the C export.

    PYTHONPATH=build/release/python bench/python/decode_hour.py build/release [ROUNDS]

Makes an hour of noise with adpcm68-signal and encodes it with the tool, then
alternates, ROUNDS times (default 5): ADPCM682WAV (file to file, through
ctypes), adpcm68.decode_file (file to file), reading the stream and
adpcm68.decode (file to array) and adpcm68.decode on bytes in memory; it
prints each one's median and its ratio to the export's.
"""

import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

import adpcm68


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    export = ctypes.CDLL(os.path.join(build, "src", "libadpcm68.so")).ADPCM682WAV
    export.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    export.restype = ctypes.c_int

    def utf16(path):
        return (path + "\0").encode("utf-16-le")

    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "hour.wav")
        source = os.path.join(folder, "hour.adpcm68")
        target = os.path.join(folder, "out.wav")
        subprocess.run([os.path.join(build, "bench", "adpcm68-signal"), "noise", "3600", wav],
                       check=True)
        subprocess.run([os.path.join(build, "tools", "adpcm68"), "encode", "-q", wav, "-o",
                        source], check=True)
        os.unlink(wav)
        stream = open(source, "rb").read()

        def read_and_decode():
            with open(source, "rb") as file:
                return adpcm68.decode(file.read())

        runs = {
            "ADPCM682WAV (file -> file)": lambda: export(utf16(source), utf16(target)),
            "decode_file (file -> file)": lambda: adpcm68.decode_file(source, target),
            "read + decode (file -> array)": read_and_decode,
            "decode (bytes -> array)": lambda: adpcm68.decode(stream),
        }
        times = {name: [] for name in runs}
        for _ in range(rounds):
            for name, run in runs.items():
                if os.path.exists(target):
                    os.unlink(target)
                start = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - start)
    baseline = statistics.median(times["ADPCM682WAV (file -> file)"])
    for name, seconds in times.items():
        median = statistics.median(seconds)
        print(f"{name:32s} median {median:6.3f} s   x export {median / baseline:5.2f}")


if __name__ == "__main__":
    main()
