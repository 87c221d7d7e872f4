"""The console as a person uses it: through a terminal."""

import contextlib
import fcntl
import os
import re
import select
import signal
import subprocess
import sys
import termios
import time
from typing import Iterator

from conftest import PACKAGE_ROOT, REPO_ROOT, default_sigint


def expect(fd: int, pattern: str, seen: bytearray, timeout: float = 10.0) -> None:
    """Read the terminal until pattern shows up in what it printed, without typing anything."""
    deadline = time.monotonic() + timeout
    while not re.search(pattern.encode(), seen):
        left = deadline - time.monotonic()
        assert left > 0, f"{pattern!r} not shown; the terminal shows {bytes(seen)!r}"
        if select.select([fd], [], [], left)[0]:
            try:
                seen += os.read(fd, 4096)
            except OSError:  # the console has ended and closed the terminal
                break
    assert re.search(pattern.encode(), seen), f"{pattern!r} not shown; the terminal shows {bytes(seen)!r}"


def own_terminal() -> None:
    # A session whose controlling terminal is the pseudo-terminal, so Ctrl-C there is SIGINT.
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    default_sigint()


@contextlib.contextmanager
def running_console(
    agent_path: str, command: "list[str] | None" = None
) -> "Iterator[tuple[subprocess.Popen[bytes], int]]":
    """The console on a pseudo-terminal of its own, and that terminal's master end; killed if left running."""
    master, slave = os.openpty()
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, TERM="dumb")
    console = subprocess.Popen(
        command or [sys.executable, "-m", "hidagent", "--agent", agent_path, "--dry-run"],
        stdin=slave, stdout=slave, stderr=slave, env=env, preexec_fn=own_terminal,
    )
    os.close(slave)
    try:
        yield console, master
    finally:
        if console.poll() is None:
            console.kill()
            console.wait()
        os.close(master)


def test_console_shows_records_and_the_stop_at_once(agent_path: str) -> None:
    seen = bytearray()
    with running_console(agent_path) as (console, master):
        expect(master, r"hidagent> ", seen)
        os.write(master, b"key shift down\r")
        expect(master, re.escape('{"code":56,"down":true,"type":"key"}  # shift down'), seen)
        os.write(master, b"key 300 down\r")
        expect(master, r"Error: key code must be from 0 to 127, not 300\.", seen)
        os.write(master, b"click 5 6 right\r")
        expect(master, re.escape('{"clickCount":1,"event":3,"type":"mouse","x":5,"y":6}  # right press'), seen)
        # The agent stopped from outside: its stop shows while the console still waits for input.
        with open(f"/proc/{console.pid}/task/{console.pid}/children") as children:
            os.kill(int(children.read().split()[0]), signal.SIGTERM)
        expect(master, re.escape('{"code":56,"down":false,"type":"key"}  # shift up'), seen)
        expect(master, r"The agent stopped with status 0: stopped\.", seen)
        assert console.wait(10) == 0


def test_console_keeps_the_session_through_ctrl_c_and_mistakes(agent_path: str) -> None:
    seen = bytearray()
    with running_console(agent_path) as (console, master):
        expect(master, r"hidagent> ", seen)
        os.write(master, b"tap q")
        expect(master, r"tap q", seen)
        os.write(master, b"\x03")  # Ctrl-C: the half-typed line is dropped, not sent
        expect(master, r"\^C\r?\nhidagent> ", seen)
        for line, shown in [
            (b'{"type":"kye","code":0,"down":true}', r"Error: unknown type 'kye'; did you mean 'key'\?"),
            (b'{"type":"key","code":0', r"Error: not JSON: "),
            (b"tap contrl", r"Error: unknown key name 'contrl'; did you mean 'control' or 'ctrl'"),
            (b"tpa a", r"Error: unknown command 'tpa'; did you mean 'tap'\? Type help"),
            (b"help", r"del, delete, divide"),
            (b"tap a", re.escape('{"code":0,"down":false,"type":"key"}  # a up\r\nhidagent> ')),
            (b"scroll 0 50000", r"Error: dy must be from -40000 to 40000, not 50000\."),
            # A character follows the layout, with Shift when it needs it (US in dry run).
            (b"tap !", "(?s)# shift down\r\n.*# digit_1 up\r\n.*# shift up"),
            (b"press enter", r"Error: 'enter' is a key, not a pointer button: tap\('enter'\)"),
        ]:
            os.write(master, line + b"\r")
            expect(master, shown, seen)
            expect(master, r"hidagent> $", seen)  # the next prompt, before the next line is typed
        os.write(master, b"\x04")  # Ctrl-D
        expect(master, r"Ended: the agent let go of everything it held and stopped \(status 0\)\.", seen)
        assert console.wait(10) == 0
        assert b"# q " not in seen, "the line cleared by Ctrl-C was sent"
        assert b"The agent stopped" not in seen


def test_console_completes_words_and_shows_records_before_the_prompt(agent_path: str) -> None:
    seen = bytearray()
    with running_console(agent_path) as (console, master):
        expect(master, r"hidagent> ", seen)
        # Tab completes the command, the key name and then down or up, each with its space.
        os.write(master, b"ke\t")
        expect(master, r"key $", seen)
        os.write(master, b"lsh\t")
        expect(master, r"key lshift $", seen)
        os.write(master, b"d\t")
        expect(master, r"key lshift down $", seen)
        os.write(master, b"\r")
        expect(master, re.escape('{"code":56,"down":true,"type":"key"}  # shift down\r\nhidagent> '), seen)
        # Every record of a line comes before the next prompt, which shows once.
        del seen[:]
        os.write(master, b"click 5 6\r")
        expect(master, r"right press|left release.*\r\nhidagent> $", seen)
        assert seen.count(b"hidagent> ") == 1, bytes(seen)
        assert seen.index(b"# left release") < seen.index(b"hidagent> ")
        os.write(master, b"quit\r")
        expect(master, r"Ended: ", seen)
        assert console.wait(10) == 0


def test_under_make_one_ctrl_c_reaches_only_the_console(agent_path: str, tmp_path: "os.PathLike[str]") -> None:
    # The make run target's way of starting the console, with this agent.
    makefile = os.path.join(str(tmp_path), "Makefile")
    with open(makefile, "w") as out:
        out.write(f"run:\n\t{os.path.join(REPO_ROOT, 'scripts', 'console')} {agent_path} --dry-run\n")
    seen = bytearray()
    with running_console(agent_path, ["make", "-s", "-f", makefile, "run"]) as (console, master):
        expect(master, r"hidagent> ", seen)
        os.write(master, b"\x03")
        expect(master, r"\^C\r?\nhidagent> ", seen)
        os.write(master, b"tap a\r")
        expect(master, re.escape("# a up\r\nhidagent> "), seen)
        os.write(master, b"\x04")
        expect(master, r"Ended: ", seen)
        assert console.wait(10) == 0
        time.sleep(0.2)
        while select.select([master], [], [], 0)[0]:
            try:
                seen += os.read(master, 4096)
            except OSError:
                break
        assert b"Interrupt" not in seen, bytes(seen)
