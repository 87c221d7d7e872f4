"""Each command method against the records the dry-run agent writes, and the calls refused before sending."""

import os
import subprocess
import sys
from typing import Any, Callable, Dict, List

import pytest
from conftest import WATCH, key, mouse, text, wheel

from hidagent import Agent, AgentStopped, Button, FailSafeError, Key, Screen, check_line, key_code

Call = Callable[[Agent], Any]


def run(agent_path: str, call: Call) -> List[Dict[str, Any]]:
    """The records of call, with the releases that leaving the with block adds; the agent must end with 0."""
    with Agent(agent_path, dry_run=True) as agent:
        call(agent)
    assert agent.returncode == 0
    return agent.records()


def clicks(event: int, count: int, x: float, y: float) -> List[Dict[str, Any]]:
    return [record for n in range(1, count + 1) for record in (mouse(event, n, x, y), mouse(event + 1, n, x, y))]


def held(agent: Agent, inside: Callable[[], Any], *keys: str) -> None:
    with agent.hold(*keys):
        inside()


def steps(*calls: Call) -> Call:
    return lambda agent: [call(agent) for call in calls]


CASES = [
    ("key down, released on leaving", lambda a: a.key(Key.A, True), [key(0, True), key(0, False)]),
    ("releasing a key not held sends nothing", lambda a: a.key(Key.SHIFT, False), []),
    ("releasing a button not held sends nothing", steps(lambda a: a.release(Button.RIGHT), lambda a: a.release()), []),
    ("key by number", lambda a: a.key(127, True), [key(127, True), key(127, False)]),
    ("tap", lambda a: a.tap(Key.RETURN), [key(36, True), key(36, False)]),
    ("shortcut", lambda a: a.shortcut(Key.CONTROL, Key.SHIFT, Key.T),
     [key(59, True), key(56, True), key(17, True), key(17, False), key(56, False), key(59, False)]),
    ("move", lambda a: a.move(10, 20.5), [mouse(5, 0, 10, 20.5)]),
    ("move keeps the held button: a drag", steps(lambda a: a.move(0, 0), lambda a: a.press(), lambda a: a.move(30, 40)),
     [mouse(5, 0, 0, 0), mouse(1, 1, 0, 0), mouse(6, 0, 30, 40), mouse(2, 1, 30, 40)]),
    ("press and release right", steps(lambda a: a.move(5, 5), lambda a: a.press(Button.RIGHT), lambda a: a.release(Button.RIGHT)),
     [mouse(5, 0, 5, 5), mouse(3, 1, 5, 5), mouse(4, 1, 5, 5)]),
    ("press center, released on leaving", steps(lambda a: a.move(-3, 7), lambda a: a.press(Button.CENTER)),
     [mouse(5, 0, -3, 7), mouse(25, 1, -3, 7), mouse(26, 1, -3, 7)]),
    ("click", lambda a: a.click(10, 20), clicks(1, 1, 10, 20)),
    ("double click", lambda a: a.click(10, 20, count=2), clicks(1, 2, 10, 20)),
    ("triple click", lambda a: a.click(10, 20, count=3), clicks(1, 3, 10, 20)),
    ("right click", lambda a: a.click(-150000, 150000, Button.RIGHT), clicks(3, 1, -150000, 150000)),
    ("click while another button is held", steps(lambda a: a.move(1, 1), lambda a: a.press(Button.RIGHT), lambda a: a.click(2, 2)),
     [mouse(5, 0, 1, 1), mouse(3, 1, 1, 1), mouse(1, 1, 2, 2), mouse(2, 1, 2, 2), mouse(4, 1, 2, 2)]),
    ("press before any move: where the agent's pointer is", lambda a: a.press("left"),
     [mouse(1, 1, 0, 0), mouse(2, 1, 0, 0)]),
    ("calls without coordinates act where the pointer is",
     steps(lambda a: a.move(10, 20), lambda a: a.click(), lambda a: a.right_click(), lambda a: a.double_click(),
           lambda a: a.scroll(0, 40), lambda a: a.wheel(1, x=3, y=4)),
     [mouse(5, 0, 10, 20)] + clicks(1, 1, 10, 20) + clicks(3, 1, 10, 20) + [mouse(1, 2, 10, 20), mouse(2, 2, 10, 20),
      mouse(1, 3, 10, 20), mouse(2, 3, 10, 20), wheel(0, 40), mouse(5, 0, 3, 4), wheel(0, -40)]),
    ("move_by", steps(lambda a: a.move(10, 20), lambda a: a.move_by(5, -25), lambda a: a.move_by(-8, 4, 0.07)),
     [mouse(5, 0, 10, 20), mouse(5, 0, 15, -5), mouse(5, 0, 13, -4), mouse(5, 0, 11, -3), mouse(5, 0, 9, -2),
      mouse(5, 0, 7, -1)]),
    ("keys by name", steps(lambda a: a.tap("Enter"), lambda a: a.key("ctrl", True), lambda a: a.key(Key.CTRL, False)),
     [key(36, True), key(36, False), key(59, True), key(59, False)]),
    ("shortcut by names", lambda a: a.shortcut("cmd", "shift", "4"),
     [key(55, True), key(56, True), key(21, True), key(21, False), key(56, False), key(55, False)]),
    # Dry run tells a US layout: a character that needs Shift brings it.
    ("characters that need Shift", steps(lambda a: a.tap("!"), lambda a: a.key("A", True), lambda a: a.key("A", False)),
     [key(56, True), key(18, True), key(18, False), key(56, False), key(56, True), key(0, True), key(0, False),
      key(56, False)]),
    ("a character's Shift inside a held Shift leaves it held", lambda a: held(a, lambda: a.tap("?"), "shift"),
     [key(56, True), key(44, True), key(44, False), key(56, False)]),
    ("hotkey by names and as strings",
     steps(lambda a: a.hotkey("ctrl", "c"), lambda a: a.hotkey("ctrl+shift+t"), lambda a: a.shortcut("Ctrl++")),
     [key(59, True), key(8, True), key(8, False), key(59, False),
      key(59, True), key(56, True), key(17, True), key(17, False), key(56, False), key(59, False),
      key(59, True), key(56, True), key(24, True), key(24, False), key(56, False), key(59, False)]),
    ("the keys Mac keyboards lack, and Menu",
     steps(*[lambda a, name=name: a.tap(name) for name in ("printscreen", "scrolllock", "pause", "menu")]),
     [record for code in (108, 112, 127, 110) for record in (key(code, True), key(code, False))]),
    ("hold around a click", lambda a: held(a, lambda: a.click(5, 6), "shift", "alt"),
     [key(56, True), key(58, True)] + clicks(1, 1, 5, 6) + [key(58, False), key(56, False)]),
    ("hold lets go on an error", lambda a: pytest.raises(KeyError, held, a, lambda: {}["x"], "cmd"),
     [key(55, True), key(55, False)]),
    ("buttons by name", steps(lambda a: a.click(1, 2, "right"), lambda a: a.click(3, 4, "middle")),
     clicks(3, 1, 1, 2) + clicks(25, 1, 3, 4)),
    ("double and right click", steps(lambda a: a.double_click(7, 8), lambda a: a.right_click(9, 10)),
     clicks(1, 2, 7, 8) + clicks(3, 1, 9, 10)),
    ("drag", lambda a: a.drag(0, 0, 30, 60, duration=0.05),
     [mouse(5, 0, 0, 0), mouse(1, 1, 0, 0), mouse(6, 0, 10, 20), mouse(6, 0, 20, 40), mouse(6, 0, 30, 60),
      mouse(2, 1, 30, 60)]),
    ("move over a duration, from the last position", steps(lambda a: a.move(0, 0), lambda a: a.move(8, -4, 0.07)),
     [mouse(5, 0, 0, 0), mouse(5, 0, 2, -1), mouse(5, 0, 4, -2), mouse(5, 0, 6, -3), mouse(5, 0, 8, -4)]),
    ("type with an interval", lambda a: a.type("a\U0001F600b", interval=0.01), [text(1), text(2), text(1)]),
    ("wheel notches: positive is up and right", steps(lambda a: a.wheel(3), lambda a: a.wheel(-0.5, right=2)),
     [wheel(0, -120), wheel(80, 20)]),
    ("wheel and scroll beyond one command: split alike", steps(lambda a: a.wheel(-30), lambda a: a.scroll(-1200, 1200)),
     [wheel(0, 1000), wheel(0, 200), wheel(-1000, 1000), wheel(-200, 200)]),
    ("sync answers are not records", steps(lambda a: a.move(3, 4), lambda a: a.sync()), [mouse(5, 0, 3, 4)]),
    ("raw syncs are records, among the library's own",
     steps(lambda a: a.send_line('{"type":"sync"}'), lambda a: a.sync(), lambda a: a.move(1, 2),
           lambda a: a.send_line('{"type":"sync"}', check=False), lambda a: a.sync()),
     [{"screens": [], "type": "sync", "x": 0, "y": 0}, mouse(5, 0, 1, 2), {"screens": [], "type": "sync", "x": 1, "y": 2}]),
    ("scroll", lambda a: a.scroll(0.5, -3.25), [wheel(0.5, -3.25)]),
    ("scroll by keyword", lambda a: a.scroll(dy=-1000), [wheel(0, -1000)]),
    ("type", lambda a: a.type("hello"), [text(5)]),
    ("type nothing", lambda a: a.type(""), []),
    ("type 512 units: one command", lambda a: a.type("x" * 512), [text(20)] * 25 + [text(12)]),
    ("type 513 units: two commands", lambda a: a.type("x" * 513), [text(20)] * 25 + [text(12), text(1)]),
    # The emoji would straddle units 512 and 513: the first command stops at 511.
    ("type with an emoji at the boundary", lambda a: a.type("x" * 511 + "\U0001F600" + "y"),
     [text(20)] * 25 + [text(11), text(3)]),
    ("ascii input", lambda a: a.ascii_input(), [{"type": "asciiInput"}]),
    ("release all", steps(lambda a: a.key(Key.COMMAND, True), lambda a: a.click(1, 2), lambda a: a.move(1, 2),
                          lambda a: a.press(), lambda a: a.release_all(), lambda a: a.click(1, 2)),
     [key(55, True)] + clicks(1, 1, 1, 2) + [mouse(5, 0, 1, 2), mouse(1, 2, 1, 2), key(55, False), mouse(2, 2, 1, 2)]
     + clicks(1, 1, 1, 2)),
]


@pytest.mark.parametrize("call, expected", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_command_records(agent_path: str, call: Call, expected: List[Dict[str, Any]]) -> None:
    assert run(agent_path, call) == expected


INVALID = [
    ("code too high", lambda a: a.key(128, True), "code"),
    ("code negative", lambda a: a.key(-1, True), "code"),
    ("code a fraction", lambda a: a.key(12.5, True), "code"),
    ("code a string of digits", lambda a: a.key("12", True), "unknown key name '12'"),
    ("unknown key name", lambda a: a.tap("contrl"), "did you mean 'control'"),
    ("unknown name among keys held", lambda a: a.hold("shift", "sift").__enter__(), "did you mean 'shift'"),
    ("unknown button name", lambda a: a.click(0, 0, "rihgt"), "did you mean 'right'"),
    ("code a bool", lambda a: a.key(True, True), "code"),
    ("down a number", lambda a: a.key(0, 1), "down"),
    ("tap code too high", lambda a: a.tap(200), "code"),
    ("shortcut of no keys", lambda a: a.shortcut(), "shortcut"),
    ("shortcut with a bad code", lambda a: a.shortcut(Key.COMMAND, 128), "code"),
    ("x too far", lambda a: a.move(150001, 0), "x"),
    ("y too far", lambda a: a.move(0, -150000.5), "y"),
    ("x not finite", lambda a: a.move(float("nan"), 0), "x"),
    ("y infinite", lambda a: a.move(0, float("inf")), "y"),
    ("x an int beyond any float", lambda a: a.move(10**400, 0), "x"),
    ("x a string", lambda a: a.move("1", 2), "x"),
    ("click button not a button", lambda a: a.click(0, 0, button=3), "button"),
    ("click count 0", lambda a: a.click(0, 0, count=0), "count"),
    ("click count 4", lambda a: a.click(0, 0, count=4), "count"),
    ("click count a float", lambda a: a.click(0, 0, count=2.0), "count"),
    ("move with a negative duration", lambda a: a.move(0, 0, -1), "duration"),
    ("type with an infinite interval", lambda a: a.type("a", interval=float("inf")), "interval"),
    ("wheel too far", lambda a: a.wheel(1000.5), "up"),
    ("raw line the agent would refuse", lambda a: a.send_line('{"type":"kye"}'), "did you mean 'key'"),
    ("raw line too long", lambda a: a.send_line('{"type":"heartbeat","x":"' + "x" * 8200 + '"}'), "8192 bytes"),
    ("raw line out of range", lambda a: a.send_line('{"type":"pointer","x":0,"y":0,"buttons":8}'), "buttons"),
    ("press a mask of two buttons", lambda a: a.press(8), "button"),
    ("scroll too far", lambda a: a.scroll(40000.5), "dx"),
    ("scroll up too far", lambda a: a.scroll(dy=-40001), "dy"),
    ("scroll at half a position", lambda a: a.scroll(0, 1, x=5), "both x and y"),
    ("click at half a position", lambda a: a.click(5), "both x and y"),
    ("buttons as numbers", lambda a: a.click(0, 0, 2), "numbers are refused"),
    ("press a number", lambda a: a.press(1), r"'left', 'right' or 'middle'"),
    ("press a key", lambda a: a.press("enter"), r"is a key, not a pointer button: tap\('enter'\)"),
    ("release a key", lambda a: a.release("a"), r"tap\('a'\)"),
    ("a character no key types", lambda a: a.tap("\u00e9"), "no key types '\u00e9'"),
    ("a chord with an empty name", lambda a: a.hotkey("ctrl+"), "no chord"),
    ("a chord with an unknown name", lambda a: a.hotkey("ctrl+sift"), "did you mean 'shift'"),
    ("scroll a string", lambda a: a.scroll("3"), "dx"),
    ("type a number", lambda a: a.type(5), "text"),
    ("type a lone surrogate", lambda a: a.type("ab\ud800"), "surrogate"),
    ("type a lone surrogate after a whole command's worth", lambda a: a.type("x" * 600 + "\udc00"), "surrogate"),
    ("raw line with a line feed", lambda a: a.send_line('{"type":"heartbeat"}\n{"type":"releaseAll"}'), "line"),
]


@pytest.mark.parametrize("call, named", [case[1:] for case in INVALID], ids=[case[0] for case in INVALID])
def test_invalid_calls_send_nothing(agent_path: str, call: Call, named: str) -> None:
    with Agent(agent_path, dry_run=True) as agent:
        with pytest.raises(ValueError, match=named):
            call(agent)
    # Any line sent would show as a record, or end the agent with status 2.
    assert agent.returncode == 0
    assert agent.records() == []


@pytest.mark.parametrize("period", [0, -1, 5, 5.5, True, "2"])
def test_heartbeat_period_must_beat_the_watchdog(period: Any) -> None:
    with pytest.raises(ValueError, match="heartbeat"):
        Agent(dry_run=True, heartbeat=period)


KEY_NAMES = [
    # name, code: aliases of other libraries, PC names, characters, Key names, case and separators ignored
    ("ctrl", 59), ("Control", 59), ("alt", 58), ("option", 58), ("altgr", 61), ("cmd", 55), ("command", 55),
    ("super", 55), ("win", 55), ("meta", 55), ("shift", 56), ("right shift", 60), ("enter", 36), ("return", 36),
    ("backspace", 51), ("delete", 117), ("esc", 53), ("escape", 53), ("tab", 48), ("space", 49), (" ", 49),
    ("left", 123), ("right", 124), ("down", 125), ("up", 126), ("home", 115), ("end", 119), ("pageup", 116),
    ("Page_Down", 121), ("insert", 114), ("f1", 122), ("F12", 111), ("f20", 90), ("a", 0), ("Z", 6), ("7", 26),
    ("-", 27), ("/", 44), ("`", 50), ("keypad-enter", 76), ("caps_lock", 57), ("primary", int(Key.PRIMARY)),
    (Key.CTRL, 59), (Key.BACKSPACE, 51), (Key.SUPER, 55), (Key.ENTER, 36), (Key.ALT, 58), (127, 127),
    # pynput's and PyAutoGUI's names
    ("ctrl_l", 59), ("ctrl_r", 62), ("ctrlleft", 59), ("shift_r", 60), ("shiftright", 60), ("alt_gr", 61),
    ("altright", 61), ("winleft", 55), ("cmd_r", 54), ("optionleft", 58), ("print_screen", 108), ("prtsc", 108),
    ("scroll_lock", 112), ("pause", 127), ("menu", 110), ("apps", 110), ("num5", 87), ("add", 69),
    ("volumemute", 74), ("media_volume_up", 72), ("!", 18), ("?", 44),
]


@pytest.mark.parametrize("name, code", KEY_NAMES, ids=[repr(name) for name, _ in KEY_NAMES])
def test_key_names(name: object, code: int) -> None:
    assert key_code(name) == code  # type: ignore[arg-type]


@pytest.mark.parametrize("line", ['{"type":"sync"}', '{"type":"key","code":3.0,"down":false}',
                                  '{"type":"text","text":"\\ud83d\\ude00"}', '{"type":"heartbeat","x":[1]}'])
def test_raw_lines_the_agent_takes_pass_the_check(line: str) -> None:
    assert check_line(line)["type"]


def test_position_and_screens_come_from_the_agent(agent_path: str) -> None:
    with Agent(agent_path, dry_run=True) as agent:
        assert agent.position() == (0, 0)
        agent.click(12.5, -7)
        assert agent.sync() == {"screens": [], "type": "sync", "x": 12.5, "y": -7}
        # Whole pixels, as every system has them.
        assert (agent.position(), agent.screens(), agent.size()) == ((13, -7), [], None)


def test_position_is_where_the_system_keeps_the_pointer(agent_path: str, x_agent_env: Dict[str, str]) -> None:
    with Agent(agent_path, env=x_agent_env) as agent:
        agent.move(5000, -20)
        assert (agent.position(), agent.screens(), agent.size()) == ((1023, 0), [Screen(0, 0, 1024, 768)], (1024, 768))


def test_sync_after_every_call(agent_path: str) -> None:
    with Agent(agent_path, dry_run=True, sync=True) as agent:
        agent.type("x" * 512 * 20)
        # Every record was read before type() returned: 26 chunks for each of 20 commands.
        assert len(agent.records()) == 26 * 20


def watch_keys(display: str, layout: str) -> "subprocess.Popen[str]":
    """A client on display that reports what reaches it, started before the layout is set so the server keeps it."""
    watch = subprocess.Popen([WATCH, display, "1"], stdout=subprocess.PIPE, text=True, encoding="utf-8")
    assert watch.stdout is not None and watch.stdout.readline() == "ready\n"
    subprocess.run(["setxkbmap", "-display", display, layout], check=True)
    return watch


@pytest.mark.parametrize("layout, undo, select_all", [("us", "z", "a"), ("fr", "z", "a"), ("de", "z", "a")])
def test_character_names_follow_the_layout(agent_path: str, x_display: str, x_agent_env: Dict[str, str],
                                           layout: str, undo: str, select_all: str) -> None:
    watch = watch_keys(x_display, layout)
    with Agent(agent_path, env=x_agent_env) as agent:
        agent.hotkey("ctrl", "z")
        agent.hotkey("ctrl+a")
        agent.tap("!")
        agent.tap(Key.Z)  # a position: the key at the US Z place, whatever it types
    typed, _, keys, presses = watch.communicate(timeout=30)[0].split("\n")[:4]
    # Control is 4 in the state, Shift 1: each character arrives as itself with Control held.
    assert [p for p in presses.split() if p.endswith(":4")] == [f"{undo}:4", f"{select_all}:4"]
    assert (typed, keys) == ("za!" + {"us": "z", "fr": "w", "de": "y"}[layout], "up")


def test_layout_changes_are_followed(agent_path: str, x_display: str, x_agent_env: Dict[str, str]) -> None:
    watch = watch_keys(x_display, "us")
    with Agent(agent_path, env=x_agent_env) as agent:
        assert agent.layout()["q"] == (Key.Q, False)
        subprocess.run(["setxkbmap", "-display", x_display, "fr"], check=True)
        assert agent.layout()["q"] == (Key.A, False)
        agent.tap("q")
    assert watch.communicate(timeout=30)[0].split("\n")[0] == "q"


def free_display() -> str:
    # A display number no X server listens on here.
    return next(f":{n}" for n in range(900, 1000) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the displays of Linux")
@pytest.mark.parametrize("env, said", [
    ({}, "no display set (neither WAYLAND_DISPLAY nor DISPLAY names one)"),
    ({"DISPLAY": "free"}, "display ':9NN' unreachable (no X server there)"),
])
def test_start_up_failures_say_why(agent_path: str, env: Dict[str, str], said: str) -> None:
    display = free_display()
    env = {name: display if value == "free" else value for name, value in env.items()}
    with pytest.raises(AgentStopped) as stopped:
        Agent(agent_path, env=env).start()
    assert stopped.value.status == 3
    assert stopped.value.reason == "cannot post input: " + said.replace(":9NN", display)


def test_calls_without_coordinates_act_where_another_client_put_the_pointer(
        agent_path: str, x_agent_env: Dict[str, str]) -> None:
    with Agent(agent_path, env=x_agent_env) as agent, Agent(agent_path, env=x_agent_env) as other:
        for call, where in [
            (lambda: agent.click(), (200, 300)),
            (lambda: (agent.press(), agent.release()), (200, 300)),
            (lambda: agent.scroll(0, 40), (200, 300)),
            (lambda: agent.move_by(-10, 5), (190, 305)),
            (lambda: agent.move(300, 300, duration=0.05), (300, 300)),
        ]:
            agent.move(10, 10)
            agent.sync()
            other.move(200, 300)
            other.sync()
            call()
            # A call that started from the old place would have put the pointer back there.
            assert agent.position() == where


@pytest.mark.parametrize("failsafe", [True, False])
def test_failsafe_stops_calls_while_the_pointer_is_in_a_corner(
        agent_path: str, x_agent_env: Dict[str, str], failsafe: bool) -> None:
    with Agent(agent_path, env=x_agent_env, failsafe=failsafe) as agent, Agent(agent_path, env=x_agent_env) as other:
        for corner in [(0, 0), (1023, 0), (0, 767), (1023, 767), (-50, 5000)]:
            other.move(*corner)
            if failsafe:
                with pytest.raises(FailSafeError, match="corner"):
                    agent.click(500, 400)
                assert agent.position() == other.position()  # nothing was sent
            else:
                agent.click(500, 400)
                assert agent.position() == (500, 400)
        other.move(1023, 5)  # an edge, not a corner
        agent.click(500, 400)
        assert agent.position() == (500, 400)


def test_the_pc_keys_arrive_with_their_keysyms(agent_path: str, x_display: str, x_agent_env: Dict[str, str]) -> None:
    watch = watch_keys(x_display, "us")
    with Agent(agent_path, env=x_agent_env) as agent:
        for name in ("printscreen", "scroll_lock", "pause", "menu", "prtsc", "break", "apps"):
            agent.tap(name)
    presses = watch.communicate(timeout=30)[0].split("\n")[3]
    assert presses.split() == ["Print:0", "Scroll_Lock:0", "Pause:0", "Menu:0", "Print:0", "Pause:0", "Menu:0"]
