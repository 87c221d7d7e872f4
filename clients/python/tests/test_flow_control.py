"""Flow control on a private Xvfb: calls return as their input lands, and a dead controller leaves next to nothing."""

import os
import subprocess
import sys
import time
from typing import Dict

import pytest
from conftest import PACKAGE_ROOT, default_sigint, read_line, watching

from hidagent import Agent

CJK = "".join(chr(0x4E00 + i) for i in range(1200))  # distinct, outside the us layout: each borrows a keycode

# Types the text of a file, saying the agent's pid first.
TYPIST = """
import sys
from hidagent import Agent
agent = Agent(sys.argv[1]).start()
text = open(sys.argv[2], encoding="utf-8").read()
print(agent.pid, flush=True)
agent.type(text)
"""


def gone(pid: int) -> bool:
    # Ended: no such process, or one that only waits to be reaped by whoever adopted it.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@pytest.mark.parametrize("text", [
    # 200,000 letters are typed here in about 0.3 s, before the kill: ten times as many still are not.
    "the quick brown fox jumps over the lazy dog " * 45_455,
    CJK[:300],
], ids=["2,000,000 characters", "300 distinct CJK"])
def test_a_controller_killed_mid_text_leaves_no_input_a_second_later(
    agent_path: str, x_display: str, x_agent_env: Dict[str, str], tmp_path: "os.PathLike[str]", text: str
) -> None:
    file = os.path.join(tmp_path, "text")
    with open(file, "w", encoding="utf-8") as out:
        out.write(text)
    with watching(x_display) as watch:
        controller = subprocess.Popen([sys.executable, "-c", TYPIST, agent_path, file], stdout=subprocess.PIPE,
                                      text=True, env=dict(x_agent_env, PYTHONPATH=PACKAGE_ROOT),
                                      preexec_fn=default_sigint)
        try:
            assert controller.stdout is not None
            agent_pid = int(read_line(controller.stdout))
            time.sleep(0.5)
        finally:
            controller.kill()
            killed = time.monotonic()
            controller.wait()
        typed, keymap, keys, _, last = watch.communicate(timeout=120)[0].split("\n")[:5]
    deadline = time.monotonic() + 10
    while not gone(agent_pid):
        assert time.monotonic() < deadline, "the agent did not end"
        time.sleep(0.05)
    assert float(last) - killed < 1.0
    assert 0 < len(typed) < len(text) and text.startswith(typed)
    assert (keymap, keys) == ("restored", "up")


def test_type_returns_as_the_text_lands(agent_path: str, x_display: str, x_agent_env: Dict[str, str]) -> None:
    # About 20 s of typing: type() blocks for all of it but the last quarter second.
    with watching(x_display) as watch:
        with Agent(agent_path, env=x_agent_env) as agent:
            agent.type(CJK)
            returned = time.monotonic()
        assert agent.returncode == 0
        typed, keymap, keys, _, last = watch.communicate(timeout=120)[0].split("\n")[:5]
    assert (typed == CJK, keymap, keys) == (True, "restored", "up")
    assert float(last) - returned < 1.0
