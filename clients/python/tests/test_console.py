"""The console as a person uses it: through a terminal."""

import os
import re
import select
import subprocess
import sys
import time

from conftest import PACKAGE_ROOT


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


def test_console_shows_records_and_the_stop_at_once(agent_path: str) -> None:
    master, slave = os.openpty()
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, TERM="dumb")
    console = subprocess.Popen(
        [sys.executable, "-m", "hidagent", "--agent", agent_path, "--dry-run"],
        stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True,
    )
    os.close(slave)
    seen = bytearray()
    try:
        expect(master, r"hidagent> ", seen)
        os.write(master, b"key shift down\r")
        expect(master, re.escape('{"code":56,"down":true,"type":"key"}'), seen)
        os.write(master, b"key 300 down\r")
        expect(master, r"error: code must be from 0 to 127", seen)
        # A raw line the agent refuses: its stop shows while the console still waits for input.
        del seen[:]
        os.write(master, b'{"type":"nope"}\r')
        expect(master, re.escape('{"code":56,"down":false,"type":"key"}'), seen)
        expect(master, r"agent stopped with status 2: bad input", seen)
        assert console.wait(10) == 2
    finally:
        if console.poll() is None:
            console.kill()
            console.wait()
        os.close(master)
