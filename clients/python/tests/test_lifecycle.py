"""Starting, keeping alive and stopping the agent, and how an end the library did not ask for surfaces."""

import ast
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List

import pytest
from conftest import PACKAGE_ROOT, default_sigint, key, mouse, read_line, watching

from hidagent import Agent, AgentStopped, Button, Key, Unfinished, find_agent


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


@pytest.mark.skipif(os.name == "nt", reason="POSIX signals sent from outside")
@pytest.mark.parametrize(
    "signum, status, reason, releases",
    [
        (getattr(signal, "SIGKILL", 9), -9, "killed by SIGKILL", []),  # Windows has no SIGKILL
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
    assert stopped.value.status == 3
    assert str(stopped.value) == ("The agent stopped before it was ready, with status 3: cannot post input:"
                                  " no display set (neither WAYLAND_DISPLAY nor DISPLAY names one).")


def test_the_agent_is_found_through_the_environment(agent_path: str, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("HIDAGENT", agent_path)
    with Agent(dry_run=True) as agent:
        agent.tap(Key.Z)
    assert agent.records() == [key(6, True), key(6, False)]
    monkeypatch.delenv("HIDAGENT")
    monkeypatch.setenv("PATH", "")
    with pytest.raises(FileNotFoundError, match="HIDAGENT"):
        Agent(dry_run=True).start()


def test_the_agent_is_found_on_path_under_its_system_name(
    agent_path: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # As installed: hidagent, or hidagent.exe on Windows, in a directory on PATH.
    installed = tmp_path / ("hidagent.exe" if os.name == "nt" else "hidagent")
    shutil.copy(agent_path, installed)
    monkeypatch.delenv("HIDAGENT", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    assert os.path.normcase(find_agent()) == os.path.normcase(str(installed))
    with Agent(dry_run=True) as agent:
        agent.tap(Key.Z)
    assert agent.records() == [key(6, True), key(6, False)]


def test_close_lets_a_long_text_be_typed_to_the_end_and_the_keymap_restored(
    agent_path: str, x_display: str, x_agent_env: Dict[str, str]
) -> None:
    # Characters outside the us layout borrow keycodes: typing this takes longer than any fixed wait.
    text = "Съешь же ещё этих мягких французских булок, да выпей чаю. " * 20
    with watching(x_display) as watch:
        with Agent(agent_path, env=x_agent_env) as agent:
            agent.type(text)
        assert agent.returncode == 0
        typed, keymap, keys = watch.communicate(timeout=60)[0].split("\n")[:3]
    assert (typed == text, keymap, keys) == (True, "restored", "up")


@pytest.mark.parametrize("sync", [False, True], ids=["written", "synced"])
def test_a_million_characters_keep_the_agent_alive(agent_path: str, x_agent_env: Dict[str, str], sync: bool) -> None:
    # Typing them on X11 takes longer than the watchdog; the heartbeat must get through meanwhile.
    with Agent(agent_path, env=x_agent_env, sync=sync) as agent:
        agent.type("abcdefghij" * 100_000)
    assert agent.returncode == 0


CONTROLLER = """
import sys
from hidagent import Agent, AgentStopped, Key
agent = Agent(sys.argv[1], dry_run=True).start()
agent.key(Key.SHIFT, True)
try:
    print(agent.pid, flush=True)  # inside: the Ctrl-C may come as soon as the pid is out
    sys.stdin.readline()
except KeyboardInterrupt:  # a Ctrl-C the script catches
    pass
agent.sync()
print("alive", flush=True)
sys.stdin.readline()  # stopped here by Ctrl-Z, continued later
try:
    agent.tap(Key.A)
except AgentStopped as stopped:
    print(stopped.status, agent.records(), flush=True)
"""


def own_group() -> None:
    # A group of its own in this session, as a shell's job is (an orphaned group would ignore Ctrl-Z).
    os.setpgrp()
    default_sigint()


def state_of(pid: int) -> str:
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads the process state from /proc")
def test_terminal_signals_to_the_controller_reach_only_the_controller(agent_path: str) -> None:
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    controller = subprocess.Popen([sys.executable, "-c", CONTROLLER, agent_path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, env=env, preexec_fn=own_group)
    assert controller.stdin is not None and controller.stdout is not None
    try:
        agent_pid = int(read_line(controller.stdout))
        os.killpg(controller.pid, signal.SIGINT)  # Ctrl-C at the terminal
        assert read_line(controller.stdout) == "alive\n"
        os.killpg(controller.pid, signal.SIGTSTP)  # Ctrl-Z
        time.sleep(0.5)
        assert state_of(controller.pid) == "T"
        assert state_of(agent_pid) != "T"
        # Without heartbeats the running agent stops itself after 5 s, releasing the key;
        # it stays a zombie until its stopped parent reaps it.
        deadline = time.monotonic() + 20
        while state_of(agent_pid) != "Z":
            assert time.monotonic() < deadline, "the agent did not end by its watchdog"
            time.sleep(0.1)
        os.killpg(controller.pid, signal.SIGCONT)
        out = controller.communicate("\n", timeout=30)[0]
    finally:
        if controller.poll() is None:
            controller.kill()
            controller.wait()
    status, records = out.split(" ", 1)
    assert (status, ast.literal_eval(records)) == ("4", [key(56, True), key(56, False)])
    assert controller.returncode == 0


def test_two_threads_get_exactly_their_clicks(agent_path: str) -> None:
    def cycles(agent: Agent, button: str, x: int) -> None:
        for i in range(300):
            agent.move(x, i)
            agent.press(button)
            agent.move(x + 10, i)
            agent.release(button)

    with Agent(agent_path, dry_run=True) as agent:
        threads = [threading.Thread(target=cycles, args=(agent, button, x)) for button, x in ((Button.LEFT, 0), (Button.RIGHT, 500))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    events = [record["event"] for record in agent.records() if record["type"] == "mouse"]
    assert [events.count(event) for event in (1, 2, 3, 4)] == [300, 300, 300, 300]


@pytest.mark.skipif(os.name == "nt", reason="stops the agent with SIGSTOP")
def test_close_cut_short_names_what_was_left_undone(agent_path: str) -> None:
    agent = Agent(agent_path, dry_run=True).start()
    agent.key(Key.SHIFT, True)
    agent.sync()
    assert agent.pid is not None
    os.kill(agent.pid, signal.SIGSTOP)  # an agent that cannot answer in time
    resume = threading.Timer(1.0, os.kill, (agent.pid, signal.SIGCONT))
    resume.start()
    try:
        agent.type("hello")
        with pytest.raises(Unfinished) as cut:
            agent.close(timeout=0.3)
    finally:
        resume.join()
    assert (cut.value.status, cut.value.characters, cut.value.commands) == (0, 5, 1)
    assert str(cut.value) == ('close() stopped the agent before it confirmed 5 characters of text, from "hello",'
                              ' and 1 other command; it released everything first.')
    assert agent.records()[-1] == key(56, False)


def test_close_heartbeats_until_a_long_text_is_typed(
    agent_path: str, x_display: str, x_agent_env: Dict[str, str]
) -> None:
    # Raw lines of 2,048 distinct characters outside the layout: longer to type than the watchdog allows.
    text = "".join(chr(0x4E00 + i) for i in range(2048))
    with watching(x_display) as watch:
        with Agent(agent_path, env=x_agent_env) as agent:
            for start in range(0, len(text), 512):
                agent.send_line(json.dumps({"type": "text", "text": text[start:start + 512]}))
        assert agent.returncode == 0
        typed, keymap, keys = watch.communicate(timeout=60)[0].split("\n")[:3]
    assert (typed == text, keymap, keys) == (True, "restored", "up")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads the process state from /proc")
def test_the_suite_runs_to_its_end_when_started_with_ctrl_c_ignored(agent_path: str) -> None:
    # As a background job of a non-interactive shell starts it, `(make python-tests &)`.
    test = f"{os.path.abspath(__file__)}::test_terminal_signals_to_the_controller_reach_only_the_controller"
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", test],
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout


def test_close_from_another_thread_ends_a_call_waiting_for_room(agent_path: str, x_agent_env: Dict[str, str]) -> None:
    # Distinct characters outside the layout: a minute of typing, of which type() can write only the start.
    text = "".join(chr(0x4E00 + i) for i in range(3600))
    agent = Agent(agent_path, env=x_agent_env).start()
    failed: List[BaseException] = []

    def typing() -> None:
        try:
            agent.type(text)
        except BaseException as error:
            failed.append(error)

    typist = threading.Thread(target=typing)
    typist.start()
    time.sleep(1)
    with pytest.raises(Unfinished) as cut:
        agent.close(timeout=0)
    typist.join(10)
    assert not typist.is_alive()
    assert [str(error) for error in failed] == ["the agent is closed"]
    # At most the one command of 15 distinct characters in flight, and the final releaseAll.
    assert (cut.value.status, cut.value.characters <= 15, cut.value.commands) == (0, True, 1)
