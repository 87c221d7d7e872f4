"""The examples run in dry-run mode and do what they say."""

import ast
import os
import subprocess
import sys
from typing import List

import pytest
from conftest import REPO_ROOT, key, mouse, text


def run_example(name: str, agent_path: str) -> List[dict]:
    script = os.path.join(REPO_ROOT, "examples", name)
    done = subprocess.run([sys.executable, script, "--dry-run", "--agent", agent_path],
                          capture_output=True, text=True, check=True, timeout=30)
    return [ast.literal_eval(line) for line in done.stdout.splitlines()]


def test_draw_square_drags_around_and_back(agent_path: str) -> None:
    records = run_example("draw_square.py", agent_path)
    assert records[:2] == [mouse(5, 0, 200, 200), mouse(1, 1, 200, 200)]
    drags = records[2:-1]
    assert len(drags) == 40 and all(record["event"] == 6 for record in drags)
    assert [(r["x"], r["y"]) for r in drags[9::10]] == [(300, 200), (300, 300), (200, 300), (200, 200)]
    assert records[-1]["event"] == 2


@pytest.mark.skipif(sys.platform == "darwin", reason="the shortcut is Command-S there")
def test_type_line_types_then_saves(agent_path: str) -> None:
    # The default line: 20 units of letters and spaces, then a two-unit emoji.
    assert run_example("type_line.py", agent_path) == [
        mouse(1, 1, 300, 300), mouse(2, 1, 300, 300), text(20), text(2),
        key(36, True), key(36, False), key(59, True), key(1, True), key(1, False), key(59, False),
    ]


def test_select_and_copy_shift_clicks_then_copies(agent_path: str) -> None:
    primary = 55 if sys.platform == "darwin" else 59
    assert run_example("select_and_copy.py", agent_path) == [
        mouse(1, 1, 100, 100), mouse(2, 1, 100, 100), key(56, True), mouse(1, 1, 400, 160), mouse(2, 1, 400, 160),
        key(56, False), key(primary, True), key(8, True), key(8, False), key(primary, False),
    ]
