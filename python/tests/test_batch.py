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
    assert "202 files: 201 converted, 1 failed" in done.stderr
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
    assert "3 files: 3 converted, 0 failed" in done.stderr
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
    assert "3 files: 3 converted, 0 failed" in done.stderr and "; 9 already there" in done.stderr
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
    with distributed.Client(scheduler) as client:
        summary = batch.run(client, source, tmp_path / "dst", progress=True)
    assert summary.converted == 5
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.endswith("\r[" + "#" * 20 + "] 5/5 files\n")
    assert re.fullmatch(r"(\r\[[#-]{20}\] [1-5]/5 files)+\n", captured.err)


def _in_place_twice(folder):
    """A tree converted in place once: take.wav beside its take.adpcm68."""
    write_wav(folder / "take.wav", np.arange(-3000, 3000, 3, dtype=np.int16))
    (folder / "take.adpcm68").write_bytes(adpcm68.encode(np.arange(-3000, 3000, 3,
                                                                   dtype=np.int16)))
    return {"take.wav": "take.adpcm68", "take.adpcm68": "take.wav"}


def _unrelated_pair(folder):
    """x.wav and a stream of other sound that happens to be named x.adpcm68."""
    write_wav(folder / "x.wav", np.full(2000, 1234, dtype=np.int16))
    (folder / "x.adpcm68").write_bytes(bytes(range(256)) * 4)
    return {"x.wav": "x.adpcm68", "x.adpcm68": "x.wav"}


def _linked_output(folder):
    """in/a.wav, whose output out/a.adpcm68 is a link to the input in/b.adpcm68."""
    (folder / "in").mkdir()
    write_wav(folder / "in" / "a.wav", np.full(2000, -77, dtype=np.int16))
    (folder / "in" / "b.adpcm68").write_bytes(bytes(range(256)) * 2)
    (folder / "out").mkdir()
    (folder / "out" / "a.adpcm68").symlink_to(folder / "in" / "b.adpcm68")
    return {"in/a.wav": "out/a.adpcm68"}


# Trees where an output would replace an input of the same run: refused
# whether or not -f is given, and nothing of the tree changed.
IN_PLACE = {
    "the same folder, a second time": (_in_place_twice, "", ""),
    "an unrelated stream of the same name": (_unrelated_pair, "", ""),
    "an output linked to an input": (_linked_output, "in", "out"),
}


@pytest.mark.parametrize("make, source, target", IN_PLACE.values(), ids=IN_PLACE.keys())
@pytest.mark.parametrize("overwrite", [False, True], ids=["plain", "-f"])
def test_an_output_that_is_an_input_is_refused(make, source, target, overwrite, tmp_path):
    pairs = make(tmp_path)
    work = batch.plan(tmp_path / source, tmp_path / target, overwrite=overwrite)
    assert sorted(outcome.failure for outcome in work.refused) == sorted(
        f"{tmp_path / output}, the output of {tmp_path / input}, is an input too"
        for input, output in pairs.items())
    assert not {str(tmp_path / input) for input in pairs} & {job.source for job in work.jobs}


def test_a_tree_converted_in_place_twice_keeps_its_recordings(tmp_path, scheduler):
    folder = tmp_path / "inplace"
    folder.mkdir()
    write_wav(folder / "take.wav", np.random.default_rng(5).integers(-9000, 9000, 20000)
              .astype(np.int16))
    original = (folder / "take.wav").read_bytes()
    assert _batch(folder, folder, "--scheduler", scheduler, "-q").returncode == 0
    stream = (folder / "take.adpcm68").read_bytes()
    again = _batch(folder, folder, "--scheduler", scheduler, "-q", "-f", "--quality", "2")
    assert again.returncode == 2
    assert f"adpcm68: {folder / 'take.wav'}, the output of {folder / 'take.adpcm68'}, " \
        "is an input too" in again.stderr.splitlines()
    assert (folder / "take.wav").read_bytes() == original
    assert (folder / "take.adpcm68").read_bytes() == stream
