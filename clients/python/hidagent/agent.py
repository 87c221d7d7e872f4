"""Start a hidagent process, send it checked commands, and stop it safely."""

import json
import math
import numbers
import os
import shutil
import signal
import subprocess
import threading
import traceback
from types import TracebackType
from typing import IO, Any, Callable, Dict, List, Mapping, Optional, Tuple, Type

from .codes import Button

TEXT_LIMIT = 512  # UTF-16 code units in one text command
POSITION_LIMIT = 150000
SCROLL_LIMIT = 1000
WATCHDOG = 5.0  # the agent stops when a heartbeat is older than this
READY_TIMEOUT = 10.0
CLOSE_TIMEOUT = 10.0

REASONS = {0: "stopped", 2: "bad input", 3: "no permission", 4: "missed heartbeat"}

Record = Dict[str, Any]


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


class AgentStopped(Exception):
    """The agent ended on its own; status is its exit status, reason what it means."""

    def __init__(self, status: int, reason: str, before_ready: bool = False) -> None:
        when = "before it was ready" if before_ready else "with"
        super().__init__(f"the agent stopped {when} status {status}: {reason}")
        self.status = status
        self.reason = reason


def find_agent(path: Optional[str] = None) -> str:
    """The agent to run: path, else $HIDAGENT, else hidagent on PATH."""
    found = path or os.environ.get("HIDAGENT") or shutil.which("hidagent")
    if not found:
        raise FileNotFoundError("hidagent not found: pass path, set HIDAGENT or put hidagent on PATH")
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


def _button(value: Any) -> Button:
    if isinstance(value, bool) or value not in (1, 2, 4):
        raise ValueError(f"button must be Button.LEFT, Button.RIGHT or Button.CENTER, not {value!r}")
    return Button(value)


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


def _line(command: Mapping[str, Any]) -> bytes:
    return json.dumps(command, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"


HEARTBEAT = _line({"type": "heartbeat"})
RELEASE_ALL = _line({"type": "releaseAll"})


class Agent:
    """One hidagent process: a context manager whose methods are the agent's commands.

    Every command is checked before anything is written, so the agent is never sent a
    line it would reject; a bad argument raises ValueError. A daemon thread sends a
    heartbeat every `heartbeat` seconds (None sends none), and a reader thread keeps
    the agent's output drained. After the agent has ended on its own, the next call
    raises AgentStopped.
    """

    def __init__(
        self,
        path: Optional[str] = None,
        *,
        dry_run: bool = False,
        heartbeat: Optional[float] = 2.0,
        env: Optional[Mapping[str, str]] = None,
        on_record: Optional[Callable[[Record], None]] = None,
        on_stop: Optional[Callable[[int], None]] = None,
    ) -> None:
        """Set up, without starting; env replaces the environment as in subprocess.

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
        self.env = env
        self._on_record = on_record
        self._on_stop = on_stop
        self._process: Optional["subprocess.Popen[bytes]"] = None
        self._stdin: Optional[IO[bytes]] = None
        self._write_lock = threading.Lock()  # one line at a time from the caller and the heartbeat
        self._state = threading.Condition()  # records, readiness and the end
        self._records: List[Record] = []
        self._ready = False
        self._ended = False
        self._closing = False
        self._closed = False
        self._reported = False
        self._stop_beating = threading.Event()
        self._threads: List[threading.Thread] = []
        self._buttons = 0
        self._position: Optional[Tuple[float, float]] = None

    # Lifecycle

    def start(self) -> "Agent":
        """Start the agent and wait for its ready record."""
        if self._process is not None:
            raise RuntimeError("the agent was already started")
        command = [find_agent(self.path)] + (["--dry-run"] if self.dry_run else [])
        env = dict(self.env) if self.env is not None else None
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self._stdin = self._process.stdin
        self._spawn(self._read)
        with self._state:
            self._state.wait_for(lambda: self._ready or self._ended, READY_TIMEOUT)
            ready, ended = self._ready, self._ended
        if not ready:
            if not ended:
                self._process.kill()
            status = self._process.wait()
            self._closed = self._reported = True
            self._join()
            if ended:
                raise AgentStopped(status, reason(status), before_ready=True)
            raise TimeoutError(f"the agent wrote no ready record within {READY_TIMEOUT} s")
        if self.heartbeat is not None:
            self._spawn(self._beat)
        return self

    def close(self) -> Optional[int]:
        """Release everything, end the agent's input and wait; returns the exit status.

        Raises AgentStopped when the agent had ended on its own and no call has said so
        yet, or when it ends with a status other than 0. None when it was never started.
        """
        process = self._process
        if process is None:
            return None
        if self._closed:
            return process.returncode
        ended_before = self._ended or process.poll() is not None
        self._closing = True
        self._stop_beating.set()
        with self._write_lock:
            assert self._stdin is not None
            try:
                if not ended_before:
                    self._stdin.write(RELEASE_ALL)
                    self._stdin.flush()
            except OSError:
                pass  # it ended just now; its status below tells why
            try:
                self._stdin.close()
            except OSError:
                pass
        try:
            status = process.wait(CLOSE_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            status = process.wait()
        self._join()
        self._closed = True
        if (ended_before or status != 0) and not self._reported:
            self._reported = True
            raise AgentStopped(status, reason(status))
        return status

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
            self.close()
        except AgentStopped:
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
    def position(self) -> Optional[Tuple[float, float]]:
        """The last pointer position sent, or None before the first move or click."""
        return self._position

    @property
    def buttons(self) -> int:
        """The mask of the buttons the agent was told to hold."""
        return self._buttons

    def records(self) -> List[Record]:
        """The records read so far after the ready record, in order (dry run only has any)."""
        with self._state:
            return list(self._records)

    # Commands

    def key(self, code: int, down: bool) -> None:
        """Press (down=True) or release a key by virtual key code, 0 to 127 (see Key)."""
        code = _whole("code", code, 0, 127)
        if not isinstance(down, bool):
            raise ValueError(f"down must be True or False, not {down!r}")
        self._send({"type": "key", "code": code, "down": down})

    def tap(self, code: int) -> None:
        """Press and release a key."""
        code = _whole("code", code, 0, 127)
        self._send({"type": "key", "code": code, "down": True}, {"type": "key", "code": code, "down": False})

    def shortcut(self, *codes: int) -> None:
        """Press the keys in order and release them in reverse: shortcut(Key.COMMAND, Key.S)."""
        if not codes:
            raise ValueError("shortcut needs at least one key code")
        codes = tuple(_whole("code", code, 0, 127) for code in codes)
        presses = [{"type": "key", "code": code, "down": True} for code in codes]
        releases = [{"type": "key", "code": code, "down": False} for code in reversed(codes)]
        self._send(*presses, *releases)

    def move(self, x: float, y: float) -> None:
        """Move the pointer to (x, y), keeping the held buttons (a drag when any is held)."""
        x = _real("x", x, POSITION_LIMIT)
        y = _real("y", y, POSITION_LIMIT)
        self._send(self._pointer(x, y, self._buttons))
        self._position = (x, y)

    def press(self, button: Button = Button.LEFT) -> None:
        """Press a button at the current position."""
        button = _button(button)
        x, y = self._current("press")
        if self._buttons & button:
            raise ValueError(f"button {button.name} is already down")
        self._send(self._pointer(x, y, self._buttons | button))
        self._buttons |= button

    def release(self, button: Button = Button.LEFT) -> None:
        """Release a held button at the current position."""
        button = _button(button)
        x, y = self._current("release")
        if not self._buttons & button:
            raise ValueError(f"button {button.name} is not down")
        self._send(self._pointer(x, y, self._buttons & ~button))
        self._buttons &= ~button

    def click(self, x: float, y: float, button: Button = Button.LEFT, count: int = 1) -> None:
        """Click count times (1 to 3) at (x, y), close enough in time to count as one multiple click.

        As with a real mouse, clicks in quick succession at one spot add up: two calls
        with count=1 make a double click.
        """
        x = _real("x", x, POSITION_LIMIT)
        y = _real("y", y, POSITION_LIMIT)
        button = _button(button)
        count = _whole("count", count, 1, 3)
        if self._buttons & button:
            raise ValueError(f"button {button.name} is already down")
        down = self._pointer(x, y, self._buttons | button)
        up = self._pointer(x, y, self._buttons)
        self._send(*[down, up] * count)
        self._position = (x, y)

    def scroll(self, dx: float = 0, dy: float = 0) -> None:
        """Scroll by dx and dy pixels, each from -1000 to 1000."""
        dx = _real("dx", dx, SCROLL_LIMIT)
        dy = _real("dy", dy, SCROLL_LIMIT)
        self._send({"type": "wheel", "x": dx, "y": dy})

    def type(self, text: str) -> None:
        """Type text of any length, in commands of at most 512 UTF-16 code units."""
        if not isinstance(text, str):
            raise ValueError(f"text must be a str, not {text!r}")
        try:
            text.encode("utf-16-le")
        except UnicodeEncodeError as error:
            raise ValueError(f"text must not hold a lone surrogate (at index {error.start})") from None
        self._send(*[{"type": "text", "text": piece} for piece in split_text(text)])

    def ascii_input(self) -> None:
        """Switch an input method to the ASCII-capable keyboard layout (undone when the agent stops)."""
        self._send({"type": "asciiInput"})

    def release_all(self) -> None:
        """Release every held key and button and forget the click history."""
        self._send({"type": "releaseAll"})
        self._buttons = 0

    def send_line(self, line: str) -> None:
        """Send one raw line, unchecked: the agent stops with status 2 if it rejects it.

        The library's idea of the pointer position and buttons does not follow raw lines.
        """
        if "\n" in line:
            raise ValueError("line must not hold a line feed")
        self._write(line.encode("utf-8", "surrogatepass") + b"\n")

    # Inside

    def _pointer(self, x: float, y: float, buttons: int) -> Record:
        return {"type": "pointer", "x": x, "y": y, "buttons": buttons}

    def _current(self, verb: str) -> Tuple[float, float]:
        if self._position is None:
            raise ValueError(f"{verb} needs a pointer position: call move() or click() first")
        return self._position

    def _send(self, *commands: Mapping[str, Any]) -> None:
        if commands:
            self._write(b"".join(_line(command) for command in commands))

    def _write(self, data: bytes) -> None:
        process = self._process
        if process is None:
            raise RuntimeError("the agent is not started")
        if self._closed or self._closing:
            raise RuntimeError("the agent is closed")
        if self._ended:
            self._stopped(process.wait())
        # A write to an agent that has exited fails at once: its end of the pipe is closed.
        with self._write_lock:
            assert self._stdin is not None
            try:
                self._stdin.write(data)
                self._stdin.flush()
            except (BrokenPipeError, ValueError):
                self._stopped(process.wait())

    def _stopped(self, status: int) -> None:
        self._reported = True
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
                if not self._ready and record == {"ready": True}:
                    self._ready = True
                    self._state.notify_all()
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

    def _call(self, callback: Callable[[Any], None], value: Any) -> None:
        # A failing callback must not stop the reader, or the agent would block on a full pipe.
        try:
            callback(value)
        except Exception:
            traceback.print_exc()

    def _beat(self) -> None:
        assert self.heartbeat is not None
        while not self._stop_beating.wait(self.heartbeat):
            with self._write_lock:
                assert self._stdin is not None
                try:
                    self._stdin.write(HEARTBEAT)
                    self._stdin.flush()
                except (OSError, ValueError):
                    return
