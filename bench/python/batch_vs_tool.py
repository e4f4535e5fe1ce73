#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times the Python batch on a local cluster of JOBS workers against
adpcm68 encode -j JOBS --output-dir on the same files, side by side.

    PYTHONPATH=build/release/python bench/python/batch_vs_tool.py build/release \\
        [FILES [SECONDS [JOBS [ROUNDS]]]]

Makes FILES files (default 200) of SECONDS seconds (default 30) of speech-like
sound with adpcm68-signal, starts the cluster once (its start is not timed),
then ROUNDS times (default 7) runs the tool and batch.run() in turn, each onto
an empty folder after a sync, with the one-minute load read before each run.
Prints each round, then the medians and their ratio, and checks that both
write the same bytes.
"""

import filecmp
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def load():
    with open("/proc/loadavg") as averages:
        return float(averages.read().split()[0])


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    os.sync()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    given = [int(a) for a in sys.argv[2:6]]
    files, seconds, jobs, rounds = given + [200, 30, 4, 7][len(given):]
    import distributed

    from adpcm68 import batch

    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    tool = os.path.join(build, "tools", "adpcm68")
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "src")
        os.mkdir(source)
        for i in range(files):
            subprocess.run([os.path.join(build, "bench", "adpcm68-signal"), "speech", str(seconds),
                            os.path.join(source, f"f{i:04d}.wav")], check=True)
        inputs = sorted(os.path.join(source, name) for name in os.listdir(source))
        size = sum(os.path.getsize(path) for path in inputs)
        print(f"{files} files x {seconds} s ({size / 1e6:.0f} MB), {jobs} jobs, "
              f"{os.cpu_count()} cores")
        by_tool, by_batch = os.path.join(work, "tool"), os.path.join(work, "batch")
        tool_times, batch_times = [], []
        with distributed.LocalCluster(n_workers=jobs, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=":0",
                                      silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster) as client:
            batch.check_workers(client, 60)
            for round in range(rounds):
                fresh(by_tool)
                before_tool = load()
                start = time.monotonic()
                subprocess.run([tool, "encode", "-q", "-j", str(jobs), "--output-dir", by_tool,
                                *inputs], check=True)
                tool_times.append(time.monotonic() - start)
                shutil.rmtree(by_batch, ignore_errors=True)
                os.sync()
                before_batch = load()
                start = time.monotonic()
                summary = batch.run(client, source, by_batch)
                batch_times.append(time.monotonic() - start)
                assert summary.converted == files and not summary.failures, summary
                print(f"round {round + 1}: tool {tool_times[-1]:.3f} s (load {before_tool:.1f})"
                      f"  batch {batch_times[-1]:.3f} s (load {before_batch:.1f})"
                      f"  ratio {batch_times[-1] / tool_times[-1]:.2f}", flush=True)
        same = not filecmp.dircmp(by_tool, by_batch).diff_files and sorted(
            os.listdir(by_tool)) == sorted(os.listdir(by_batch))
        tool_median, batch_median = statistics.median(tool_times), statistics.median(batch_times)
        print(f"median: tool {tool_median:.3f} s, batch {batch_median:.3f} s, "
              f"ratio {batch_median / tool_median:.2f}; {'same bytes' if same else 'BYTES DIFFER'}")


if __name__ == "__main__":
    main()
