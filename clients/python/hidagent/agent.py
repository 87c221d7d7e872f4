"""Start a hidagent process, send it checked commands, and stop it safely."""

import atexit
import contextlib
import difflib
import json
import math
import numbers
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback
import weakref
from collections import deque
from types import TracebackType
from typing import (IO, Any, Callable, Deque, Dict, FrozenSet, Iterator, List, Mapping, NamedTuple, Optional, Set,
                    Tuple, Type, Union)

from .codes import US_CHARACTERS, Button, Key, button_of, character_keys, is_character, key_code
from .startup import start_reason

TEXT_LIMIT = 512  # UTF-16 code units in one text command
LINE_LIMIT = 8192  # bytes of one command line
POSITION_LIMIT = 150000
SCROLL_LIMIT = 1000
NOTCH = 40  # pixels of one wheel notch
WHEEL_LIMIT = 1000  # notches in one wheel() call
WATCHDOG = 5.0  # the agent stops when a heartbeat is older than this
READY_TIMEOUT = 10.0
STALL = 30.0  # close(): how long the agent may go without answering before it counts as stuck
# How long a gentle stop (SIGTERM; on Windows the closed input and Ctrl+Break) may take before
# the process is killed: the agent's own stop takes about 1 s, a missed heartbeat about 6 s.
STOP_GRACE = WATCHDOG + 2.0
STEP = 1 / 60  # move(duration) and drag(): one step per frame of a 60 Hz display
# Flow control: the seconds of work, by estimate, the agent may have been sent and not yet
# answered. It is all that a controller that dies can leave to be typed after it.
BUDGET = 0.25
GRAIN = BUDGET / 8  # a sync after at most this much work
GAP = 0.01  # and before work written after a pause this long, so that each answer times one burst
# Bytes unanswered at most, whatever the estimate: far below the agent's read-ahead of 1 MiB,
# behind which it could not see a heartbeat.
WINDOW = 256 * 1024
# A character not known to type at once: on X11 one outside the layout borrows a keycode,
# about 60 a second. Text answered in at most FAST a code unit shows its characters are not.
SLOW = 1 / 60
FAST = 1 / 1000
START_COST = 1 / 5000  # seconds per fast character, and per other command, until measured
# Characters nearly every layout has: known fast until slow text shows otherwise. Any other
# known one costs at least OTHER the first time in a command, as a sparse character outside
# the layout types fast but a dense run of them does not.
PLAIN = frozenset(chr(c) for c in range(0x20, 0x7F)) | {"\n", "\t"}
OTHER = BUDGET / 30

REASONS = {
    0: "stopped",
    2: "bad input",
    3: "cannot post input (no permission, or no display or compositor reachable)",
    4: "missed heartbeat",
}

Record = Dict[str, Any]
KeyLike = Union[int, str]
ButtonLike = Union[int, str]


class Screen(NamedTuple):
    """One screen (monitor, output) in global coordinates: its top left corner and size."""

    x: float
    y: float
    width: float
    height: float


def reason(status: int) -> str:
    """The short reason for an agent exit status (a negative one is a signal)."""
    if status in REASONS:
        return REASONS[status]
    if status < 0:
        try:
            return "killed by " + signal.Signals(-status).name
        except ValueError:
            return f"killed by signal {-status}"
    return f"unknown status {status}"


class FailSafeError(Exception):
    """With Agent(failsafe=True): an input call found the pointer in a screen corner and sent nothing."""


class Unfinished(Exception):
    """close() stopped the agent before it had confirmed everything it was sent.

    characters and commands count the text characters and other commands it had not
    confirmed (the final releaseAll among them); status is the agent's exit status.
    """

    def __init__(self, status: int, characters: int, commands: int, text: str) -> None:
        begins = f', from "{text[:20]}"' if text else ""
        other = "other command" if commands == 1 else "other commands"
        ended = "it released everything first" if status == 0 else f"it ended with status {status}: {reason(status)}"
        super().__init__(f"close() stopped the agent before it confirmed {characters} characters of text"
                         f"{begins}, and {commands} {other}; {ended}.")
        self.status = status
        self.characters = characters
        self.commands = commands


class AgentStopped(Exception):
    """The agent ended on its own; status is its exit status, reason what it means."""

    def __init__(self, status: int, reason: str, before_ready: bool = False) -> None:
        when = " before it was ready," if before_ready else ""
        super().__init__(f"The agent stopped{when} with status {status}: {reason}.")
        self.status = status
        self.reason = reason


def find_agent(path: Optional[str] = None) -> str:
    """The agent to run: path, else $HIDAGENT, else hidagent on PATH."""
    found = path or os.environ.get("HIDAGENT") or shutil.which("hidagent")
    if not found:
        raise FileNotFoundError(
            "No hidagent found. Pass path=, set HIDAGENT, or put hidagent on PATH"
            " (pip installs only the library; build the agent with make install)."
        )
    return found


def _real(name: str, value: Any, limit: float) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a finite number, not {value!r}")
    # An int too large for a float is out of range, not an error of its own.
    if not isinstance(value, numbers.Integral) and not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, not {value!r}")
    if abs(value) > limit:
        raise ValueError(f"{name} must be from {-limit} to {limit}, not {value!r}")
    # Whole numbers go out as JSON integers, the way the agent writes them back.
    return int(value) if isinstance(value, numbers.Integral) else float(value)


def _whole(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be an int from {low} to {high}, not {value!r}")
    if not low <= int(value) <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {value!r}")
    return int(value)


def _seconds(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 <= value < math.inf:
        raise ValueError(f"{name} must be seconds, 0 or more, not {value!r}")
    return float(value)


def _text(text: Any) -> str:
    if not isinstance(text, str):
        raise ValueError(f"text must be a str, not {text!r}")
    try:
        text.encode("utf-16-le")
    except UnicodeEncodeError as error:
        raise ValueError(f"text must not hold a lone surrogate (at index {error.start})") from None
    return text


def _units(char: str) -> int:
    return 2 if ord(char) > 0xFFFF else 1


def split_text(text: str, limit: int = TEXT_LIMIT) -> List[str]:
    """Cut text into pieces of at most limit UTF-16 code units, keeping each character whole."""
    pieces: List[str] = []
    start = 0
    size = 0
    for index, char in enumerate(text):
        if size + _units(char) > limit:
            pieces.append(text[start:index])
            start, size = index, 0
        size += _units(char)
    if start < len(text):
        pieces.append(text[start:])
    return pieces


# The checks of raw command lines, as the agent makes them.
def _whole_json(name: str, value: Any, low: int, high: int) -> int:
    # JSON has one kind of number: 3.0 is as whole as 3.
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    return _whole(name, value, low, high)


def _check_key(command: Mapping[str, Any]) -> None:
    _whole_json("code", command.get("code"), 0, 127)
    if not isinstance(command.get("down"), bool):
        raise ValueError(f"down must be true or false, not {command.get('down')!r}")


def _check_pointer(command: Mapping[str, Any]) -> None:
    _real("x", command.get("x"), POSITION_LIMIT)
    _real("y", command.get("y"), POSITION_LIMIT)
    _whole_json("buttons", command.get("buttons"), 0, 7)


def _check_wheel(command: Mapping[str, Any]) -> None:
    _real("x", command.get("x"), SCROLL_LIMIT)
    _real("y", command.get("y"), SCROLL_LIMIT)


def _check_text(command: Mapping[str, Any]) -> None:
    text = _text(command.get("text"))
    if not text or sum(_units(c) for c in text) > TEXT_LIMIT:
        raise ValueError(f"text must hold 1 to {TEXT_LIMIT} UTF-16 code units")


CHECKS: Dict[str, Callable[[Mapping[str, Any]], None]] = {
    "heartbeat": lambda command: None,
    "releaseAll": lambda command: None,
    "asciiInput": lambda command: None,
    "sync": lambda command: None,
    "layout": lambda command: None,
    "key": _check_key,
    "pointer": _check_pointer,
    "wheel": _check_wheel,
    "text": _check_text,
}


def check_line(line: str) -> Record:
    """The command of a raw line, checked as the agent checks it; ValueError says what it would refuse."""
    if "\n" in line:
        raise ValueError("line must not hold a line feed")
    if len(line.encode("utf-8", "surrogatepass")) > LINE_LIMIT:
        raise ValueError(f"line must be at most {LINE_LIMIT} bytes")
    try:
        command = json.loads(line)
    except ValueError as error:
        raise ValueError(f"not JSON: {error}") from None
    if not isinstance(command, dict):
        raise ValueError("a command must be a JSON object")
    kind = command.get("type")
    if kind not in CHECKS:
        close = difflib.get_close_matches(str(kind), CHECKS, n=1)
        hint = f"; did you mean {close[0]!r}?" if close else ""
        raise ValueError(f"unknown type {kind!r}{hint}")
    CHECKS[kind](command)
    return command


def _key_lines(codes: List[int], down: bool) -> List[Record]:
    return [{"type": "key", "code": code, "down": down} for code in codes]


def _split_chord(name: str) -> List[str]:
    # "ctrl+c" is ["ctrl", "c"], "ctrl++" ["ctrl", "+"]; a name without "+" is itself.
    if "+" not in name:
        return [name]
    plus = name.endswith("++")
    parts = (name[:-2] if plus else name).split("+") + (["+"] if plus else [])
    if any(not part.strip() for part in parts):
        raise ValueError(f"{name!r} is no chord of key names such as 'ctrl+c'")
    return [part.strip() for part in parts]


def _nearest(value: float) -> int:
    # To the nearest whole number, halves away from zero, as the agent rounds positions.
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def _on_screens(x: int, y: int, screens: List[Record]) -> Tuple[int, int]:
    # The point itself when a screen holds it, else the nearest point of the nearest screen.
    best: Optional[Tuple[int, int]] = None
    for s in screens:
        left, top = _nearest(s["x"]), _nearest(s["y"])
        right, bottom = _nearest(s["x"] + s["width"]) - 1, _nearest(s["y"] + s["height"]) - 1
        point = (min(max(x, left), right), min(max(y, top), bottom))
        if best is None or (point[0] - x) ** 2 + (point[1] - y) ** 2 < (best[0] - x) ** 2 + (best[1] - y) ** 2:
            best = point
    return best if best is not None else (x, y)


def _line(command: Mapping[str, Any]) -> bytes:
    return json.dumps(command, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"


HEARTBEAT = _line({"type": "heartbeat"})
RELEASE_ALL = _line({"type": "releaseAll"})
SYNC = _line({"type": "sync"})
LAYOUT = _line({"type": "layout"})


class _Pending:
    """A sync command and the work written before it since the sync before, until answered."""

    def __init__(self, shown: bool = False) -> None:
        self.shown = shown  # a raw line's: its record goes to records() like any other
        self.record: Optional[Record] = None
        self.cost = 0.0  # estimated seconds of the work
        self.bytes = 0
        self.characters = 0  # text characters and other commands in it
        self.commands = 0
        self.text = ""  # the first of its text commands
        self.units = 0  # of its text, in UTF-16 code units
        self.distinct: Set[str] = set()  # the characters of its text
        self.sent = 0.0  # when its first and its last command were written
        self.last = 0.0


# Agents started and not yet closed, stopped when the interpreter exits.
_open: "weakref.WeakSet[Agent]" = weakref.WeakSet()


@atexit.register
def _close_open_agents() -> None:
    interrupted = isinstance(getattr(sys, "last_value", None), KeyboardInterrupt)
    for agent in list(_open):
        try:
            agent.close(timeout=0 if interrupted else None)
        except Exception:
            pass


class Agent:
    """One hidagent process: a context manager whose methods are the agent's commands.

    Every command is checked before anything is written, so the agent is never sent a
    line it would reject; a bad argument raises ValueError. A daemon thread sends a
    heartbeat every `heartbeat` seconds (None sends none), and a reader thread keeps
    the agent's output drained. After the agent has ended on its own, the next call
    raises AgentStopped.

    Keys are Key members, codes from 0 to 127 or names ("ctrl", "enter", see
    key_code()); a name that is a character ("z", "!") is the key that types it in
    the layout in force, with Shift when it needs it. Buttons are Button members or
    "left", "right", "middle". Releasing a key or button that is not held does nothing.
    Coordinates are in the global coordinates of the desktop: pixels on X11 and
    Wayland, points on macOS (a HiDPI screen has two pixels per point), with the
    origin at the top left of the primary screen, so screens left of or above it
    have negative coordinates. The system keeps the pointer on the screens, as a
    physical pointer stops at the edge; position() tells where it went.

    Flow control: the agent is never more than about a quarter of a second of work
    behind. A call writes its commands as the agent's answers leave room, so it
    returns once all but that much of its input has landed: type() blocks until
    the text is typed but for the last quarter second. A controller that dies
    therefore leaves no more than that to be typed after it. sync() waits for the
    rest, and Agent(sync=True) does after every call.

    Calls may come from any thread: one lock covers the library's state and its
    writes, so each call's commands go out together and in order. Calls with a
    duration or an interval let other threads in between their steps.
    """

    def __init__(
        self,
        path: Optional[str] = None,
        *,
        dry_run: bool = False,
        heartbeat: Optional[float] = 2.0,
        sync: bool = False,
        failsafe: bool = False,
        env: Optional[Mapping[str, str]] = None,
        on_record: Optional[Callable[[Record], None]] = None,
        on_stop: Optional[Callable[[int], None]] = None,
    ) -> None:
        """Set up, without starting; env replaces the environment as in subprocess.

        sync=True waits after every call until the system has taken its input.
        failsafe=True makes every input call raise FailSafeError, sending nothing,
        while the pointer sits in a corner of a screen; it costs one position query
        (a round trip to the agent) per call.
        on_record is called from the reader thread with each record as it arrives;
        on_stop with the exit status when the agent ends on its own.
        """
        if heartbeat is not None and (
            isinstance(heartbeat, bool)
            or not isinstance(heartbeat, numbers.Real)
            or not 0 < float(heartbeat) < WATCHDOG
        ):
            raise ValueError(f"heartbeat must be None or seconds above 0 and below {WATCHDOG}, not {heartbeat!r}")
        self.path = path
        self.dry_run = dry_run
        self.heartbeat = heartbeat
        self.sync_each = sync
        self.failsafe = failsafe
        self.env = env
        self._on_record = on_record
        self._on_stop = on_stop
        self._process: Optional["subprocess.Popen[bytes]"] = None
        self._stdin: Optional[IO[bytes]] = None
        # The one lock of the callers' state (buttons, position, closing) and of every write.
        self._lock = threading.RLock()
        # What the reader thread fills: records, answers, readiness and the end. The reader
        # never waits for _lock, so a writer blocked on a full pipe cannot block it.
        self._state = threading.Condition(threading.Lock())
        self._records: List[Record] = []
        self._pending: Deque[_Pending] = deque()
        self._layouts: Deque[_Pending] = deque()  # layout commands written and not yet answered
        self._batch = _Pending()  # the work written since the last sync
        # What the answers taught: the characters that type at once, and the seconds
        # a fast character and another command take. Only the reader changes them.
        self._known: Set[str] = set(PLAIN)
        self._character_cost = START_COST
        self._command_cost = START_COST
        self._answered_at = 0.0
        self._shared_console = True  # Windows: whether the agent shares the controller's console
        self._answered = 0  # records read, for telling that the agent makes progress
        self._ready = False
        self._ended = False
        self._closing = False
        self._closed = False
        self._reported = False
        self._last_beat = 0.0
        self._stop_beating = threading.Event()
        self._threads: List[threading.Thread] = []
        self._buttons = 0
        self._keys: Set[int] = set()  # the codes of the keys the library pressed and has not released
        self._position: Optional[Tuple[float, float]] = None

    # Lifecycle

    def start(self) -> "Agent":
        """Start the agent and wait for its ready record."""
        if self._process is not None:
            raise RuntimeError("the agent was already started")
        command = [find_agent(self.path)] + (["--dry-run"] if self.dry_run else [])
        env = dict(self.env) if self.env is not None else None
        # A session of its own: the terminal's Ctrl-C and Ctrl-Z reach only this process,
        # which stops the agent itself (close(), atexit, or end of input when it dies).
        own: Dict[str, Any] = {"start_new_session": True}
        if os.name == "nt":
            # A process group of its own, for Ctrl+Break. A controller without a console
            # (pythonw, IDLE) gives it a hidden one: no window opens to take the focus.
            self._shared_console = _has_console()
            flags = subprocess.CREATE_NEW_PROCESS_GROUP  # type: ignore[attr-defined]
            own = {"creationflags": flags if self._shared_console else flags | subprocess.CREATE_NO_WINDOW}  # type: ignore[attr-defined]
        self._process = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, **own  # type: ignore[call-overload]
        )
        self._stdin = self._process.stdin
        self._spawn(self._read)
        with self._state:
            self._state.wait_for(lambda: self._ready or self._ended, READY_TIMEOUT)
            ready, ended = self._ready, self._ended
        if not ready:
            self._close_input()
            status = self._end(self._process)
            self._closed = self._reported = True
            self._join()
            if ended:
                why = start_reason(status, env if env is not None else os.environ, reason(status))
                raise AgentStopped(status, why, before_ready=True)
            raise TimeoutError(f"The agent wrote no ready record within {READY_TIMEOUT} s.")
        _open.add(self)
        self._last_beat = time.monotonic()
        if self.heartbeat is not None:
            self._spawn(self._beat)
        return self

    def close(self, timeout: Optional[float] = None) -> Optional[int]:
        """Release everything, wait for the agent to confirm it, end its input; returns the exit status.

        close() writes releaseAll and a sync, and goes on sending heartbeats until
        the agent answers that sync, which tells that everything it was sent has been
        carried out; then it closes the agent's input, and the agent ends with 0. With
        flow control that answer comes within about a quarter of a second.

        With a timeout in seconds, or when the agent answers nothing for 30 s, close()
        stops it instead: SIGTERM (on Windows its input closed and Ctrl+Break), which
        releases everything before it ends; only an agent that has not ended after
        another 7 s is killed. Work cut short that way raises Unfinished, which names
        what was not carried out. Leaving a with block by Ctrl-C is close(timeout=0).
        A call of another thread that waits for room meanwhile raises RuntimeError.

        Raises AgentStopped when the agent had ended on its own and no call has said so
        yet, or when it ends with a status other than 0. None when it was never started.
        """
        if timeout is not None:
            timeout = _seconds("timeout", timeout)
        deadline = None if timeout is None else time.monotonic() + timeout
        process = self._process
        if process is None:
            return None
        # Under _state, not _lock: a call of another thread waiting for room gives up at once.
        with self._state:
            already = self._closing
            self._closing = True
            self._state.notify_all()
        if already:  # closed before, or being closed by another thread
            return process.wait()
        _open.discard(self)
        ended_before = self._ended or process.poll() is not None
        final = None
        if not ended_before:
            with self._lock:
                self._write_lines([RELEASE_ALL], quiet=True)
                self._batch.commands += 1
                final = self._write_lines([SYNC], sync_last=True, quiet=True)
        # The heartbeat thread goes on until the final answer.
        cut = final is not None and not self._await(final, deadline) and not self._ended
        self._stop_beating.set()
        self._close_input()
        if cut:
            with self._state:
                undone = list(self._pending) + [self._batch]
            status = self._end(process)
        else:
            try:
                status = process.wait(STOP_GRACE)  # at end of input, with nothing left to do
            except subprocess.TimeoutExpired:
                status = self._end(process)
        self._join()
        self._closed = True
        if cut:
            self._reported = True
            raise Unfinished(status, sum(p.characters for p in undone), sum(p.commands for p in undone),
                             next((p.text for p in undone if p.text), ""))
        if (ended_before or status != 0) and not self._reported:
            self._reported = True
            raise AgentStopped(status, reason(status))
        return status

    def _await(self, final: _Pending, deadline: Optional[float]) -> bool:
        """Wait for the final answer until the deadline, or until the agent ends or stalls."""
        answered = -1
        last_progress = time.monotonic()
        with self._state:
            while final.record is None and not self._ended:
                now = time.monotonic()
                if self._answered != answered:
                    answered, last_progress = self._answered, now
                if (deadline is not None and now >= deadline) or now - last_progress >= STALL:
                    return False
                self._state.wait(min(0.1, deadline - now) if deadline is not None else 0.1)
            return final.record is not None

    def _close_input(self) -> None:
        with self._lock:
            assert self._stdin is not None
            try:
                self._stdin.close()
            except OSError:
                pass

    def _end(self, process: "subprocess.Popen[bytes]") -> int:
        """End a running agent, gentlest first: every way but the last lets it release everything."""
        if process.poll() is None:
            try:
                if os.name == "nt":
                    # Its input is closed already; Ctrl+Break is its SIGTERM.
                    _ctrl_break(process.pid, self._shared_console)
                else:
                    process.terminate()
            except OSError:
                pass  # it has just ended
        try:
            return process.wait(STOP_GRACE)
        except subprocess.TimeoutExpired:
            process.kill()  # SIGKILL, TerminateProcess: nothing is released
            return process.wait()

    def __enter__(self) -> "Agent":
        return self.start()

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        if kind is None:
            self.close()
            return
        try:
            # Ctrl-C asks to stop: what is still queued is dropped, everything is released.
            self.close(timeout=0 if issubclass(kind, KeyboardInterrupt) else None)
        except (AgentStopped, Unfinished):
            pass  # the error already in flight says more

    @property
    def pid(self) -> Optional[int]:
        """The agent's process id, once started."""
        return self._process.pid if self._process else None

    @property
    def returncode(self) -> Optional[int]:
        """The agent's exit status, or None while it runs."""
        return self._process.poll() if self._process else None

    @property
    def buttons(self) -> int:
        """The mask of the buttons the agent was told to hold."""
        return self._buttons

    def records(self) -> List[Record]:
        """The records read so far after the ready record, in order (dry run only has any).

        The answers to sync() and to the library's own syncs are not among them.
        """
        with self._state:
            return list(self._records)

    # Delivery and the screen

    def sync(self, timeout: Optional[float] = None) -> Record:
        """Wait until the system has taken every event sent so far; returns the agent's sync record.

        The record holds "screens", a list of {"x", "y", "width", "height"} (the
        primary screen first; empty in dry run), and "x", "y": the pointer as the
        system has it, left out where the system tells none (Wayland). In dry run
        the position is the one the commands set.
        """
        return self._answer(self._request_sync(), timeout)

    def position(self) -> Tuple[int, int]:
        """The pointer position as the system has it, after everything sent so far, in whole pixels (points).

        It is kept on the screens, as the system keeps the pointer. Where the system
        tells none (Wayland), it is the last position sent, or (0, 0) before any.
        """
        return self._where(self.sync())

    def screens(self) -> List[Screen]:
        """The screens, the primary one first (none in dry run)."""
        return [Screen(s["x"], s["y"], s["width"], s["height"]) for s in self.sync()["screens"]]

    def size(self) -> Optional[Tuple[float, float]]:
        """The width and height of the primary screen, or None when the system tells none."""
        screens = self.screens()
        return (screens[0].width, screens[0].height) if screens else None

    def layout(self) -> Dict[str, Tuple[int, bool]]:
        """The characters the keys type in the keyboard layout in force now, asked of the agent.

        Each character maps to its key's code and whether it needs Shift. Where
        the agent can tell none, and in dry run, this is what a US keyboard types.
        """
        record = self._answer(self._request(LAYOUT, self._layouts, shown=False), None)
        if "plain" not in record:
            return dict(US_CHARACTERS)
        return character_keys(record["plain"], record["shift"])

    # Keys

    def key(self, key: KeyLike, down: bool) -> None:
        """Press (down=True) or release a key: a Key, a code 0 to 127, or a name such as "shift" or "z".

        Releasing a key that is not held does nothing, as for buttons.
        """
        if not isinstance(down, bool):
            raise ValueError(f"down must be True or False, not {down!r}")
        codes = self._codes([key])
        self._guard()
        with self._lock:
            self._send(*_key_lines(self._press(codes) if down else self._release(codes), down))

    def tap(self, key: KeyLike) -> None:
        """Press and release a key."""
        self._chord(self._codes([key]))

    def shortcut(self, *keys: KeyLike) -> None:
        """Press the keys in order and release them in reverse: shortcut("ctrl", "s"), or shortcut("ctrl+s")."""
        if not keys:
            raise ValueError("shortcut needs at least one key")
        self._chord(self._codes(keys))

    hotkey = shortcut

    @contextlib.contextmanager
    def hold(self, *keys: KeyLike) -> Iterator["Agent"]:
        """Hold keys down for a with block: with agent.hold("shift"): agent.click(10, 20).

        They are pressed in order and released in reverse when the block ends, also on an error.
        """
        if not keys:
            raise ValueError("hold needs at least one key")
        codes = self._codes(keys)
        self._guard()
        with self._lock:
            pressed = self._press(codes)
            self._send(*_key_lines(pressed, True))
        try:
            yield self
        finally:
            if not self._ended and not self._closing:
                with self._lock:
                    self._send(*_key_lines(self._release(pressed), False))

    # Pointer

    def move(self, x: float, y: float, duration: float = 0) -> None:
        """Move the pointer to (x, y), keeping the held buttons (a drag when any is held).

        With a duration in seconds, the pointer goes there in a straight line, one step
        per frame of a 60 Hz display, from where it really is.
        """
        x = _real("x", x, POSITION_LIMIT)
        y = _real("y", y, POSITION_LIMIT)
        duration = _seconds("duration", duration)
        self._glide(None, x, y, duration, self._guard())

    def move_by(self, dx: float, dy: float, duration: float = 0) -> None:
        """Move the pointer by (dx, dy) from where it really is, as move() does."""
        dx = _real("dx", dx, 2 * POSITION_LIMIT)
        dy = _real("dy", dy, 2 * POSITION_LIMIT)
        duration = _seconds("duration", duration)
        start = self._here(self._guard())
        x = _real("x", start[0] + dx, POSITION_LIMIT)
        y = _real("y", start[1] + dy, POSITION_LIMIT)
        self._glide(start, x, y, duration, start)

    def press(self, button: ButtonLike = Button.LEFT) -> None:
        """Press a button where the pointer really is."""
        button = button_of(button)
        where = self._here(self._guard())
        with self._lock:
            if self._buttons & button:
                raise ValueError(f"button {button.name.lower()} is already down")
            self._send(self._pointer(*where, self._buttons | button), settle=False)
            self._buttons |= button
            self._position = where
        self._settle()

    def release(self, button: ButtonLike = Button.LEFT) -> None:
        """Release a held button where the pointer really is; a button not held is left as it is."""
        button = button_of(button)
        if not self._buttons & button:
            return
        self._release_at(button, self._here(self._guard()))

    def click(self, x: Optional[float] = None, y: Optional[float] = None, button: ButtonLike = Button.LEFT,
              count: int = 1) -> None:
        """Click count times (1 to 3) at (x, y), or where the pointer really is, as one multiple click.

        As with a real mouse, clicks in quick succession at one spot add up: two calls
        with count=1 make a double click, and a press right after a click at the same
        spot is the second click of a double click.
        """
        if (x is None) != (y is None):
            raise ValueError("click needs both x and y, or neither (then where the pointer is)")
        if x is not None:
            x = _real("x", x, POSITION_LIMIT)
            y = _real("y", y, POSITION_LIMIT)
        button = button_of(button)
        count = _whole("count", count, 1, 3)
        known = self._guard()
        if x is None or y is None:
            x, y = self._here(known)
        with self._lock:
            if self._buttons & button:
                raise ValueError(f"button {button.name.lower()} is already down")
            down = self._pointer(x, y, self._buttons | button)
            up = self._pointer(x, y, self._buttons)
            self._send(*[down, up] * count, settle=False)
            self._position = (x, y)
        self._settle()

    def double_click(self, x: Optional[float] = None, y: Optional[float] = None,
                     button: ButtonLike = Button.LEFT) -> None:
        """Click twice at (x, y), or where the pointer really is: a double click."""
        self.click(x, y, button, 2)

    def right_click(self, x: Optional[float] = None, y: Optional[float] = None) -> None:
        """Click the right button at (x, y), or where the pointer really is."""
        self.click(x, y, Button.RIGHT)

    def drag(self, x0: float, y0: float, x1: float, y1: float, button: ButtonLike = Button.LEFT,
             duration: float = 0.2) -> None:
        """Press at (x0, y0), move to (x1, y1) over duration seconds, and release there."""
        button = button_of(button)
        self.move(x0, y0)
        self.press(button)
        try:
            self.move(x1, y1, duration)
        finally:
            if not self._ended and not self._closing:
                self._release_at(button, (x1, y1))

    def scroll(self, dx: float = 0, dy: float = 0, x: Optional[float] = None, y: Optional[float] = None) -> None:
        """Scroll by dx and dy pixels where the pointer is, or at (x, y): positive dy scrolls down, dx right.

        This is the sign of the content's motion on macOS and the opposite of pynput's
        and PyAutoGUI's; wheel() takes notches with theirs. Amounts up to 40,000
        pixels (1000 notches) go out in commands of at most 1000. On Linux 40 pixels
        make one wheel notch, and less is kept until it adds up to one.
        """
        dx = _real("dx", dx, WHEEL_LIMIT * NOTCH)
        dy = _real("dy", dy, WHEEL_LIMIT * NOTCH)
        self._scroll(dx, dy, x, y)

    def wheel(self, up: float = 0, right: float = 0, x: Optional[float] = None, y: Optional[float] = None) -> None:
        """Turn the wheel by notches (40 pixels each) where the pointer is, or at (x, y).

        Positive up scrolls up, positive right scrolls right: the sign of pynput
        and PyAutoGUI, so wheel(-3) scrolls down three notches.
        """
        up = _real("up", up, WHEEL_LIMIT)
        right = _real("right", right, WHEEL_LIMIT)
        # Pixels with the command's sign (positive down); "or 0" turns -0.0 into 0.
        self._scroll(right * NOTCH or 0, -up * NOTCH or 0, x, y)

    # Text and the rest

    def type(self, text: str, interval: float = 0) -> None:
        """Type text of any length; returns once all of it but the last quarter second is typed.

        It goes in commands of at most 512 UTF-16 code units, fewer where the text is
        slow to type (on X11, about 15 distinct characters outside the layout).
        With an interval in seconds, one character at a time with that pause between.
        """
        text = _text(text)
        interval = _seconds("interval", interval)
        self._guard()
        for index, part in enumerate(list(text) if interval else [text]):
            if index:
                time.sleep(interval)
                self._guard()
            with self._lock:
                for piece, cost, distinct in self._pieces(part):
                    self._put(_line({"type": "text", "text": piece}), cost, piece, distinct)
        self._settle()

    def ascii_input(self) -> None:
        """Switch an input method to the ASCII-capable keyboard layout (undone when the agent stops)."""
        self._send({"type": "asciiInput"})

    def release_all(self) -> None:
        """Release every held key and button and forget the click history."""
        with self._lock:
            self._send({"type": "releaseAll"}, settle=False)
            self._buttons = 0
            self._keys.clear()
        self._settle()

    def send_line(self, line: str, check: bool = True) -> None:
        """Send one raw command line, checked first as the agent would (ValueError) unless check=False.

        The library's idea of the pointer position, the buttons and the keys held does
        not follow raw lines. An unchecked line the agent rejects stops it with status 2.
        """
        if "\n" in line:
            raise ValueError("line must not hold a line feed")
        if check:
            command: Any = check_line(line)
        else:
            try:
                command = json.loads(line)
            except ValueError:
                command = None
        data = line.encode("utf-8", "surrogatepass") + b"\n"
        kind = command.get("type") if isinstance(command, dict) else None
        with self._lock:
            # An answer is told apart from the library's own by the order they were sent in.
            if kind == "sync":
                self._write_lines([data], sync_last=True, shown=True)
            elif kind == "layout":
                self._request(data, self._layouts, shown=True)
            elif kind == "text" and isinstance(command.get("text"), str):
                self._put(data, sum(cost for _, cost, _ in self._pieces(command["text"], math.inf)), commands=1)
            else:
                self._put(data, self._command_cost, commands=1)

    # Inside

    def _pointer(self, x: float, y: float, buttons: int) -> Record:
        return {"type": "pointer", "x": x, "y": y, "buttons": buttons}

    def _move(self, x: float, y: float) -> None:
        self._send(self._pointer(x, y, self._buttons), settle=False)
        self._position = (x, y)

    def _glide(self, start: Optional[Tuple[float, float]], x: float, y: float, duration: float,
               known: Optional[Tuple[int, int]]) -> None:
        # In steps of a frame from start (where the pointer is, when None), checking the failsafe before each.
        steps = max(1, int(duration / STEP))
        if steps > 1 and start is None:
            start = self._here(known)
        began = time.monotonic()
        for step in range(1, steps + 1):
            if step > 1:
                time.sleep(max(0.0, began + (step - 1) * STEP - time.monotonic()))
                self._guard()
            with self._lock:
                if start is None:
                    self._move(x, y)
                else:
                    self._move(start[0] + (x - start[0]) * step / steps, start[1] + (y - start[1]) * step / steps)
        self._settle()

    def _release_at(self, button: Button, where: Tuple[float, float]) -> None:
        with self._lock:
            if not self._buttons & button:
                return
            self._send(self._pointer(*where, self._buttons & ~button), settle=False)
            self._buttons &= ~button
            self._position = where
        self._settle()

    def _scroll(self, dx: float, dy: float, x: Optional[float], y: Optional[float]) -> None:
        if (x is None) != (y is None):
            raise ValueError("scroll needs both x and y, or neither (then where the pointer is)")
        if x is not None:
            x = _real("x", x, POSITION_LIMIT)
            y = _real("y", y, POSITION_LIMIT)
        known = self._guard()
        commands = []
        while dx or dy or not commands:  # in commands of at most 1000 pixels
            step_x = max(-SCROLL_LIMIT, min(SCROLL_LIMIT, dx))
            step_y = max(-SCROLL_LIMIT, min(SCROLL_LIMIT, dy))
            commands.append({"type": "wheel", "x": step_x, "y": step_y})
            dx, dy = dx - step_x, dy - step_y
        if x is not None and y is not None:
            self._glide(None, x, y, 0, known)
        self._send(*commands)

    def _where(self, record: Record) -> Tuple[int, int]:
        # Whole pixels on the screens: the system's position, else the last one sent.
        if "x" in record:
            x, y = record["x"], record["y"]
        else:
            x, y = self._position or (0, 0)
        return _on_screens(_nearest(x), _nearest(y), record["screens"])

    def _here(self, known: Optional[Tuple[int, int]]) -> Tuple[int, int]:
        # Where the pointer is: as the failsafe just found it, else asked of the agent.
        return known if known is not None else self.position()

    def _guard(self) -> Optional[Tuple[int, int]]:
        """With failsafe on, raise FailSafeError while the pointer sits in a screen corner; its position."""
        if not self.failsafe:
            return None
        record = self.sync()
        where = self._where(record)
        for s in record["screens"]:
            left, top = _nearest(s["x"]), _nearest(s["y"])
            right, bottom = _nearest(s["x"] + s["width"]) - 1, _nearest(s["y"] + s["height"]) - 1
            if where in ((left, top), (right, top), (left, bottom), (right, bottom)):
                raise FailSafeError(f"The pointer is in a screen corner, at {where}: the failsafe sends nothing"
                                    " while it is there.")
        return where

    def _codes(self, keys: Any) -> List[int]:
        # The key codes of the keys in order: a character the layout types with Shift
        # brings Shift before its key; "ctrl+c" names two keys.
        names: List[KeyLike] = []
        for key in keys:
            names.extend(_split_chord(key) if isinstance(key, str) and len(key) > 1 else [key])
        layout = self.layout() if any(is_character(name) for name in names) else {}
        codes: List[int] = []
        for name in names:
            if not is_character(name):
                codes.append(key_code(name))
                continue
            assert isinstance(name, str)
            found = layout.get(name) or US_CHARACTERS.get(name)
            if found is None:
                raise ValueError(f"no key types {name!r} in the keyboard layout in use; type() types any text")
            code, shift = found
            codes.extend([Key.SHIFT, code] if shift else [code])
        return codes

    def _press(self, codes: List[int]) -> List[int]:
        # The keys to press, in order: each once, and none already held. Hold _lock.
        pressed = [code for code in dict.fromkeys(codes) if code not in self._keys]
        self._keys.update(pressed)
        return pressed

    def _release(self, codes: List[int]) -> List[int]:
        # The keys to release, in reverse order: each once, and only those held. Hold _lock.
        released = [code for code in reversed(list(dict.fromkeys(codes))) if code in self._keys]
        self._keys.difference_update(released)
        return released

    def _chord(self, codes: List[int]) -> None:
        # Pressed in order and released in reverse; keys held before stay held.
        self._guard()
        with self._lock:
            pressed = self._press(codes)
            self._send(*_key_lines(pressed, True), *_key_lines(self._release(pressed), False))

    def _request(self, line: bytes, waiting: Deque[_Pending], shown: bool) -> _Pending:
        # A command the agent answers with a record of its own, matched in the order sent.
        pending = _Pending(shown)
        with self._lock:
            with self._state:
                waiting.append(pending)
            self._write_lines([line])
        return pending

    def _answer(self, pending: _Pending, timeout: Optional[float]) -> Record:
        with self._state:
            if not self._state.wait_for(lambda: pending.record is not None or self._ended, timeout):
                raise TimeoutError(f"The agent did not answer within {timeout} s.")
            record = pending.record
        if record is None:
            assert self._process is not None
            self._stopped(self._process.wait())
        return record  # type: ignore[return-value]

    def _send(self, *commands: Mapping[str, Any], settle: bool = True) -> None:
        with self._lock:
            for command in commands:
                self._put(_line(command), self._command_cost, commands=1)
        if settle:
            self._settle()

    def _settle(self) -> None:
        if self.sync_each:
            self.sync()

    def _request_sync(self) -> _Pending:
        with self._lock:
            return self._write_lines([SYNC], sync_last=True)  # type: ignore[return-value]

    def _pieces(self, text: str, budget: float = BUDGET) -> Iterator[Tuple[str, float, FrozenSet[str]]]:
        """Text cut into commands of at most 512 units and the budget: each with its cost and characters.

        The pieces are cut as they are taken, so what the answers teach meanwhile counts.
        """
        start = 0
        while start < len(text):
            # Most text is known characters of PLAIN, one unit each: a whole command at once.
            chunk = text[start:start + TEXT_LIMIT]
            distinct = frozenset(chunk)
            cost = len(chunk) * self._character_cost
            if distinct <= PLAIN and distinct <= self._known and cost <= budget:
                start += len(chunk)
                yield chunk, cost, distinct
                continue
            size = 0
            cost = 0.0
            seen: Set[str] = set()
            end = start
            for char in text[start:start + TEXT_LIMIT]:
                more = self._cost(char, seen)
                if end > start and (size + _units(char) > TEXT_LIMIT or cost + more > budget):
                    break
                seen.add(char)
                size += _units(char)
                cost += more
                end += 1
            yield text[start:end], cost, frozenset(seen)
            start = end

    def _cost(self, char: str, seen: Set[str]) -> float:
        """The estimated seconds of typing char, after the characters seen in its command."""
        if char in seen:
            return self._character_cost
        if char not in self._known:
            return SLOW
        return self._character_cost if char in PLAIN else max(OTHER, self._character_cost)

    def _put(self, line: bytes, cost: float, text: str = "", distinct: FrozenSet[str] = frozenset(),
             commands: int = 0) -> None:
        """Write one command once the agent's unanswered work leaves room for it. Hold _lock.

        Text and other commands go in separate batches, so that each answer tells how fast one kind went.
        """
        batch = self._batch
        if batch.cost and (bool(batch.units) != bool(text) or time.monotonic() - batch.last > GAP):
            self._write_lines([SYNC], sync_last=True)
        self._make_room(cost, len(line))
        self._write_lines([line])
        with self._state:
            batch = self._batch
            batch.last = time.monotonic()
            batch.sent = batch.sent or batch.last
            batch.cost += cost
            batch.bytes += len(line)
            batch.commands += commands
            if text:
                batch.text = batch.text or text
                batch.characters += len(text)
                batch.units += len(text.encode("utf-16-le")) // 2
                batch.distinct |= distinct
        if batch.cost >= GRAIN:
            self._write_lines([SYNC], sync_last=True)

    def _make_room(self, cost: float, size: int) -> None:
        """Wait, sending heartbeats, until the work unanswered leaves room for cost and size more. Hold _lock."""
        while True:
            with self._state:
                work = [self._batch, *self._pending]
                seconds = sum(pending.cost for pending in work)
                size_before = sum(pending.bytes for pending in work)
                if (self._ended or self._closing or not size_before
                        or (seconds + cost <= BUDGET and size_before + size <= WINDOW)):
                    return  # the write that follows says when the agent has ended or is closing
                if self._pending:
                    self._state.wait(0.1 if self.heartbeat is None else self.heartbeat / 2)
            if not self._pending:  # only work without a sync behind it is in the way
                self._write_lines([SYNC], sync_last=True)
            try:
                self._beat_if_due()
            except (OSError, ValueError):
                pass  # the agent has ended: the reader is about to say so

    def _beat_if_due(self) -> None:
        """Write a heartbeat when one is due. Hold _lock; a failed write is seen by the reader."""
        if self.heartbeat is not None and time.monotonic() - self._last_beat >= self.heartbeat:
            assert self._stdin is not None
            self._stdin.write(HEARTBEAT)
            self._stdin.flush()
            self._last_beat = time.monotonic()

    def _write_lines(self, lines: List[bytes], sync_last: bool = False, shown: bool = False,
                     quiet: bool = False) -> Optional[_Pending]:
        """Write each line in turn, with a heartbeat first whenever one is due. Hold _lock.

        With sync_last the last line is a sync: the work written since the sync before is
        then waiting for its answer.
        """
        process = self._process
        if process is None:
            raise RuntimeError("the agent is not started")
        if not quiet:
            if self._closed or self._closing:
                raise RuntimeError("the agent is closed")
            if self._ended:
                self._stopped(process.wait())
        pending = None
        if sync_last:
            with self._state:
                pending, self._batch = self._batch, _Pending()
                pending.shown = shown
                if not pending.sent:
                    pending.sent = time.monotonic()
                self._pending.append(pending)
        assert self._stdin is not None
        try:
            for line in lines:
                # The writer sends a due heartbeat itself: a long write keeps the agent alive
                # even when the heartbeat thread does not get the lock in between.
                self._beat_if_due()
                self._stdin.write(line)
                self._stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            # A write to an agent that has exited fails at once: its end of the pipe is closed.
            if not quiet:
                self._stopped(process.wait())
        return pending

    def _stopped(self, status: int) -> None:
        self._reported = True
        # The agent has exited, but its last records (the releases of its stop) may still be on
        # their way to the reader; records() must hold them once this is raised.
        for thread in self._threads:
            if thread.name == f"hidagent {self._read.__name__}" and thread is not threading.current_thread():
                thread.join(timeout=5)
        raise AgentStopped(status, reason(status))

    def _spawn(self, target: Callable[[], None]) -> None:
        thread = threading.Thread(target=target, name=f"hidagent {target.__name__}", daemon=True)
        self._threads.append(thread)
        thread.start()

    def _join(self) -> None:
        for thread in self._threads:
            if thread is not threading.current_thread():
                thread.join()

    def _read(self) -> None:
        assert self._process is not None and self._process.stdout is not None
        for raw in self._process.stdout:
            try:
                record = json.loads(raw)
            except ValueError:
                continue  # the agent writes only whole records
            with self._state:
                self._answered += 1
                if not self._ready and record == {"ready": True}:
                    self._ready = True
                    self._state.notify_all()
                    continue
                kind = record.get("type")
                pending = None
                if kind == "sync" and self._pending:
                    pending = self._pending.popleft()
                    self._learn(pending)
                elif kind == "layout" and self._layouts:
                    pending = self._layouts.popleft()
                if pending is not None:
                    self._state.notify_all()
                    if not pending.shown:
                        pending.record = record
                        continue
                self._records.append(record)
            if self._on_record:
                self._call(self._on_record, record)
        status = self._process.wait()
        self._stop_beating.set()
        with self._state:
            self._ended = True
            self._state.notify_all()
        if self._on_stop and not self._closing:
            self._call(self._on_stop, status)

    def _learn(self, pending: _Pending) -> None:
        """Take from an answer how long its work took. Hold _state."""
        now = time.monotonic()
        took = now - max(self._answered_at, pending.sent)
        self._answered_at = now
        if pending.units:
            each = took / pending.units
            if each <= FAST:
                self._known |= pending.distinct
                self._character_cost = (3 * self._character_cost + max(each, 1e-7)) / 4
            else:  # the layout lacks them after all, or has changed
                self._known -= pending.distinct
        elif pending.commands:
            self._command_cost = (3 * self._command_cost + min(max(took / pending.commands, 1e-7), GRAIN)) / 4

    def _call(self, callback: Callable[[Any], None], value: Any) -> None:
        # A failing callback must not stop the reader, or the agent would block on a full pipe.
        try:
            callback(value)
        except Exception:
            traceback.print_exc()

    def _beat(self) -> None:
        assert self.heartbeat is not None
        # It goes on while close() waits for the final answer.
        while not self._stop_beating.wait(self.heartbeat / 2):
            with self._lock:
                if self._stop_beating.is_set():
                    return
                try:
                    self._beat_if_due()
                except (OSError, ValueError):
                    return


def _has_console() -> bool:
    """Windows: whether this process has a console (not so under pythonw or IDLE)."""
    import ctypes

    processes = (ctypes.c_ulong * 1)()
    return bool(ctypes.WinDLL("kernel32").GetConsoleProcessList(processes, 1))


def _ctrl_break(pid: int, shared: bool) -> None:
    """Windows: Ctrl+Break to the agent's process group, which the agent takes as SIGTERM."""
    if shared:
        os.kill(pid, signal.CTRL_BREAK_EVENT)  # type: ignore[attr-defined]
        return
    import ctypes

    # A controller without a console joins the agent's hidden one for the moment.
    kernel32 = ctypes.WinDLL("kernel32")
    if kernel32.AttachConsole(pid):
        try:
            kernel32.GenerateConsoleCtrlEvent(signal.CTRL_BREAK_EVENT, pid)  # type: ignore[attr-defined]
        finally:
            kernel32.FreeConsole()
