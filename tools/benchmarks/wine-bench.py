#!/usr/bin/env python3
"""Measuring part of tools/benchmarks/kestu-wine-bench.sh (run it through that script).

  wine-bench.py run setup|minimal    one measured run in the current WINEPREFIX; prints one
                                     "RESULT key=value ..." line (processor times in ms)
  wine-bench.py summary FILE         the ratios over the RESULT lines of FILE

Processor time is user + system time of all threads, read from /proc (schedstat: nanoseconds;
stat: clock ticks, which also keeps the time of threads that have ended; the larger is taken).
Nothing here touches the Windows programs while they work: the UI driver waits on its input,
and the samples are read from /proc by this process.
"""
import ctypes
import filecmp
import glob
import os
import re
import select
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KESTU_BUILD_DIR", os.path.join(ROOT, "build"))
TOOLS_WIN = "C:\\kestu-e2e"
INSTALL_DIR_WIN = "C:\\Program Files\\Kestu"
TICK_NS = 1e9 / os.sysconf("SC_CLK_TCK")
IN_CREATE, IN_DELETE = 0x100, 0x200
# The end of setup.exe's run: its processor time still for this long, the process asleep.
QUIET_SECONDS = 1.0
SAMPLE_SECONDS = 0.05


def fail(message):
    print(f"wine-bench: {message}", file=sys.stderr)
    sys.exit(1)


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def processes_of_prefix(prefix):
    """(pid, comm, cmdline) of the processes whose environment names this WINEPREFIX."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        if wanted not in read_text(f"/proc/{entry}/environ").split(b"\0"):
            continue
        comm = read_text(f"/proc/{entry}/comm").decode(errors="replace").strip()
        cmdline = read_text(f"/proc/{entry}/cmdline").replace(b"\0", b" ").decode(errors="replace")
        found.append((int(entry), comm, cmdline))
    return found


def find_process(prefix, predicate, what):
    for _ in range(100):
        for pid, comm, cmdline in processes_of_prefix(prefix):
            if predicate(comm, cmdline):
                return pid
        time.sleep(0.05)
    fail(f"no {what} process of {prefix}")


def cpu_ns(pid):
    """Processor time of a process so far (ns) and its state letter."""
    stat = read_text(f"/proc/{pid}/stat").decode()
    if not stat:
        fail(f"process {pid} is gone")
    fields = stat[stat.rindex(")") + 2:].split()
    state = fields[0]
    ticks_ns = (int(fields[11]) + int(fields[12])) * TICK_NS
    sched_ns = 0
    for task in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        parts = read_text(task).split()
        if parts:
            sched_ns += int(parts[0])
    return max(sched_ns, ticks_ns), state


class Sample:
    def __init__(self, target, server):
        self.when = time.monotonic()
        self.target, self.state = cpu_ns(target)
        self.server, _ = cpu_ns(server)


def ms(later, earlier, part):
    return (getattr(later, part) - getattr(earlier, part)) / 1e6


class Inotify:
    def __init__(self, folder, mask):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            fail(f"cannot watch {folder} (inotify)")

    def events(self, timeout):
        """(mask, name) of the events within timeout seconds."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return []
        data = os.read(self.fd, 65536)
        out = []
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
            out.append((mask, name))
            at += 16 + length
        return out

    def close(self):
        os.close(self.fd)


def payload_entries():
    """The catalogue's entries (upper case), from the records' resource script."""
    script = os.path.join(BUILD, "records", "x64", "payload.rc")
    entries = re.findall(r"^(\S+) MY\1 ", open(script, encoding="utf-8").read(), re.M)
    if len(entries) != 46:
        fail(f"{script} lists {len(entries)} records, not 46")
    return entries


def host_path(prefix, windows_path):
    return os.path.join(prefix, "drive_c", windows_path[3:].replace("\\", "/"))


def check_installed(prefix):
    """The 46 files placed are the sample payload's, byte for byte, and the 13 links are there."""
    payload = os.path.join(BUILD, "payload", "x64")
    target = host_path(prefix, INSTALL_DIR_WIN)
    files = [os.path.relpath(os.path.join(d, f), payload) for d, _, fs in os.walk(payload) for f in fs]
    if len(files) != 46:
        fail(f"{payload} holds {len(files)} files, not 46")
    for name in files:
        placed = os.path.join(target, name)
        if not os.path.isfile(placed) or not filecmp.cmp(os.path.join(payload, name), placed, shallow=False):
            fail(f"{placed} is missing or differs from the sample payload")
    links = [path for folder in ("users/Public/Desktop", "ProgramData/Microsoft/Windows/Start Menu/Programs")
             for path in glob.glob(os.path.join(prefix, "drive_c", folder, "**", "*.lnk"), recursive=True)]
    if len(links) != 13:
        fail(f"{len(links)} links made, not 13")


def wine():
    return os.environ.get("KESTU_WINE", "wine")


def expect_line(process, wanted, log):
    for raw in process.stdout:
        line = raw.decode("utf-8", errors="replace").rstrip("\r\n")
        log.append(line)
        if line.startswith("FAIL"):
            break
        if line == wanted:
            return
    fail(f"expected '{wanted}' from {process.args[1]}; it said:\n  " + "\n  ".join(log[-15:]))


def go(process):
    process.stdin.write(b"\n")
    process.stdin.flush()


def finish(process, log, what):
    process.stdin.close()
    rest = process.stdout.read().decode("utf-8", errors="replace").splitlines()
    log.extend(rest)
    code = process.wait(timeout=120)
    if code != 0 or not log or log[-1] != what:
        fail(f"{process.args[1]} ended with {code}:\n  " + "\n  ".join(log[-15:]))


def run_setup(prefix):
    script = os.path.join(prefix, "drive_c", "kestu-e2e", "bench.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f"""start {TOOLS_WIN}\\setup.exe
wait-window
click NextStepBtn
expect-page LisenseTabSheet
click NextStepBtn
expect-page DirTabSheet
expect-text InstallDir "{INSTALL_DIR_WIN}"
wait-input
click NextStepBtn
wait-input
expect-page OverTabSheet 10
expect-text StatusLabel 正在删除生成的临时文件
progress
set-check Run no
set-check VistaHome no
click OverBtn
expect-exit 0 30
""")
    temp = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Temp"))  # Wine's %TEMP%
    if len(temp) != 1:
        fail(f"no single temporary folder in {prefix}: {temp}")
    entries = set(payload_entries())
    log = []
    driver = subprocess.Popen([wine(), f"{TOOLS_WIN}\\kestu-uidriver.exe", "-f", f"{TOOLS_WIN}\\bench.txt"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    expect_line(driver, "WAITING", log)
    setup = find_process(prefix, lambda comm, cmd: comm == "setup.exe", "setup.exe")
    server = find_process(prefix, lambda comm, cmd: comm.startswith("wineserver"), "wineserver")
    watch = Inotify(temp[0], IN_CREATE | IN_DELETE)
    start = Sample(setup, server)
    go(driver)  # the driver clicks Next on the folder page, then waits on its input again

    created, deleted = set(), set()
    loop_start = loop_end = None
    deadline = time.monotonic() + 600
    while loop_end is None:
        if time.monotonic() > deadline:
            fail("the payload loop did not end within 600 s")
        for mask, name in watch.events(1.0):
            entry = name.replace(".", "").upper()
            if entry not in entries:
                continue
            if mask & IN_CREATE:
                if not created:
                    loop_start = Sample(setup, server)
                created.add(entry)
            elif mask & IN_DELETE:
                deleted.add(entry)
                if deleted == entries:
                    loop_end = Sample(setup, server)
    watch.close()
    if created != entries:
        fail(f"temporary files seen for {len(created)} of the 46 entries")

    # The end of the run: the processor time stands still and the process sleeps (the finish
    # page waits for the person). Only /proc is read meanwhile.
    last = Sample(setup, server)
    still_since = last.when
    while True:
        time.sleep(SAMPLE_SECONDS)
        now = Sample(setup, server)
        if now.target != last.target or now.state not in "S":
            last, still_since = now, now.when
        elif now.when - still_since >= QUIET_SECONDS:
            break
        if now.when > deadline:
            fail("setup.exe did not come to rest within 600 s")
    end = last

    go(driver)  # the driver now checks the finish page and ends the program
    finish(driver, log, "DONE")
    check_installed(prefix)
    return {
        "install_ms": ms(end, start, "target"), "install_server_ms": ms(end, start, "server"),
        "loop_ms": ms(loop_end, loop_start, "target"), "loop_server_ms": ms(loop_end, loop_start, "server"),
        "install_wall_s": end.when - start.when, "loop_wall_s": loop_end.when - loop_start.when,
    }


def run_minimal(prefix):
    log = []
    program = subprocess.Popen([wine(), f"{TOOLS_WIN}\\kestu-minimal-install.exe", INSTALL_DIR_WIN],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    expect_line(program, "READY", log)
    target = find_process(prefix, lambda comm, cmd: "kestu-minimal-install.exe" in cmd, "kestu-minimal-install")
    server = find_process(prefix, lambda comm, cmd: comm.startswith("wineserver"), "wineserver")
    start = Sample(target, server)
    go(program)
    expect_line(program, "PLACED", log)
    placed = Sample(target, server)
    go(program)
    expect_line(program, "LINKED", log)
    linked = Sample(target, server)
    go(program)
    expect_line(program, "DONE", log)
    end = Sample(target, server)
    finish(program, log, "DONE")
    check_installed(prefix)
    return {"minimal_ms": ms(placed, start, "target"), "minimal_server_ms": ms(placed, start, "server"),
            "links_ms": ms(linked, placed, "target"), "links_server_ms": ms(linked, placed, "server"),
            "trip_ms": ms(end, linked, "target"), "trip_server_ms": ms(end, linked, "server"),
            "minimal_wall_s": placed.when - start.when}


def summary(path):
    runs = {"setup": [], "minimal": []}
    for line in open(path, encoding="utf-8"):
        if line.startswith("RESULT "):
            fields = dict(item.split("=", 1) for item in line.split()[1:])
            runs[fields.pop("mode")].append({k: float(v) for k, v in fields.items()})
    pairs = list(zip(runs["setup"], runs["minimal"]))
    if not pairs:
        fail(f"no complete repetition in {path}")

    def figure(values):
        return f"{statistics.median(values):.2f} ({min(values):.2f}–{max(values):.2f})"

    def both(run, key):
        return run[key] + run[key.replace("_ms", "_server_ms")]

    def median(mode, key):
        return statistics.median(r[key] for r in runs[mode])

    print(f"{len(pairs)} repetitions, each run in a fresh copy of the prefix; processor time (user + system) "
          "of the program and of the wineserver; medians (min–max)")
    for label, mode, key in [("setup.exe, Next on the folder page to the finish page", "setup", "install_ms"),
                             ("setup.exe, payload loop", "setup", "loop_ms"),
                             ("minimal program, placing the 46 files", "minimal", "minimal_ms"),
                             ("minimal program, then the 13 links alone", "minimal", "links_ms"),
                             ("minimal program, then the 46 temporary round trips alone", "minimal", "trip_ms")]:
        server_key = key.replace("_ms", "_server_ms")
        print(f"  {label}: {median(mode, key):.0f} ms + wineserver {median(mode, server_key):.0f} ms")
    print("  the payload loop: from the first temporary record file's creation to the last one's deletion,")
    print("  sampled when inotify reports them (each sample a few ms after its event); the rest is exact")
    print(f"wine install/minimal ratio: {figure([both(s, 'install_ms') / both(m, 'minimal_ms') for s, m in pairs])}")
    print(f"wine payload loop/minimal ratio: {figure([both(s, 'loop_ms') / both(m, 'minimal_ms') for s, m in pairs])}")
    print(f"  with the same temporary round trips: payload loop/(minimal + round trips) "
          f"{figure([both(s, 'loop_ms') / (both(m, 'minimal_ms') + both(m, 'trip_ms')) for s, m in pairs])}")
    print(f"  the same links written by the minimal program: (minimal + links)/minimal "
          f"{figure([(both(m, 'minimal_ms') + both(m, 'links_ms')) / both(m, 'minimal_ms') for s, m in pairs])}; "
          f"install/(minimal + links) "
          f"{figure([both(s, 'install_ms') / (both(m, 'minimal_ms') + both(m, 'links_ms')) for s, m in pairs])}")
    print(f"  program alone (without the wineserver): install/minimal "
          f"{figure([s['install_ms'] / m['minimal_ms'] for s, m in pairs])}, payload loop/minimal "
          f"{figure([s['loop_ms'] / m['minimal_ms'] for s, m in pairs])}")


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "run" and args[1] in ("setup", "minimal"):
        prefix = os.environ.get("WINEPREFIX") or fail("WINEPREFIX is not set")
        result = run_setup(prefix) if args[1] == "setup" else run_minimal(prefix)
        print("RESULT mode=" + args[1] + " " + " ".join(f"{k}={v:.3f}" for k, v in result.items()), flush=True)
    elif len(args) == 2 and args[0] == "summary":
        summary(args[1])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
