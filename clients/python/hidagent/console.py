"""An interactive console: type commands, see each record as it arrives, hear at once why the agent stopped."""

import argparse
import contextlib
import difflib
import json
import os
import signal
import sys
import textwrap
import threading
from typing import Callable, Dict, Iterator, List, Optional, Tuple, Union

from .agent import Agent, AgentStopped, Record, reason
from .codes import BUTTON_NAMES, KEY_ALIASES, Button, Key, button_of, key_names

try:
    import readline  # line editing and history for input()
except ImportError:  # not on every platform
    readline = None  # type: ignore[assignment]

PROMPT = "hidagent> "

MEANINGS = {
    0: "It reached the end of its input, or got SIGTERM or SIGINT.",
    2: "It refused a line: not JSON, an unknown type, or a member missing or out of range.",
    3: (
        "On Linux, WAYLAND_DISPLAY must name a wlroots compositor, or DISPLAY an X server with XTest;"
        " on macOS, the program that started it needs the Accessibility permission."
    ),
    4: "It had no heartbeat for more than 5 s.",
}

# What the agent's mouse records mean by their event numbers.
EVENT_NAMES = {
    1: "left press", 2: "left release", 3: "right press", 4: "right release", 5: "move",
    6: "left drag", 7: "right drag", 25: "middle press", 26: "middle release", 27: "middle drag",
}

COMMANDS_HELP = """\
Commands (a line starting with { goes to the agent as it is, once the console has checked it):
  key KEY down|up          press or release a key: a code 0 to 127 or a name (below)
  tap KEY                  press and release a key
  shortcut KEY KEY ...     press the keys in order, release them in reverse (also ctrl+c)
  hotkey KEY KEY ...       the same
  move X Y                 move the pointer, keeping held buttons
  moveby DX DY             move the pointer by DX, DY from where it is
  press [BUTTON]           press left, right or middle where the pointer is
  release [BUTTON]         release that button; "release" alone lets go of everything
  click [X Y] [BUTTON] [N] click N times (1 to 3), where the pointer is without X Y
  drag X0 Y0 X1 Y1         press at the first point, move to the second, release
  scroll DX DY             scroll by pixels: positive DY down, positive DX right
  wheel UP [RIGHT]         turn the wheel by notches: positive up and right
  type TEXT                type the rest of the line
  ascii                    switch an input method to the ASCII layout
  sync                     wait until the system has taken everything; show the pointer and screens
  layout                   show what the keys type in the layout in force
  help                     this list
Ctrl-C clears the line; Ctrl-D or quit ends, releasing everything first. Tab completes
commands, key and button names. A heartbeat is sent for you.
"""


def _help() -> str:
    aliases = ", ".join(sorted(KEY_ALIASES))
    names = ", ".join(name for name in key_names() if name not in KEY_ALIASES)
    return (COMMANDS_HELP + "Key names (case, spaces, _ and - ignored; single characters too, as the layout"
            " types them: a, 7, /, !):\n"
            + _wrap(aliases) + "\nand the names of Key: " + _wrap(names) + "\nButtons: left, right, middle.")


def _wrap(text: str, width: int = 88) -> str:
    return "\n".join(textwrap.wrap(text, width, initial_indent="  ", subsequent_indent="  "))


class _AgentEnded(Exception):
    """Raised in the main thread to end input() when the agent stops."""


@contextlib.contextmanager
def _foreground(terminal: int) -> Iterator[None]:
    """Makes this process its terminal's foreground job while the console runs.

    Ctrl-C then interrupts only the console, which clears the line, and not the
    programs that started it (make run): they would stop, or report an interrupt
    once the console ends.
    """
    try:
        before = os.tcgetpgrp(terminal)
        if os.getpgrp() != os.getpid():
            os.setpgid(0, 0)
        # Taking the terminal from the background is refused with SIGTTOU unless it is ignored.
        previous = signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(terminal, os.getpgrp())
    except OSError:
        yield  # a session leader, or no job control: as it is
        return
    try:
        yield
    finally:
        try:
            os.tcsetpgrp(terminal, before)
        except OSError:
            pass
        signal.signal(signal.SIGTTOU, previous)


def describe(status: int) -> str:
    """The line the console prints when the agent stops on its own."""
    meaning = MEANINGS.get(status)
    return f"The agent stopped with status {status}: {reason(status)}." + (f" {meaning}" if meaning else "")


# The console's own end, by Ctrl-D or quit, which is no fault.
ENDED = "Ended: the agent let go of everything it held and stopped (status 0)."

# How long the console waits for a command's records before it shows the prompt again.
SETTLE = 10.0


def sentence(text: str) -> str:
    """text with a full stop last; its first word stays as written, since it may name an argument (dy)."""
    return text if text.endswith((".", "?", "!")) else text + "."


def key_name(code: int) -> str:
    """The name of Key for a code, or the code itself where Key has none."""
    try:
        return Key(code).name.lower()
    except ValueError:
        return str(code)


def annotate(record: Record) -> str:
    """A record as the agent wrote it, with what its numbers mean beside it."""
    text = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    if record.get("type") == "mouse" and record.get("event") in EVENT_NAMES:
        return f"{text}  # {EVENT_NAMES[record['event']]}"
    if record.get("type") == "key" and isinstance(record.get("code"), int):
        return f"{text}  # {key_name(record['code'])} {'down' if record.get('down') else 'up'}"
    return text


def _key(word: str) -> Union[int, str]:
    # A number is a code; a name goes to the call as it is, so a character follows the layout.
    return int(word) if word.isdigit() else word


def _button(word: str) -> Button:
    return button_of(word)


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
    # X and Y come first when given; without them the click is where the pointer is.
    at: List[Optional[float]] = [None, None]
    if len(words) >= 2 and not words[0].isalpha():
        at, words = [_number(words[0]), _number(words[1])], words[2:]
    if len(words) > 2:
        raise ValueError("usage: click [X Y] [BUTTON] [N]")
    button = _button(words[0]) if words else Button.LEFT
    count = int(_number(words[1])) if len(words) > 1 else 1
    agent.click(at[0], at[1], button, count)


def _layout(agent: Agent, words: List[str]) -> str:
    keys = agent.layout()
    shown = [f"{character} {key_name(code)}{'+shift' if shift else ''}"
             for character, (code, shift) in sorted(keys.items(), key=lambda item: (item[1][1], item[1][0]))]
    return "The keys type, in the layout in force:\n" + _wrap(", ".join(shown))


def _sync(agent: Agent, words: List[str]) -> str:
    record = agent.sync()
    where = f"pointer at ({record['x']}, {record['y']})" if "x" in record else "the system tells no pointer position"
    screens = "; ".join(f"{s['width']}x{s['height']} at ({s['x']}, {s['y']})" for s in record["screens"])
    return f"Everything sent was taken: {where}; screens: {screens or 'none told'}."


# Each shorthand: its usage, the least and most words after its name, and what it does.
SHORTHANDS: Dict[str, Tuple[str, int, int, Callable[[Agent, List[str]], Optional[str]]]] = {
    "key": ("key KEY down|up", 2, 2, lambda agent, w: agent.key(_key(w[0]), _down(w[1]))),
    "tap": ("tap KEY", 1, 1, lambda agent, w: agent.tap(_key(w[0]))),
    "shortcut": ("shortcut KEY KEY ...", 1, 16, lambda agent, w: agent.shortcut(*[_key(word) for word in w])),
    "hotkey": ("hotkey KEY KEY ...", 1, 16, lambda agent, w: agent.hotkey(*[_key(word) for word in w])),
    "move": ("move X Y", 2, 2, lambda agent, w: agent.move(_number(w[0]), _number(w[1]))),
    "moveby": ("moveby DX DY", 2, 2, lambda agent, w: agent.move_by(_number(w[0]), _number(w[1]))),
    "press": ("press [BUTTON]", 0, 1, lambda agent, w: agent.press(_button(w[0]) if w else Button.LEFT)),
    "release": ("release [BUTTON]", 0, 1, _release),
    "click": ("click [X Y] [BUTTON] [N]", 0, 4, _click),
    "drag": ("drag X0 Y0 X1 Y1", 4, 4, lambda agent, w: agent.drag(*[_number(word) for word in w])),
    "scroll": ("scroll DX DY", 2, 2, lambda agent, w: agent.scroll(_number(w[0]), _number(w[1]))),
    "wheel": ("wheel UP [RIGHT]", 1, 2, lambda agent, w: agent.wheel(*[_number(word) for word in w])),
    "ascii": ("ascii", 0, 0, lambda agent, w: agent.ascii_input()),
    "sync": ("sync", 0, 0, _sync),
    "layout": ("layout", 0, 0, _layout),
}

WORDS = sorted([*SHORTHANDS, "type", "help", "quit"])


def complete(line: str, prefix: str) -> List[str]:
    """What Tab offers for the word being typed at the end of line, each with the space that follows it."""
    words = line.split()
    position = len(words) - (0 if line.endswith(" ") or not words else 1)  # the word's index in the line
    command = words[0].lower() if words else ""
    if position == 0:
        choices = WORDS
    elif command == "key":
        choices = key_names() if position == 1 else ["down", "up"] if position == 2 else []
    elif command in ("tap", "shortcut", "hotkey"):
        choices = key_names() if command != "tap" or position == 1 else []
    elif command in ("press", "release", "click"):
        choices = sorted(BUTTON_NAMES)
    else:
        choices = []
    return [choice + " " for choice in choices if choice.startswith(prefix.lower())]


def run_line(agent: Agent, line: str) -> Optional[str]:
    """Carry out one console line; returns text to show, if any. Bad shorthand raises ValueError."""
    stripped = line.strip()
    if not stripped:
        return None
    if stripped[0] in "{[":
        agent.send_line(stripped)  # checked first: a mistake is a ValueError, not a stopped agent
        return None
    name, _, rest = stripped.partition(" ")
    name = name.lower()
    if name == "type":
        agent.type(line.lstrip()[5:])  # the rest of the line as typed, spaces included
        return None
    if name == "help":
        return _help()
    if name not in SHORTHANDS:
        close = difflib.get_close_matches(name, WORDS, n=1)
        hint = f"; did you mean {close[0]!r}?" if close else "."
        raise ValueError(f"unknown command {name!r}{hint} Type help for the list.")
    usage, least, most, run = SHORTHANDS[name]
    words = rest.split()
    if not least <= len(words) <= most:
        raise ValueError(f"usage: {usage}")
    return run(agent, words)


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
        text = annotate(record)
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

    def control_c(signum: int, frame: object) -> None:
        # Only at the prompt: a line half sent to the agent would be a broken one.
        if at_prompt.is_set():
            raise KeyboardInterrupt

    try:
        agent = Agent(args.agent, dry_run=args.dry_run, heartbeat=args.heartbeat, on_record=show, on_stop=stopped)
    except ValueError as error:
        parser.error(str(error))
    try:
        agent.start()
    except AgentStopped as error:
        print(f"{error} {MEANINGS.get(error.status, '')}".rstrip())
        return error.status
    except (OSError, TimeoutError) as error:
        print(f"Cannot start the agent: {sentence(str(error))}")
        return 1
    print(f"hidagent console{' (dry run)' if args.dry_run else ''}: type help for the commands, Ctrl-D to end.")
    if interactive:
        readline.set_completer(lambda prefix, state: (complete(readline.get_line_buffer(), prefix) + [None])[state])
        readline.set_completer_delims(" ")
        readline.parse_and_bind("tab: complete")
    previous = signal.signal(signal.SIGUSR1, interrupt)
    previous_int = signal.signal(signal.SIGINT, control_c)
    by_user = False  # ended by Ctrl-D or quit
    terminal = _foreground(sys.stdin.fileno()) if sys.stdin.isatty() else contextlib.nullcontext()
    try:
        with terminal:
            while not ended.is_set():
                try:
                    at_prompt.set()
                    if ended.is_set():
                        break
                    line = input(prompt)
                except KeyboardInterrupt:
                    say("^C\n")  # the line is dropped; the session goes on
                    continue
                except EOFError:
                    say("\n" if prompt else "")
                    by_user = True
                    break
                except _AgentEnded:
                    say("\r\x1b[K" if interactive else "\n")  # the message goes where the prompt was
                    break
                finally:
                    at_prompt.clear()
                if line.strip().lower() in ("quit", "exit"):
                    by_user = True
                    break
                try:
                    text = run_line(agent, line)
                    if prompt and line.strip():
                        # The line's records show before the next prompt, not across it.
                        agent.sync(SETTLE)
                except ValueError as error:
                    say(f"Error: {sentence(str(error))}\n")
                    continue
                except TimeoutError:
                    text = None  # the records show as they come
                except AgentStopped:
                    break
                if text:
                    say(text + "\n")
    finally:
        signal.signal(signal.SIGUSR1, previous)
        signal.signal(signal.SIGINT, previous_int)
    try:
        status = agent.close()
    except AgentStopped as error:
        status = error.status
    if status is None:
        status = agent.returncode or 0
    say((ENDED if by_user and status == 0 else describe(status)) + "\n")
    return status
