"""Tests run against the freshly built agent in dry-run mode and the package in this tree."""

import os
import subprocess
import sys
from typing import Any, Dict, Iterator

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


WATCH = os.path.join(os.path.dirname(AGENT), "tests", "hidagent_x11_watch")


@pytest.fixture
def x_display() -> Iterator[str]:
    """A private Xvfb of 1024x768 for one test; its name, such as ":5"."""
    if not sys.platform.startswith("linux"):
        pytest.skip("the X11 tests run on Linux")
    reader, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    with os.fdopen(reader) as numbers:
        number = numbers.readline().strip()
    try:
        assert number, "Xvfb did not start"
        yield ":" + number
    finally:
        server.terminate()
        server.wait()


@pytest.fixture
def x_agent_env(x_display: str) -> Dict[str, str]:
    """The environment of an agent that posts to the private X server, even inside a Wayland session."""
    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
    env["DISPLAY"] = x_display
    return env
