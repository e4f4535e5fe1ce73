# SPDX-License-Identifier: MIT
"""python3 -m adpcm68 batch on local clusters of two worker processes: the
tool's bytes for a whole tree, a refused file reported while the rest go
on, and a worker killed mid-run."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

import adpcm68  # noqa: E402
from adpcm68 import batch  # noqa: E402
from conftest import run_tool, write_wav  # noqa: E402

FOLDERS = ("", "a", "a/b", "c")


def _make_tree(root, count, seed=0):
    """`count` generated WAV files spread over a few folders, with their
    relative paths."""
    rng = np.random.default_rng(seed)
    names = []
    for k in range(count):
        relative = pathlib.Path(FOLDERS[k % len(FOLDERS)]) / f"take{k:03d}.wav"
        (root / relative).parent.mkdir(parents=True, exist_ok=True)
        length = int(rng.integers(1, 30_000))
        write_wav(root / relative, rng.integers(-32768, 32768, length).astype(np.int16))
        names.append(relative)
    return names


def _expected_streams(tool, source, names, folder):
    """What `adpcm68 encode` writes for each file, one run a folder."""
    expected = {}
    for sub in FOLDERS:
        inputs = [source / n for n in names if str(n.parent) == (sub or ".")]
        out = folder / (sub or "top")
        out.mkdir(parents=True)
        run_tool(tool, "encode", "-q", "--output-dir", out, *inputs)
        for path in inputs:
            expected[path.relative_to(source).with_suffix(".adpcm68")] = (
                out / (path.stem + ".adpcm68")).read_bytes()
    return expected


def _outputs(root, suffix):
    return {p.relative_to(root): p.read_bytes() for p in root.rglob("*" + suffix)}


@pytest.fixture(scope="module")
def scheduler():
    """A cluster of two worker processes on loopback, for the runs that
    reach one by --scheduler."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=":0",
                                  silence_logs=50) as cluster:
        yield cluster.scheduler_address


def _batch(*arguments):
    environment = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "adpcm68", "batch", *map(str, arguments)],
                          capture_output=True, text=True, env=environment, timeout=240)


def test_a_tree_converts_to_the_tools_bytes_and_a_refused_file_is_reported(tool, tmp_path,
                                                                           scheduler):
    source, target = tmp_path / "src", tmp_path / "dst"
    names = _make_tree(source, 200)
    write_wav(source / "a" / "stereo.wav", [0] * 100, channels=2)
    (source / "c" / "notes.txt").write_text("not audio")
    (source / "c" / "back.adpcm68").write_bytes(bytes(range(256)) * 10)
    expected = _expected_streams(tool, source, names, tmp_path / "tool")

    done = _batch(source, target, "--workers", "2")

    assert done.returncode == 2, done.stderr
    assert f"adpcm68: {source / 'a' / 'stereo.wav'}: 2 channels; only mono is supported" \
        " (encode --convert takes it)" in done.stderr.splitlines()
    assert "202 files: 201 converted, 0 skipped, 1 failed" in done.stderr
    assert "1 other files left alone" in done.stderr
    assert _outputs(target, ".adpcm68") == expected
    run_tool(tool, "decode", source / "c" / "back.adpcm68", "-o", tmp_path / "back.wav")
    assert _outputs(target, ".wav") == {pathlib.Path("c/back.wav"):
                                        (tmp_path / "back.wav").read_bytes()}

    # Nothing is replaced without -f; with it, all is converted again.
    again = _batch(source, target, "--scheduler", scheduler, "-q")
    assert again.returncode == 2
    assert f"{target / 'a' / 'take001.adpcm68'}: exists (use -f to overwrite)" in again.stderr
    forced = _batch(source, target, "--scheduler", scheduler, "-f", "-q")
    assert forced.returncode == 2
    assert [line for line in forced.stderr.splitlines() if line.startswith("adpcm68:")] == [
        f"adpcm68: {source / 'a' / 'stereo.wav'}: 2 channels; only mono is supported"
        " (encode --convert takes it)"]
    assert _outputs(target, ".adpcm68") == expected


def test_a_clean_tree_exits_zero_and_usage_errors_exit_one(tool, tmp_path, scheduler):
    source = tmp_path / "src"
    _make_tree(source, 3)
    done = _batch(source, tmp_path / "dst", "--scheduler", scheduler)
    assert done.returncode == 0, done.stderr
    assert "3 files: 3 converted, 0 skipped, 0 failed" in done.stderr
    searched = _batch(source, tmp_path / "searched", "--scheduler", scheduler, "--quality", "2")
    assert searched.returncode == 0, searched.stderr
    for path in source.rglob("*.wav"):
        relative = path.relative_to(source).with_suffix(".adpcm68")
        run_tool(tool, "encode", "--quality", 2, path, "-o", tmp_path / "tool.adpcm68", "-f")
        assert (tmp_path / "searched" / relative).read_bytes() == \
            (tmp_path / "tool.adpcm68").read_bytes()
    assert _batch(source, tmp_path / "dst", "--quality", "5").returncode == 1
    assert _batch(source).returncode == 1
    assert _batch(source, tmp_path / "dst", "--workers", "0").returncode == 1
    missing = _batch(tmp_path / "missing", tmp_path / "dst", "--scheduler", scheduler)
    assert missing.returncode == 2 and "not a folder" in missing.stderr


class KillOnce(distributed.WorkerPlugin):
    """Kills the process of the first worker to start its `after`th
    conversion task, a moment into it; `marker` makes it happen once, since the
    plugin is installed again on the worker that replaces it."""

    name = "kill-once"

    def __init__(self, marker, after):
        self.marker = marker
        self.after = after
        self.started = 0

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing" or not str(key).startswith("adpcm68-convert"):
            return
        self.started += 1
        if self.started != self.after:
            return
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
        threading.Timer(0.001, os.kill, (os.getpid(), signal.SIGKILL)).start()


def test_a_worker_killed_mid_run_leaves_every_output_whole(tool, tmp_path):
    source, target = tmp_path / "src", tmp_path / "dst"
    names = _make_tree(source, 200, seed=1)
    expected = _expected_streams(tool, source, names, tmp_path / "tool")
    marker = tmp_path / "killed"

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=":0",
                                  silence_logs=50) as cluster, \
            distributed.Client(cluster) as client:
        pids_before = set(client.run(os.getpid).values())
        client.register_worker_plugin(KillOnce(str(marker), after=3))
        summary = batch.run(client, source, target)
        client.wait_for_workers(2, timeout=60)
        pids_after = set(client.run(os.getpid).values())

    assert marker.exists()
    assert pids_before - pids_after, "no worker was killed"
    assert summary.failures == []
    assert summary.converted == 200
    assert _outputs(target, ".adpcm68") == expected
    # Besides the outputs, at most the hidden temporary of a write the kill cut short.
    for path in target.rglob("*"):
        relative = path.relative_to(target)
        if path.is_dir() or relative in expected:
            continue
        unfinished = re.fullmatch(r"\.(take\d{3}\.adpcm68)\.[0-9a-f]+\.tmp", path.name)
        assert unfinished and relative.parent / unfinished[1] in expected, relative


@pytest.fixture()
def empty_scheduler():
    """A scheduler without workers, for workers started by the test."""
    with distributed.LocalCluster(n_workers=0, host="127.0.0.1", dashboard_address=":0",
                                  silence_logs=50) as cluster:
        yield cluster.scheduler_address


def test_a_worker_without_the_module_is_named_and_nothing_is_submitted(tmp_path,
                                                                       empty_scheduler):
    source = tmp_path / "src"
    _make_tree(source, 3)
    # Started from a folder, and with a path, that do not hold adpcm68.
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker",
                               empty_scheduler, "--nthreads", "1", "--no-nanny"],
                              cwd=tmp_path, env=environment, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        with distributed.Client(empty_scheduler) as client:
            client.wait_for_workers(1, timeout=60)
        started = time.monotonic()
        done = _batch(source, tmp_path / "dst", "--scheduler", empty_scheduler, "--timeout", "20")
        assert time.monotonic() - started < 60
    finally:
        worker.terminate()
        worker.wait(30)
    assert done.returncode == 2, done.stderr
    assert "cannot import adpcm68: ModuleNotFoundError: No module named 'adpcm68'" in done.stderr
    assert "Traceback" not in done.stderr
    assert not (tmp_path / "dst").exists()


# The cluster unusable or the command line wrong: one line, no traceback.
CLUSTER_PROBLEMS = {
    "no workers": (lambda s: ["--scheduler", s, "--timeout", "2"], 2,
                   "adpcm68: no worker joined the cluster within 2 s"),
    "malformed address": (lambda s: ["--scheduler", "tcp://", "--timeout", "2"], 2,
                          "adpcm68: cannot reach the cluster at tcp://: "),
    "no port": (lambda s: ["--scheduler", "localhost", "--timeout", "2"], 2,
                "adpcm68: cannot reach the cluster at localhost: "),
    "nothing listening": (lambda s: ["--scheduler", "tcp://127.0.0.1:9", "--timeout", "2"], 2,
                          "adpcm68: cannot reach the cluster at tcp://127.0.0.1:9: "),
    "--workers with --scheduler": (lambda s: ["--scheduler", s, "--workers", "2"], 1,
                                   "python3 -m adpcm68: --workers is for the local cluster"),
    "-f with --skip-existing": (lambda s: ["-f", "--skip-existing"], 1,
                                "python3 -m adpcm68: -f and --skip-existing exclude"),
}


@pytest.mark.parametrize("arguments, status, message", CLUSTER_PROBLEMS.values(),
                         ids=CLUSTER_PROBLEMS.keys())
def test_cluster_problems_end_in_one_line(arguments, status, message, tmp_path, empty_scheduler):
    source = tmp_path / "src"
    _make_tree(source, 2)
    started = time.monotonic()
    done = _batch(source, tmp_path / "dst", *arguments(empty_scheduler))
    assert time.monotonic() - started < 60
    assert done.returncode == status, done.stderr
    lines = [line for line in done.stderr.splitlines() if not line.startswith("usage:")]
    assert len(lines) == 1 and lines[0].startswith(message), done.stderr
    assert not (tmp_path / "dst").exists()


def test_ctrl_c_ends_with_one_line_and_130(tmp_path, empty_scheduler):
    source = tmp_path / "src"
    _make_tree(source, 2)
    running = subprocess.Popen([sys.executable, "-m", "adpcm68", "batch", str(source),
                                str(tmp_path / "dst"), "--scheduler", empty_scheduler,
                                "--timeout", "120"], stderr=subprocess.PIPE, text=True)
    time.sleep(5)  # waiting for a worker by now
    running.send_signal(signal.SIGINT)
    _, stderr = running.communicate(timeout=60)
    assert running.returncode == 130, stderr
    assert stderr.strip().splitlines() == ["adpcm68: interrupted"]


def test_an_unreadable_folder_is_a_failure(tmp_path, monkeypatch):
    source = tmp_path / "src"
    _make_tree(source, 8)
    locked = source / "a"
    real_scandir = os.scandir

    def scandir(path="."):
        if os.fspath(path) == str(locked):
            raise PermissionError(13, "Permission denied", os.fspath(path))
        return real_scandir(path)

    # As a folder of mode 000 is to a user other than root.
    monkeypatch.setattr(os, "scandir", scandir)
    work = batch.plan(source, tmp_path / "dst")
    assert work.refused == [batch.Outcome(str(locked), 0, 0,
                                          f"{locked}: cannot read: Permission denied")]
    assert len(work.jobs) == 8 - 4  # a/ and a/b/ held the rest


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads a folder of mode 000")
def test_a_folder_of_mode_000_fails_the_run(tmp_path, scheduler):
    source = tmp_path / "src"
    _make_tree(source, 8)
    (source / "c").chmod(0)
    try:
        done = _batch(source, tmp_path / "dst", "--scheduler", scheduler)
    finally:
        (source / "c").chmod(0o755)
    assert done.returncode == 2
    assert f"adpcm68: {source / 'c'}: cannot read: Permission denied" in done.stderr
    assert "1 failed" in done.stderr


def test_skip_existing_converts_what_is_missing_and_removes_stale_temporaries(
        tool, tmp_path, scheduler):
    source, target = tmp_path / "src", tmp_path / "dst"
    names = _make_tree(source, 12, seed=3)
    expected = _expected_streams(tool, source, names, tmp_path / "tool")
    assert _batch(source, target, "--scheduler", scheduler, "-q").returncode == 0
    gone = [target / n.with_suffix(".adpcm68") for n in names[:3]]
    for path in gone:
        path.unlink()
    kept = target / names[5].with_suffix(".adpcm68")
    kept.write_bytes(b"left as it is")
    folder = gone[0].parent
    stale = folder / f".{gone[0].name}.1a2b3c.tmp"
    fresh = folder / f".{gone[0].name}.4d5e6f.tmp"  # another run's, still writing
    foreign = folder / f".{gone[0].name}.notours.tmp"
    for path in (stale, fresh, foreign):
        path.write_bytes(b"partial")
    os.utime(stale, (time.time() - 3600,) * 2)
    os.utime(fresh, (time.time() + 3600,) * 2)
    os.utime(foreign, (time.time() - 3600,) * 2)

    done = _batch(source, target, "--scheduler", scheduler, "--skip-existing")

    assert done.returncode == 0, done.stderr
    assert "12 files: 3 converted, 9 skipped, 0 failed" in done.stderr
    for path in gone:
        assert path.read_bytes() == expected[path.relative_to(target)]
    assert kept.read_bytes() == b"left as it is"
    assert not stale.exists() and fresh.exists() and foreign.exists()


def test_convert_takes_what_encode_convert_takes(tool, tmp_path, scheduler):
    source, target = tmp_path / "src", tmp_path / "dst"
    rng = np.random.default_rng(11)
    source.mkdir()
    write_wav(source / "stereo.wav", rng.integers(-9000, 9000, 4000).astype(np.int16), channels=2,
              rate=48000)
    write_wav(source / "mono.wav", rng.integers(-9000, 9000, 3000).astype(np.int16))
    plain = _batch(source, target, "--scheduler", scheduler, "-q")
    assert plain.returncode == 2 and "(encode --convert takes it)" in plain.stderr
    done = _batch(source, target, "--scheduler", scheduler, "--convert", "--skip-existing")
    assert done.returncode == 0, done.stderr
    for name in ("stereo", "mono"):
        run_tool(tool, "encode", "--convert", "-q", source / f"{name}.wav", "-o",
                 tmp_path / f"{name}.adpcm68")
        assert (target / f"{name}.adpcm68").read_bytes() == \
            (tmp_path / f"{name}.adpcm68").read_bytes()


def test_progress_goes_to_stderr_as_the_tools_bar(tmp_path, scheduler, capsys):
    source = tmp_path / "src"
    _make_tree(source, 5)
    total = sum(p.stat().st_size for p in source.rglob("*.wav")) / 1e6
    with distributed.Client(scheduler) as client:
        summary = batch.run(client, source, tmp_path / "dst", progress=True)
    assert summary.converted == 5
    captured = capsys.readouterr()
    assert captured.out == ""
    lines = captured.err.split("\r\033[K")
    assert lines[0] == ""
    # Files and bytes done (as the tool prints them), the time taken; the rate and the time left once
    # there is a rate to tell.
    bar = (r"\[[#-]{24}\] [1-5]/5 files  \d+\.\d MB/%.1f MB  \d+:\d\d done"
           r"(  \d+\.\d MB/s(  \d+:\d\d left)?)?" % total)
    for line in lines[1:-1]:
        assert re.fullmatch(bar, line), line
    assert re.fullmatch(r"\[#{24}\] 5/5 files  %.1f MB/%.1f MB  \d+:\d\d done.*\n" % (total, total),
                        lines[-1])


def test_the_bar_says_rate_and_time_left_as_the_tools():
    bar = batch._ProgressBar(40, 400_000_000)
    assert bar.line(12, 120_500_000, 12.0) == (
        "[#######-----------------] 12/40 files  120.5 MB/400.0 MB  0:12 done  10.0 MB/s  0:28 left")
    assert bar.line(0, 0, 0.2) == "[------------------------] 0/40 files  0.0 MB/400.0 MB  0:00 done"
    assert bar.line(40, 400_000_000, 3600.0).endswith("1:00:00 done  0.1 MB/s")


def test_convert_and_pcm_name_the_same_keyword(tmp_path, scheduler):
    source = tmp_path / "src"
    source.mkdir()
    write_wav(source / "stereo.wav", np.arange(4000, dtype=np.int16), channels=2)
    with distributed.Client(scheduler) as client:
        for keyword in ("convert", "pcm"):
            summary = batch.run(client, source, tmp_path / keyword, **{keyword: True})
            assert (summary.converted, summary.failures) == (1, []), keyword
        plain = batch.run(client, source, tmp_path / "plain")
    assert len(plain.failures) == 1


def test_version_is_the_modules():
    done = subprocess.run([sys.executable, "-m", "adpcm68", "--version"], capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, f"adpcm68 {adpcm68.__version__}\n")
