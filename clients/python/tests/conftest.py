"""Tests run against the freshly built agent in dry-run mode and the package in this tree."""

import contextlib
import os
import signal
import subprocess
import sys
import threading
from typing import IO, Any, Dict, Iterator, List

import pytest

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO_ROOT = os.path.dirname(os.path.dirname(PACKAGE_ROOT))
sys.path.insert(0, PACKAGE_ROOT)

AGENT = os.environ.get("HIDAGENT") or os.path.join(REPO_ROOT, "build", "hidagent")


@pytest.fixture(scope="session")
def agent_path() -> str:
    if not os.access(AGENT, os.X_OK):
        pytest.fail(f"no agent at {AGENT}: build it first, or set HIDAGENT")
    return AGENT


def key(code: int, down: bool) -> Dict[str, Any]:
    return {"type": "key", "code": code, "down": down}


def mouse(event: int, count: int, x: float, y: float) -> Dict[str, Any]:
    return {"type": "mouse", "event": event, "clickCount": count, "x": x, "y": y}


def text(length: int) -> Dict[str, Any]:
    return {"type": "text", "length": length}


def wheel(x: float, y: float) -> Dict[str, Any]:
    return {"type": "wheel", "x": x, "y": y}


def default_sigint() -> None:
    """For a test's child, before it runs: Ctrl-C's default, whatever the suite inherited.

    A background job of a non-interactive shell starts with SIGINT ignored, and a child
    would keep that: a Python controller would then never see KeyboardInterrupt.
    """
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def read_line(stream: IO[str], timeout: float = 30.0) -> str:
    """One line from a child's pipe; fails the test when none comes within timeout seconds."""
    lines: List[str] = []
    reader = threading.Thread(target=lambda: lines.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    assert lines, f"no line within {timeout} s"
    return lines[0]


WATCH = os.path.join(os.path.dirname(AGENT), "tests", "hidagent_x11_watch")


@contextlib.contextmanager
def watching(display: str) -> Iterator["subprocess.Popen[str]"]:
    """The X client that reports what arrives (x11_watch.cpp), ready; killed if the test leaves it running."""
    watch = subprocess.Popen([WATCH, display, "3"], stdout=subprocess.PIPE, text=True, encoding="utf-8")
    assert watch.stdout is not None
    try:
        assert read_line(watch.stdout) == "ready\n"
        yield watch
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()


@pytest.fixture
def x_display() -> Iterator[str]:
    """A private Xvfb of 1024x768 for one test; its name, such as ":5"."""
    if not sys.platform.startswith("linux"):
        pytest.skip("the X11 tests run on Linux")
    reader, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    try:
        with os.fdopen(reader) as numbers:
            number = read_line(numbers).strip()
        assert number, "Xvfb did not start"
        yield ":" + number
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


@pytest.fixture
def x_agent_env(x_display: str) -> Dict[str, str]:
    """The environment of an agent that posts to the private X server, even inside a Wayland session."""
    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
    env["DISPLAY"] = x_display
    return env
