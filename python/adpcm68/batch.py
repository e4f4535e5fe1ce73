# SPDX-License-Identifier: MIT
"""Convert a folder tree on a Dask distributed cluster.

    python3 -m adpcm68 batch SRC_DIR DST_DIR [--scheduler ADDRESS | --workers N]

Every WAV file under SRC_DIR becomes an ADPCM68 stream and every .adpcm68
stream a WAV file, at the same place under DST_DIR (sound.wav ->
sound.adpcm68, sound.adpcm68 -> sound.wav); other files are left alone. The
files are Dask tasks, several to a task when there are many per worker. Without --scheduler the tasks run on a local cluster of
worker processes on the loopback interface; with it, on that cluster, whose
workers must import adpcm68 and see both folders at the same paths.

A task writes its output through the library, which gives the output its
final name only once it is whole: a task whose worker dies leaves no partial
output (at most the hidden temporary, .NAME.*.tmp, of the write it was
doing), and Dask's rerun of it on another worker is safe. A refused file is
reported with its reason and the others go on. --skip-existing converts
only the outputs that are missing, as after a run that was cut short, and
removes the hidden temporaries such a run left (only names of the library's
own pattern next to an output, and only older than the run). Before any task
is submitted, every worker must import adpcm68 within --timeout seconds.
Exit status as the adpcm68 tool's: 0 all converted, 1 usage error, 2 a file
refused or failed or the cluster unusable, 130 on Ctrl-C.
"""

import argparse
import logging
import os
import re
import sys
import threading
import time
from typing import List, NamedTuple, Optional, Sequence

from . import _adpcm68

WAV_SUFFIX = ".wav"
STREAM_SUFFIX = ".adpcm68"


class Job(NamedTuple):
    """One file to convert: absolute paths and the direction."""

    source: str
    target: str
    encode: bool


class Outcome(NamedTuple):
    """What a task reports back: sizes in bytes, and why it failed if it did."""

    source: str
    read: int
    written: int
    failure: Optional[str]


class Plan(NamedTuple):
    jobs: List[Job]
    refused: List[Outcome]  # known to fail before any task runs
    ignored: int  # files of other kinds
    skipped: int = 0  # outputs already there, with skip_existing


class Summary(NamedTuple):
    files: int
    converted: int
    failures: List[Outcome]
    read: int
    written: int
    ignored: int
    seconds: float
    skipped: int = 0


def _target_name(name: str) -> Optional[str]:
    lowered = name.lower()
    for suffix, replacement in ((WAV_SUFFIX, STREAM_SUFFIX), (STREAM_SUFFIX, WAV_SUFFIX)):
        if lowered.endswith(suffix) and len(name) > len(suffix):
            return name[: -len(suffix)] + replacement
    return None


# The library's named temporaries: "." + the first TEMPORARY_STEM bytes of
# the target's name + "." + hex digits + ".tmp", in the target's folder.
TEMPORARY_STEM = _adpcm68.TEMPORARY_STEM


def remove_stale_temporaries(target: str, before: float) -> None:
    """Removes the hidden temporaries of `target` last changed before
    `before` (a time.time()): what a killed worker's write left."""
    folder, name = os.path.split(target)
    pattern = re.compile(r"\." + re.escape(name[:TEMPORARY_STEM]) + r"\.[0-9a-f]+\.tmp")
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return
    for entry in entries:
        try:
            if (pattern.fullmatch(entry.name) and entry.is_file(follow_symlinks=False)
                    and entry.stat(follow_symlinks=False).st_mtime < before):
                os.unlink(entry.path)
        except OSError:
            pass


def _identity(path: str) -> Optional[tuple]:
    """The file a name leads to (links followed), or None where there is none."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return (status.st_dev, status.st_ino)


def plan(source_dir: str, target_dir: str, overwrite: bool = False,
         skip_existing: bool = False) -> Plan:
    """The conversions for a tree, in path order. Outputs that exist (without
    `overwrite` or `skip_existing`), a second input that would make the
    same output, and an output that is itself an input (a tree converted in
    place, where x.wav and x.adpcm68 would replace each other) are refused
    here, and so is a folder that cannot be read; the target folder itself
    is skipped if it lies inside. With `skip_existing` an output that exists
    is left as it is."""
    source_dir = os.path.abspath(source_dir)
    target_dir = os.path.abspath(target_dir)
    jobs, refused, ignored, skipped = [], [], 0, 0
    claimed = {}
    started = time.time()

    def unreadable(error: OSError) -> None:
        name = os.fsdecode(error.filename) if error.filename is not None else source_dir
        refused.append(Outcome(name, 0, 0, f"{name}: cannot read: {error.strerror}"))

    candidates = []  # (source, its output), in path order
    for folder, subfolders, names in os.walk(source_dir, onerror=unreadable):
        subfolders[:] = sorted(d for d in subfolders if os.path.join(folder, d) != target_dir)
        for name in sorted(names):
            source = os.path.join(folder, name)
            output_name = _target_name(name)
            if output_name is None or not os.path.isfile(source):
                ignored += 1
                continue
            relative = os.path.relpath(os.path.join(folder, output_name), source_dir)
            candidates.append((source, os.path.join(target_dir, relative)))
    # Every input by the file it is, so that an output reached by another
    # name (a link, a folder met twice) is known for an input all the same.
    inputs = {}
    for source, _ in candidates:
        inputs.setdefault(_identity(source), source)
    inputs.pop(None, None)

    for source, target in candidates:
        key = os.path.normcase(target)
        exists = os.path.lexists(target)
        if key in claimed:
            refused.append(Outcome(source, 0, 0, f"same output as {claimed[key]}: {target}"))
        elif skip_existing and exists:
            claimed[key] = source
            skipped += 1
            remove_stale_temporaries(target, started)
        elif exists and _identity(target) in inputs:
            refused.append(Outcome(source, 0, 0, f"{target}, the output of {source}, "
                                   "is an input too"))
        elif not overwrite and exists:
            refused.append(Outcome(source, 0, 0, f"{target}: exists (use -f to overwrite)"))
        else:
            claimed[key] = source
            jobs.append(Job(source, target, source.lower().endswith(WAV_SUFFIX)))
            if skip_existing:
                remove_stale_temporaries(target, started)
    refused.sort(key=lambda outcome: outcome.source)
    return Plan(jobs, refused, ignored, skipped)


def convert(job: Job, rate: int = 44100, quality: int = 0, pcm: bool = False) -> Outcome:
    """One file, as a Dask task runs it. Refusals and file errors come back
    as an Outcome rather than an exception, so Dask does not retry them. The
    output is replaced if it is there: a rerun may find its own whole output
    from a run whose worker died before reporting."""
    try:
        read = os.path.getsize(job.source)
        os.makedirs(os.path.dirname(job.target), exist_ok=True)
        # The cluster's parallelism is across files: one coding thread each.
        if job.encode:
            _adpcm68.encode_file(job.source, job.target, overwrite=True, quality=quality,
                                 threads=1, convert=pcm)
        else:
            _adpcm68.decode_file(job.source, job.target, rate, overwrite=True, threads=1)
        return Outcome(job.source, read, os.path.getsize(job.target), None)
    except _adpcm68.FormatError as error:
        return Outcome(job.source, 0, 0, f"{job.source}: {error.reason}")
    except OSError as error:
        name = error.filename if error.filename is not None else job.source
        return Outcome(job.source, 0, 0, f"{os.fsdecode(name)}: {error.strerror}")
    except MemoryError:
        return Outcome(job.source, 0, 0, f"{job.source}: not enough memory")


def convert_all(jobs: Sequence[Job], rate: int = 44100, quality: int = 0,
                pcm: bool = False) -> List[Outcome]:
    """A task's files, one after another, their outputs flushed to the device
    together and named only then, as the tool's batch names its outputs: a
    worker that dies mid-task leaves none of the task's outputs, and Dask's
    rerun converts them all again."""
    outcomes = {}
    ready = []
    for job in jobs:
        try:
            os.makedirs(os.path.dirname(job.target), exist_ok=True)
        except OSError as error:
            name = error.filename if error.filename is not None else job.target
            outcomes[job] = Outcome(job.source, 0, 0, f"{os.fsdecode(name)}: {error.strerror}")
            continue
        ready.append(job)
    answers = _adpcm68._convert_files([(job.source, job.target, job.encode) for job in ready],
                                      rate, quality, pcm)
    for job, (failure, written) in zip(ready, answers):
        outcomes[job] = Outcome(job.source, _size(job.source) if failure is None else 0,
                                written, failure)
    return [outcomes[job] for job in jobs]


# Dask spends a few milliseconds on each task, as long as coding a short file
# takes, and each task flushes its outputs' file system once; so a task takes
# several files when there are many per worker, while each worker still gets
# two tasks to even out the load (200 files on 4 workers: fastest with 2, of
# 1, 2, 3, 4 and 8, in bench/python/batch_vs_tool.py).
TASKS_PER_WORKER_THREAD = 2
MOST_FILES_PER_TASK = 32


def group(jobs: Sequence[Job], worker_threads: int) -> List[List[Job]]:
    size = len(jobs) // (max(1, worker_threads) * TASKS_PER_WORKER_THREAD)
    size = max(1, min(MOST_FILES_PER_TASK, size))
    return [list(jobs[i:i + size]) for i in range(0, len(jobs), size)]


def _size(path: str) -> int:
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _clock(seconds: float) -> str:
    whole = round(seconds)
    if whole >= 3600:
        return f"{whole // 3600}:{whole // 60 % 60:02d}:{whole % 60:02d}"
    return f"{whole // 60}:{whole % 60:02d}"


class _ProgressBar:
    """The tool's bar on stderr: "[######------------------] 12/40 files
    120.5/400.0 MB  0:12 done  10.0 MB/s  0:28 left", bytes counted as the
    files they belong to finish."""

    WIDTH = 24

    def __init__(self, files: int, total_bytes: int):
        self.files, self.total_bytes = files, total_bytes
        self.started = time.monotonic()

    def line(self, files_done: int, bytes_done: int, elapsed: float) -> str:
        if self.total_bytes:
            fraction = bytes_done / self.total_bytes
        else:
            fraction = files_done / self.files if self.files else 1.0
        fraction = min(fraction, 1.0)
        filled = int(fraction * self.WIDTH)
        text = f"[{'#' * filled}{'-' * (self.WIDTH - filled)}] {files_done}/{self.files} files"
        text += f"  {_megabytes(bytes_done)}/{_megabytes(self.total_bytes)}"
        text += f"  {_clock(elapsed)} done"
        if elapsed > 0.5 and bytes_done > 0:
            rate = bytes_done / elapsed
            text += f"  {rate / 1e6:.1f} MB/s"
            if self.total_bytes and 0.01 < fraction < 1:
                text += f"  {_clock((self.total_bytes - bytes_done) / rate)} left"
        return text

    def draw(self, files_done: int, bytes_done: int) -> None:
        elapsed = time.monotonic() - self.started
        sys.stderr.write("\r\033[K" + self.line(files_done, bytes_done, elapsed))
        sys.stderr.flush()

    def finish(self, files_done: int, bytes_done: int) -> None:
        self.draw(files_done, bytes_done)
        sys.stderr.write("\n")
        sys.stderr.flush()


def _worker_threads(client) -> int:
    workers = client.scheduler_info().get("workers", {})
    return sum(worker.get("nthreads", 1) for worker in workers.values()) or 1


def run(
    client,
    source_dir: str,
    target_dir: str,
    *,
    rate: int = 44100,
    quality: int = 0,
    convert: bool = False,
    overwrite: bool = False,
    skip_existing: bool = False,
    progress: bool = False,
    on_failure=None,
    pcm: Optional[bool] = None,
) -> Summary:
    """Converts the tree on `client`'s cluster and returns the summary.
    `convert` takes any PCM WAV file, as encode --convert (`pcm` is its
    former name). `on_failure(outcome)` is called for each failure as it
    is known."""
    import distributed

    if pcm is not None:
        convert = pcm
    started = time.monotonic()
    work = plan(source_dir, target_dir, overwrite, skip_existing)
    failures = list(work.refused)
    for outcome in work.refused:
        if on_failure:
            on_failure(outcome)
    read = written = converted = 0
    tasks = group(work.jobs, _worker_threads(client))
    futures = client.map(convert_all, tasks, rate=rate, quality=quality, pcm=convert, pure=False,
                         retries=2,
                         key=[f"adpcm68-convert-{i}-{os.urandom(6).hex()}"
                              for i in range(len(tasks))])
    total = len(work.jobs)
    sizes = {job.source: _size(job.source) for job in work.jobs}
    bar = _ProgressBar(total, sum(sizes.values())) if progress else None
    finished = bytes_done = 0
    tasks_by_key = {future.key: task for future, task in zip(futures, tasks)}
    done = distributed.as_completed(futures, with_results=True, raise_errors=False)
    for future, result in done:
        if not isinstance(result, list):
            # The task itself failed, e.g. its worker died on every try.
            result = [Outcome(job.source, 0, 0, f"{job.source}: task failed: {result!r}")
                      for job in tasks_by_key[future.key]]
        finished += len(result)
        bytes_done += sum(sizes.get(outcome.source, 0) for outcome in result)
        if bar:
            bar.draw(finished, bytes_done)
        for outcome in result:
            if outcome.failure is None:
                converted += 1
                read += outcome.read
                written += outcome.written
            else:
                failures.append(outcome)
                if on_failure:
                    on_failure(outcome)
        future.release()
    if bar and total:
        bar.finish(finished, bytes_done)
    failures.sort(key=lambda outcome: outcome.source)
    return Summary(
        files=len(work.jobs) + len(work.refused) + work.skipped,
        converted=converted,
        failures=failures,
        read=read,
        written=written,
        ignored=work.ignored,
        seconds=time.monotonic() - started,
        skipped=work.skipped,
    )


def _megabytes(count: int) -> str:
    return f"{count / 1e6:.1f} MB"


def describe(summary: Summary) -> str:
    text = (f"{summary.files} files: {summary.converted} converted, {summary.skipped} skipped, "
            f"{len(summary.failures)} failed; {_megabytes(summary.read)} read, "
            f"{_megabytes(summary.written)} written in {summary.seconds:.1f} s")
    if summary.ignored:
        text += f"; {summary.ignored} other files left alone"
    return text


# Run on each worker by value (a function of no importable module), so that
# it arrives on a worker that cannot import adpcm68 and says why.
_PROBE_SOURCE = """
def probe():
    try:
        import adpcm68._adpcm68
    except Exception as error:
        return f"{type(error).__name__}: {error}"
    return None
"""


def _probe():
    namespace = {"__name__": "adpcm68_worker_probe"}
    exec(_PROBE_SOURCE, namespace)  # noqa: S102 - fixed source, defined above
    return namespace["probe"]


class ClusterProblem(Exception):
    """The cluster cannot run the conversions; the message says why."""


def check_workers(client, timeout: float) -> None:
    """Raises ClusterProblem unless the cluster has a worker within `timeout`
    seconds and every worker imports adpcm68."""
    try:
        client.wait_for_workers(1, timeout=timeout)
    except Exception:  # distributed raises TimeoutError or its own
        raise ClusterProblem(f"no worker joined the cluster within {timeout:g} s") from None
    answers = {}

    def ask():
        try:
            answers.update(client.run(_probe(), on_error="return"))
        except Exception as error:  # the answer, whatever went wrong
            answers[None] = f"{type(error).__name__}: {error}"

    asking = threading.Thread(target=ask, daemon=True)
    asking.start()
    asking.join(timeout)
    if asking.is_alive():
        raise ClusterProblem(f"the workers did not answer within {timeout:g} s")
    missing = {worker: answer for worker, answer in answers.items() if answer is not None}
    if missing:
        worker, answer = sorted(missing.items(), key=str)[0]
        others = f" (and {len(missing) - 1} more)" if len(missing) > 1 else ""
        raise ClusterProblem(f"worker {worker}{others} cannot import adpcm68: {answer}; "
                             "start the workers with the package installed")


class _Parser(argparse.ArgumentParser):
    """Usage errors exit 1, as the adpcm68 tool's do."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: {message}\n")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="python3 -m adpcm68",
                     description="ADPCM68 conversions on a Dask cluster.")
    parser.add_argument("--version", action="version", version=f"adpcm68 {_adpcm68.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    batch = commands.add_parser(
        "batch",
        help="convert a folder tree (WAV -> ADPCM68, ADPCM68 -> WAV)",
        description="Convert every .wav and .adpcm68 file under SRC_DIR to the same place "
        "under DST_DIR, as tasks on a Dask cluster.")
    batch.add_argument("source", metavar="SRC_DIR")
    batch.add_argument("target", metavar="DST_DIR")
    batch.add_argument("--scheduler", metavar="ADDRESS",
                       help="an existing Dask scheduler, e.g. tcp://10.0.0.5:8786 "
                       "(default: a local cluster)")
    batch.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of the local cluster (default: one per core)")
    batch.add_argument("--rate", type=int, default=44100, metavar="HZ",
                       help="the rate decoded WAV headers state (default 44100)")
    batch.add_argument("--quality", type=int, default=0, metavar="N",
                       help=f"encoder search level 0-{_adpcm68.MAX_QUALITY}, as adpcm68 encode --quality "
                       "(default 0)")
    batch.add_argument("--timeout", type=float, default=30.0, metavar="SECONDS",
                       help="how long to wait for the cluster and its workers (default 30)")
    batch.add_argument("--convert", action="store_true",
                       help="take any PCM WAV file, as adpcm68 encode --convert")
    batch.add_argument("-f", "--force", action="store_true", help="replace existing outputs")
    batch.add_argument("--skip-existing", action="store_true",
                       help="convert only the outputs that are missing; those there are "
                       "counted as skipped")
    batch.add_argument("--no-progress", action="store_true", help="no progress bar")
    batch.add_argument("-q", "--quiet", action="store_true",
                       help="print only failures")
    return parser


def _local_cluster(workers: int):
    import distributed

    return distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=":0",  # any free port: two batches may run at once
        silence_logs=logging.ERROR,
    )


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = _parser().parse_args(argv)
    if arguments.workers is not None and arguments.scheduler:
        _parser().error("--workers is for the local cluster; not with --scheduler")
    if arguments.force and arguments.skip_existing:
        _parser().error("-f and --skip-existing exclude each other")
    if not arguments.timeout > 0:
        _parser().error("--timeout needs a positive number of seconds")
    if arguments.workers is not None and not 1 <= arguments.workers <= 1024:
        _parser().error("--workers needs a number of workers from 1 to 1024")
    if not 0 <= arguments.quality <= _adpcm68.MAX_QUALITY:
        _parser().error(f"--quality needs a level from 0 to {_adpcm68.MAX_QUALITY}")
    if not 1 <= arguments.rate <= _adpcm68.MAX_RATE:
        _parser().error(f"--rate needs a rate in Hz from 1 to {_adpcm68.MAX_RATE}")
    if not os.path.isdir(arguments.source):
        print(f"adpcm68: {arguments.source}: not a folder", file=sys.stderr)
        return 2

    import distributed

    # A loaded machine can make the client's close race its own report
    # stream; asyncio would print that as an unretrieved future.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)

    def report(outcome: Outcome) -> None:
        print(f"adpcm68: {outcome.failure}", file=sys.stderr, flush=True)

    cluster = None
    try:
        if arguments.scheduler:
            try:
                client = distributed.Client(arguments.scheduler, timeout=arguments.timeout)
            except (OSError, ValueError, TypeError) as error:
                # A malformed address is a ValueError or TypeError; one that
                # answers nothing, an OSError (TimeoutError included).
                raise ClusterProblem(f"cannot reach the cluster at {arguments.scheduler}: "
                                     f"{error or type(error).__name__}") from None
        else:
            cluster = _local_cluster(arguments.workers or os.cpu_count() or 1)
            client = distributed.Client(cluster)
        with client:
            check_workers(client, arguments.timeout)
            progress = not arguments.no_progress and not arguments.quiet and sys.stderr.isatty()
            summary = run(client, arguments.source, arguments.target, rate=arguments.rate,
                          quality=arguments.quality, convert=arguments.convert,
                          overwrite=arguments.force,
                          skip_existing=arguments.skip_existing, progress=progress,
                          on_failure=report)
    except ClusterProblem as problem:
        print(f"adpcm68: {problem}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"adpcm68: cannot reach the cluster: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        # Outputs already named are whole; a task cut short leaves at most a
        # hidden temporary, which --skip-existing removes on the next run.
        print("adpcm68: interrupted", file=sys.stderr)
        return 130
    finally:
        if cluster is not None:
            try:
                cluster.close()
            except KeyboardInterrupt:
                pass
    if not arguments.quiet:
        print(f"adpcm68: {describe(summary)}", file=sys.stderr)
    return 2 if summary.failures else 0
