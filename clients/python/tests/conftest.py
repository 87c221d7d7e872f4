"""Tests run against the freshly built agent in dry-run mode and the package in this tree."""

import os
import sys
from typing import Any, Dict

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
