#!/usr/bin/env python3
"""Text through the Python library on a private Xvfb, beside the same text written raw to the agent,
and the input that still arrives after a controller is killed in the middle of a text.

Usage: library_text.py AGENT WATCH [LIBRARY_DIR]. Prints Markdown tables.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, Dict, List

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AGENT, WATCH = sys.argv[1], sys.argv[2]
LIBRARY = sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, "clients", "python")
sys.path.insert(0, LIBRARY)

from hidagent import Agent, split_text  # noqa: E402

ENGLISH = ("The quick brown fox jumps over the lazy dog. " * 4500)[:200_000]
CJK = "".join(chr(0x4E00 + i) for i in range(512))
RUNS = 3
DELAYS = (0.5, 0.6, 0.7, 0.8, 0.9)  # seconds into the text: five phases of a quarter-second budget

# Types a text read from a file, printing the agent's pid once it has begun.
CONTROLLER = """
import sys
sys.path.insert(0, sys.argv[1])
from hidagent import Agent
agent = Agent(sys.argv[2]).start()
text = open(sys.argv[3], encoding="utf-8").read()
print(agent.pid, flush=True)
agent.type(text)
"""


def start_xvfb() -> "tuple[subprocess.Popen[bytes], Dict[str, str]]":
    reader, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    with os.fdopen(reader) as numbers:
        number = numbers.readline().strip()
    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
    env["DISPLAY"] = ":" + number
    return server, env


def raw(env: Dict[str, str], text: str) -> float:
    """Seconds from the first text line written to the answer of the sync after the last."""
    agent = subprocess.Popen([AGENT], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    assert agent.stdin is not None and agent.stdout is not None
    assert agent.stdout.readline() == b'{"ready":true}\n'
    lines = [json.dumps({"type": "text", "text": piece}, ensure_ascii=False).encode() + b"\n"
             for piece in split_text(text)]
    done = threading.Event()
    lock = threading.Lock()

    def beat() -> None:
        while not done.wait(1.0):
            with lock:
                agent.stdin.write(b'{"type":"heartbeat"}\n')  # type: ignore[union-attr]
                agent.stdin.flush()  # type: ignore[union-attr]

    beater = threading.Thread(target=beat, daemon=True)
    began = time.monotonic()
    beater.start()
    with lock:
        agent.stdin.write(b'{"type":"heartbeat"}\n' + b"".join(lines) + b'{"type":"sync"}\n')
        agent.stdin.flush()
    answer = agent.stdout.readline()
    took = time.monotonic() - began
    done.set()
    beater.join()
    assert b'"sync"' in answer, answer
    agent.stdin.close()
    assert agent.wait(30) == 0
    return took


def library(env: Dict[str, str], text: str) -> float:
    with Agent(AGENT, env=env) as agent:
        began = time.monotonic()
        agent.type(text)
        agent.sync()
        took = time.monotonic() - began
    return took


def best(run: Callable[[Dict[str, str], str], float], env: Dict[str, str], text: str, runs: int) -> float:
    return min(run(env, text) for _ in range(runs))


def after_death(env: Dict[str, str], text: str, delay: float) -> "tuple[float, str]":
    """Seconds from the SIGKILL of a controller delay seconds into text to the last event a client received."""
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt") as file:
        file.write(text)
        file.flush()
        watch = subprocess.Popen([WATCH, env["DISPLAY"], "3"], stdout=subprocess.PIPE, text=True, encoding="utf-8")
        assert watch.stdout is not None and watch.stdout.readline() == "ready\n"
        controller = subprocess.Popen([sys.executable, "-c", CONTROLLER, LIBRARY, AGENT, file.name],
                                      stdout=subprocess.PIPE, text=True, env=env)
        assert controller.stdout is not None
        controller.stdout.readline()
        time.sleep(delay)
        controller.send_signal(signal.SIGKILL)
        killed = time.monotonic()
        controller.wait()
        typed, keymap, keys, _, last = watch.communicate(timeout=120)[0].split("\n")[:5]
    return float(last) - killed, f"{len(typed)} typed, keymap {keymap}, keys {keys}"


def main() -> None:
    server, env = start_xvfb()
    try:
        print("| text | characters | raw chars/s | library chars/s | library / raw |")
        print("|---|---|---|---|---|")
        for name, text, runs in (("English", ENGLISH, RUNS), ("512 distinct CJK", CJK, 1)):
            raw_took = best(raw, env, text, runs)
            library_took = best(library, env, text, runs)
            print(f"| {name}, us | {len(text)} | {len(text) / raw_took:.0f} | {len(text) / library_took:.0f}"
                  f" | {raw_took / library_took:.2f} |")
        print()
        print("| controller killed during | input after the kill, max (s) | killed after: input after the kill (what the client got) |")
        print("|---|---|---|")
        for name, text in (("2,000,000 characters, us", ENGLISH * 10), ("300 distinct CJK, us", CJK[:300])):
            lags: List[float] = []
            notes: List[str] = []
            for delay in DELAYS:
                lag, note = after_death(env, text, delay)
                lags.append(lag)
                notes.append(f"{delay} s: {lag:.2f} s ({note})")
            print(f"| {name} | {max(lags):.2f} | {'; '.join(notes)} |")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
