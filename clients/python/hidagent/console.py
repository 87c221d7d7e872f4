"""An interactive console: type commands, see each record as it arrives, hear at once why the agent stopped."""

import argparse
import json
import signal
import sys
import threading
from typing import Callable, Dict, List, Optional, Tuple

from .agent import Agent, AgentStopped, Record, reason
from .codes import Button, Key

try:
    import readline  # line editing and history for input()
except ImportError:  # not on every platform
    readline = None  # type: ignore[assignment]

PROMPT = "hidagent> "

MEANINGS = {
    0: "end of input or SIGTERM/SIGINT",
    2: "the agent refused a line: not JSON, an unknown type, or a member missing or out of range",
    3: (
        "cannot post input (on Linux: does WAYLAND_DISPLAY name a wlroots compositor,"
        " or DISPLAY an X server with XTest?)"
    ),
    4: "no heartbeat for more than 5 s",
}

HELP = """\
Commands (or any raw JSON line, sent unchecked):
  key CODE down|up         press or release a key (a number or a name: shift, a, return, f1, ...)
  tap CODE                 press and release a key
  move X Y                 move the pointer, keeping held buttons
  press [BUTTON]           press left, right or center at the current position
  release [BUTTON]         release that button; "release" alone lets go of everything
  click X Y [BUTTON] [N]   click N times (1 to 3)
  scroll DX DY             scroll by pixels
  type TEXT                type the rest of the line
  ascii                    switch an input method to the ASCII layout
  help                     this list
Ctrl-D or quit ends; everything held is released first. A heartbeat is sent for you."""


class _AgentEnded(Exception):
    """Raised in the main thread to end input() when the agent stops."""


def describe(status: int) -> str:
    """The line the console prints when the agent stops."""
    meaning = MEANINGS.get(status)
    return f"agent stopped with status {status}: {reason(status)}" + (f" ({meaning})" if meaning else "")


def _key(word: str) -> int:
    if word.isdigit():
        return int(word)
    try:
        return Key[word.upper()]
    except KeyError:
        raise ValueError(f"unknown key {word!r}: give a code 0 to 127 or a name such as shift") from None


def _button(word: str) -> Button:
    try:
        return Button[{"centre": "center", "middle": "center"}.get(word.lower(), word.lower()).upper()]
    except KeyError:
        raise ValueError(f"unknown button {word!r}: left, right or center") from None


def _number(word: str) -> float:
    try:
        value = float(word)
    except ValueError:
        raise ValueError(f"not a number: {word!r}") from None
    return int(value) if value.is_integer() else value


def _down(word: str) -> bool:
    if word not in ("down", "up"):
        raise ValueError(f"expected down or up, not {word!r}")
    return word == "down"


def _release(agent: Agent, words: List[str]) -> None:
    if not words or words == ["all"]:
        agent.release_all()
    else:
        agent.release(_button(words[0]))


def _click(agent: Agent, words: List[str]) -> None:
    button = _button(words[2]) if len(words) > 2 else Button.LEFT
    count = int(_number(words[3])) if len(words) > 3 else 1
    agent.click(_number(words[0]), _number(words[1]), button, count)


# Each shorthand: its usage, the least and most words after its name, and what it does.
SHORTHANDS: Dict[str, Tuple[str, int, int, Callable[[Agent, List[str]], None]]] = {
    "key": ("key CODE down|up", 2, 2, lambda agent, w: agent.key(_key(w[0]), _down(w[1]))),
    "tap": ("tap CODE", 1, 1, lambda agent, w: agent.tap(_key(w[0]))),
    "move": ("move X Y", 2, 2, lambda agent, w: agent.move(_number(w[0]), _number(w[1]))),
    "press": ("press [BUTTON]", 0, 1, lambda agent, w: agent.press(_button(w[0]) if w else Button.LEFT)),
    "release": ("release [BUTTON]", 0, 1, _release),
    "click": ("click X Y [BUTTON] [N]", 2, 4, _click),
    "scroll": ("scroll DX DY", 2, 2, lambda agent, w: agent.scroll(_number(w[0]), _number(w[1]))),
    "ascii": ("ascii", 0, 0, lambda agent, w: agent.ascii_input()),
}


def run_line(agent: Agent, line: str) -> Optional[str]:
    """Carry out one console line; returns text to show, if any. Bad shorthand raises ValueError."""
    stripped = line.strip()
    if not stripped:
        return None
    if stripped[0] in "{[":
        agent.send_line(stripped)
        return None
    name, _, rest = stripped.partition(" ")
    name = name.lower()
    if name == "type":
        agent.type(line.lstrip()[5:])  # the rest of the line as typed, spaces included
        return None
    if name == "help":
        return HELP
    if name not in SHORTHANDS:
        raise ValueError(f"unknown command {name!r}; type help for the list")
    usage, least, most, run = SHORTHANDS[name]
    words = rest.split()
    if not least <= len(words) <= most:
        raise ValueError(f"usage: {usage}")
    run(agent, words)
    return None


def main(argv: Optional[List[str]] = None) -> int:
    """Run the console; returns the agent's exit status."""
    parser = argparse.ArgumentParser(prog="python -m hidagent", description="An interactive hidagent console.")
    parser.add_argument("--agent", metavar="PATH", help="the agent to run (default: $HIDAGENT, else hidagent on PATH)")
    parser.add_argument("--dry-run", action="store_true", help="post nothing; show the records the agent would post")
    parser.add_argument("--heartbeat", type=float, default=2.0, metavar="SECONDS", help="heartbeat period (default 2)")
    args = parser.parse_args(argv)

    interactive = sys.stdin.isatty() and readline is not None
    prompt = PROMPT if sys.stdin.isatty() else ""  # no prompts between the records of a piped session
    at_prompt = threading.Event()
    ended = threading.Event()
    main_thread = threading.main_thread().ident or 0

    output = threading.Lock()  # records come from the reader thread, everything else from this one

    def say(text: str) -> None:
        with output:
            sys.stdout.write(text)
            sys.stdout.flush()

    def show(record: Record) -> None:
        text = json.dumps(record, sort_keys=True, separators=(",", ":"))
        if interactive and at_prompt.is_set():
            # Print above the prompt and draw the prompt and the half-typed line again.
            say("\r\x1b[K" + text + "\n" + prompt + readline.get_line_buffer())
        else:
            say(text + "\n")

    def stopped(status: int) -> None:
        ended.set()
        if at_prompt.is_set():
            signal.pthread_kill(main_thread, signal.SIGUSR1)

    def interrupt(signum: int, frame: object) -> None:
        if at_prompt.is_set():
            raise _AgentEnded()

    try:
        agent = Agent(args.agent, dry_run=args.dry_run, heartbeat=args.heartbeat, on_record=show, on_stop=stopped)
    except ValueError as error:
        parser.error(str(error))
    try:
        agent.start()
    except AgentStopped as error:
        print(describe(error.status))
        return error.status
    except (OSError, TimeoutError) as error:
        print(f"cannot start the agent: {error}")
        return 1
    print(f"hidagent console{' (dry run)' if args.dry_run else ''}: type help for the commands, Ctrl-D to end.")
    previous = signal.signal(signal.SIGUSR1, interrupt)
    try:
        while not ended.is_set():
            try:
                at_prompt.set()
                if ended.is_set():
                    break
                line = input(prompt)
            except (EOFError, KeyboardInterrupt):
                say("\n" if prompt else "")
                break
            except _AgentEnded:
                say("\r\x1b[K" if interactive else "\n")  # the message goes where the prompt was
                break
            finally:
                at_prompt.clear()
            if line.strip().lower() in ("quit", "exit"):
                break
            try:
                text = run_line(agent, line)
            except ValueError as error:
                say(f"error: {error}\n")
                continue
            except AgentStopped:
                break
            if text:
                say(text + "\n")
    finally:
        signal.signal(signal.SIGUSR1, previous)
    try:
        status = agent.close()
    except AgentStopped as error:
        status = error.status
    if status is None:
        status = agent.returncode or 0
    say(describe(status) + "\n")
    return status
