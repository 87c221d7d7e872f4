"""Virtual key codes and pointer buttons, by name."""

import difflib
import sys
from enum import IntEnum
from typing import Dict, List, Union


class Key(IntEnum):
    """The virtual key codes of the ANSI keyboard that the agent's key command takes.

    A code names a position on the keyboard, not a character: the layout in use
    decides what the key types, as with a physical keyboard. The names are the
    Mac's; on Linux and Windows each code is the key at the same place on a PC
    keyboard. Where the names differ:

    - COMMAND, RIGHT_COMMAND: the Super (Windows) keys; alias SUPER.
    - OPTION, RIGHT_OPTION: Alt and right Alt (AltGr in many layouts); alias ALT.
    - CONTROL: Ctrl; alias CTRL. RETURN: Enter; alias ENTER.
    - DELETE: Backspace; alias BACKSPACE. FORWARD_DELETE: Delete.
    - HELP: Insert. KEYPAD_CLEAR: Num Lock. ISO_SECTION: the extra key of ISO
      keyboards, beside left Shift.
    - FUNCTION (fn) has no PC key and posts nothing there.
    - PRIMARY: the shortcut modifier of the platform, COMMAND on macOS, CONTROL elsewhere.

    Letters and digits are the keys of the US layout: Key.Z is the key that
    types z under a US layout, whatever it types under the layout in use.
    """

    A = 0
    S = 1
    D = 2
    F = 3
    H = 4
    G = 5
    Z = 6
    X = 7
    C = 8
    V = 9
    ISO_SECTION = 10
    B = 11
    Q = 12
    W = 13
    E = 14
    R = 15
    Y = 16
    T = 17
    DIGIT_1 = 18
    DIGIT_2 = 19
    DIGIT_3 = 20
    DIGIT_4 = 21
    DIGIT_6 = 22
    DIGIT_5 = 23
    EQUAL = 24
    DIGIT_9 = 25
    DIGIT_7 = 26
    MINUS = 27
    DIGIT_8 = 28
    DIGIT_0 = 29
    RIGHT_BRACKET = 30
    O = 31
    U = 32
    LEFT_BRACKET = 33
    I = 34  # noqa: E741 (the key's name)
    P = 35
    RETURN = 36
    L = 37
    J = 38
    QUOTE = 39
    K = 40
    SEMICOLON = 41
    BACKSLASH = 42
    COMMA = 43
    SLASH = 44
    N = 45
    M = 46
    PERIOD = 47
    TAB = 48
    SPACE = 49
    GRAVE = 50
    DELETE = 51
    ESCAPE = 53
    RIGHT_COMMAND = 54
    COMMAND = 55
    SHIFT = 56
    CAPS_LOCK = 57
    OPTION = 58
    CONTROL = 59
    RIGHT_SHIFT = 60
    RIGHT_OPTION = 61
    RIGHT_CONTROL = 62
    FUNCTION = 63
    F17 = 64
    KEYPAD_DECIMAL = 65
    KEYPAD_MULTIPLY = 67
    KEYPAD_PLUS = 69
    KEYPAD_CLEAR = 71
    VOLUME_UP = 72
    VOLUME_DOWN = 73
    MUTE = 74
    KEYPAD_DIVIDE = 75
    KEYPAD_ENTER = 76
    KEYPAD_MINUS = 78
    F18 = 79
    F19 = 80
    KEYPAD_EQUALS = 81
    KEYPAD_0 = 82
    KEYPAD_1 = 83
    KEYPAD_2 = 84
    KEYPAD_3 = 85
    KEYPAD_4 = 86
    KEYPAD_5 = 87
    KEYPAD_6 = 88
    KEYPAD_7 = 89
    F20 = 90
    KEYPAD_8 = 91
    KEYPAD_9 = 92
    F5 = 96
    F6 = 97
    F7 = 98
    F3 = 99
    F8 = 100
    F9 = 101
    F11 = 103
    F13 = 105
    F16 = 106
    F14 = 107
    F10 = 109
    F12 = 111
    F15 = 113
    HELP = 114
    HOME = 115
    PAGE_UP = 116
    FORWARD_DELETE = 117
    F4 = 118
    END = 119
    F2 = 120
    PAGE_DOWN = 121
    F1 = 122
    LEFT = 123
    RIGHT = 124
    DOWN = 125
    UP = 126

    # Aliases: the same codes under their PC names.
    CTRL = 59
    ALT = 58
    SUPER = 55
    ENTER = 36
    BACKSPACE = 51
    PRIMARY = 55 if sys.platform == "darwin" else 59


class Button(IntEnum):
    """Pointer buttons as the bits of the agent's button mask."""

    LEFT = 1
    RIGHT = 2
    CENTER = 4
    MIDDLE = 4


def _squeeze(name: str) -> str:
    return "".join(c for c in name.lower() if c not in " _-")


# Key names as strings: every member name of Key (without underscores) and the
# usual names of other libraries. Matching ignores case, spaces, "_" and "-".
KEY_ALIASES: Dict[str, int] = {
    "ctrl": Key.CONTROL, "control": Key.CONTROL, "lctrl": Key.CONTROL, "leftctrl": Key.CONTROL,
    "rctrl": Key.RIGHT_CONTROL, "rightctrl": Key.RIGHT_CONTROL,
    "alt": Key.OPTION, "option": Key.OPTION, "opt": Key.OPTION, "lalt": Key.OPTION, "leftalt": Key.OPTION,
    "ralt": Key.RIGHT_OPTION, "rightalt": Key.RIGHT_OPTION, "altgr": Key.RIGHT_OPTION,
    "cmd": Key.COMMAND, "command": Key.COMMAND, "super": Key.COMMAND, "win": Key.COMMAND,
    "windows": Key.COMMAND, "meta": Key.COMMAND,
    "rcmd": Key.RIGHT_COMMAND, "rightcmd": Key.RIGHT_COMMAND, "rightsuper": Key.RIGHT_COMMAND,
    "rightwin": Key.RIGHT_COMMAND,
    "shift": Key.SHIFT, "lshift": Key.SHIFT, "leftshift": Key.SHIFT, "rshift": Key.RIGHT_SHIFT,
    "primary": Key.PRIMARY,
    "enter": Key.RETURN, "return": Key.RETURN,
    "backspace": Key.DELETE, "delete": Key.FORWARD_DELETE, "del": Key.FORWARD_DELETE,
    "insert": Key.HELP, "ins": Key.HELP,
    "esc": Key.ESCAPE, "escape": Key.ESCAPE, "tab": Key.TAB, "space": Key.SPACE,
    "capslock": Key.CAPS_LOCK, "numlock": Key.KEYPAD_CLEAR, "fn": Key.FUNCTION,
    "left": Key.LEFT, "right": Key.RIGHT, "up": Key.UP, "down": Key.DOWN,
    "arrowleft": Key.LEFT, "arrowright": Key.RIGHT, "arrowup": Key.UP, "arrowdown": Key.DOWN,
    "home": Key.HOME, "end": Key.END, "pageup": Key.PAGE_UP, "pagedown": Key.PAGE_DOWN,
    "pgup": Key.PAGE_UP, "pgdn": Key.PAGE_DOWN,
}

# Single characters: the key that types them under a US layout (shifted ones included).
KEY_CHARACTERS: Dict[str, int] = {
    **{chr(ord("a") + i): Key[chr(ord("A") + i)] for i in range(26)},
    **{str(i): Key[f"DIGIT_{i}"] for i in range(10)},
    "-": Key.MINUS, "=": Key.EQUAL, "[": Key.LEFT_BRACKET, "]": Key.RIGHT_BRACKET,
    "\\": Key.BACKSLASH, ";": Key.SEMICOLON, "'": Key.QUOTE, ",": Key.COMMA, ".": Key.PERIOD,
    "/": Key.SLASH, "`": Key.GRAVE, " ": Key.SPACE, "\t": Key.TAB, "\n": Key.RETURN,
}

KEY_NAMES: Dict[str, int] = {
    **{_squeeze(name): int(member) for name, member in Key.__members__.items()},
    **{name: int(code) for name, code in KEY_ALIASES.items()},
}


def key_names() -> List[str]:
    """Every name key_code() takes, besides single characters, sorted."""
    return sorted(KEY_NAMES)


def key_code(key: Union[int, str]) -> int:
    """The virtual key code of a Key member, a code from 0 to 127, or a name.

    Names ignore case, spaces, "_" and "-": "ctrl", "Page_Up", "f5", "a", "7",
    "/" (a single character is the key that types it under a US layout). An
    unknown name raises ValueError with the closest names.
    """
    if isinstance(key, bool):
        raise ValueError(f"key must be a Key, a code from 0 to 127 or a name, not {key!r}")
    if isinstance(key, int):
        if not 0 <= key <= 127:
            raise ValueError(f"key code must be from 0 to 127, not {key!r}")
        return int(key)
    if not isinstance(key, str):
        raise ValueError(f"key must be a Key, a code from 0 to 127 or a name, not {key!r}")
    if len(key) == 1 and key.lower() in KEY_CHARACTERS:
        return int(KEY_CHARACTERS[key.lower()])
    name = _squeeze(key)
    if name in KEY_NAMES:
        return KEY_NAMES[name]
    close = difflib.get_close_matches(name, KEY_NAMES, n=3, cutoff=0.6)
    hint = f"; did you mean {' or '.join(repr(c) for c in close)}?" if close else "; see key_names()"
    raise ValueError(f"unknown key name {key!r}{hint}")


BUTTON_NAMES: Dict[str, Button] = {
    "left": Button.LEFT, "right": Button.RIGHT, "middle": Button.CENTER,
    "center": Button.CENTER, "centre": Button.CENTER,
}


def button_of(button: Union[int, str]) -> Button:
    """A Button from a member, its mask bit (1, 2, 4) or a name: left, right, middle (center)."""
    if isinstance(button, str):
        found = BUTTON_NAMES.get(button.strip().lower())
        if found is None:
            close = difflib.get_close_matches(button.strip().lower(), BUTTON_NAMES, n=1)
            hint = f"; did you mean {close[0]!r}?" if close else ""
            raise ValueError(f"button must be left, right or middle, not {button!r}{hint}")
        return found
    if isinstance(button, bool) or button not in (1, 2, 4):
        raise ValueError(f"button must be Button.LEFT, RIGHT or MIDDLE, or a name, not {button!r}")
    return Button(button)
