"""Starting, keeping alive and stopping the agent, and how an end the library did not ask for surfaces."""

import os
import signal
import sys
import time
from typing import List

import pytest
from conftest import key, mouse

from hidagent import Agent, AgentStopped, Key


def wait_until_ended(agent: Agent) -> None:
    deadline = time.monotonic() + 10
    while agent.returncode is None:
        assert time.monotonic() < deadline, "the agent did not end"
        time.sleep(0.01)


def test_heartbeat_keeps_an_idle_agent_alive(agent_path: str) -> None:
    # Side by side: one agent with the library's heartbeat, one without, both idle past the 5 s watchdog.
    with Agent(agent_path, dry_run=True, heartbeat=1.0) as beating:
        silent = Agent(agent_path, dry_run=True, heartbeat=None).start()
        silent.key(Key.SHIFT, True)
        time.sleep(6.5)
        beating.tap(Key.A)
        with pytest.raises(AgentStopped) as stopped:
            silent.close()
    assert (stopped.value.status, stopped.value.reason) == (4, "missed heartbeat")
    assert silent.records() == [key(56, True), key(56, False)]
    assert beating.returncode == 0
    assert beating.records() == [key(0, True), key(0, False)]


@pytest.mark.parametrize("fail", [False, True], ids=["normal exit", "exception"])
def test_leaving_releases_held_input(agent_path: str, fail: bool) -> None:
    agent = Agent(agent_path, dry_run=True)
    try:
        with agent:
            agent.key(Key.SHIFT, True)
            agent.key(Key.A, True)
            agent.move(10, 20)
            agent.press()
            if fail:
                raise RuntimeError("the controller failed")
    except RuntimeError:
        assert fail
    assert agent.returncode == 0
    assert agent.records()[-3:] == [key(0, False), key(56, False), mouse(2, 1, 10, 20)]


@pytest.mark.parametrize(
    "signum, status, reason, releases",
    [
        (signal.SIGKILL, -9, "killed by SIGKILL", []),
        (signal.SIGTERM, 0, "stopped", [key(59, False)]),
    ],
)
def test_an_agent_ended_from_outside_surfaces_on_the_next_call(
    agent_path: str, signum: int, status: int, reason: str, releases: List[dict]
) -> None:
    ends: List[int] = []
    agent = Agent(agent_path, dry_run=True, on_stop=ends.append).start()
    agent.key(Key.CONTROL, True)
    deadline = time.monotonic() + 10
    while not agent.records():  # the press has been carried out
        assert time.monotonic() < deadline
        time.sleep(0.01)
    assert agent.pid is not None
    os.kill(agent.pid, signum)
    wait_until_ended(agent)
    with pytest.raises(AgentStopped) as stopped:
        agent.tap(Key.A)
    assert (stopped.value.status, stopped.value.reason) == (status, reason)
    assert agent.close() == status  # already reported: close does not raise it again
    assert ends == [status]
    assert agent.records() == [key(59, True)] + releases


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="no display server is the missing permission on Linux")
def test_an_agent_that_ends_before_ready_says_why(agent_path: str) -> None:
    # Outside dry-run mode with an empty environment the agent finds no display to post to.
    with pytest.raises(AgentStopped, match="before it was ready") as stopped:
        Agent(agent_path, env={}).start()
    assert (stopped.value.status, stopped.value.reason) == (3, "no permission")


def test_the_agent_is_found_through_the_environment(agent_path: str, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("HIDAGENT", agent_path)
    with Agent(dry_run=True) as agent:
        agent.tap(Key.Z)
    assert agent.records() == [key(6, True), key(6, False)]
    monkeypatch.delenv("HIDAGENT")
    monkeypatch.setenv("PATH", "")
    with pytest.raises(FileNotFoundError, match="HIDAGENT"):
        Agent(dry_run=True).start()
