"""Virtual key codes and pointer buttons, by name."""

import difflib
import sys
from enum import IntEnum
from typing import Dict, List, Tuple, Union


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
    - PRINT_SCREEN (108), SCROLL_LOCK (112) and PAUSE (127) are PC keys that
      Mac keyboards lack, at codes the Mac leaves free (on macOS they post no
      key); MENU (110) is the PC's Menu (context menu) key.

    Letters and digits are the keys of the US layout: Key.Z is the key that
    types z under a US layout, whatever it types under the layout in use. A
    name that is a character ("z") follows the layout instead (see Agent).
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
    PRINT_SCREEN = 108
    MENU = 110
    F12 = 111
    SCROLL_LOCK = 112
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
    PAUSE = 127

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
    "ctrlleft": Key.CONTROL, "ctrll": Key.CONTROL, "leftcontrol": Key.CONTROL,
    "rctrl": Key.RIGHT_CONTROL, "rightctrl": Key.RIGHT_CONTROL, "ctrlright": Key.RIGHT_CONTROL,
    "ctrlr": Key.RIGHT_CONTROL,
    "alt": Key.OPTION, "option": Key.OPTION, "opt": Key.OPTION, "lalt": Key.OPTION, "leftalt": Key.OPTION,
    "altleft": Key.OPTION, "altl": Key.OPTION, "optionleft": Key.OPTION, "leftoption": Key.OPTION,
    "ralt": Key.RIGHT_OPTION, "rightalt": Key.RIGHT_OPTION, "altgr": Key.RIGHT_OPTION,
    "altright": Key.RIGHT_OPTION, "altr": Key.RIGHT_OPTION, "optionright": Key.RIGHT_OPTION,
    "cmd": Key.COMMAND, "command": Key.COMMAND, "super": Key.COMMAND, "win": Key.COMMAND,
    "windows": Key.COMMAND, "meta": Key.COMMAND, "winleft": Key.COMMAND, "cmdl": Key.COMMAND,
    "cmdleft": Key.COMMAND, "commandleft": Key.COMMAND, "superl": Key.COMMAND, "leftcmd": Key.COMMAND,
    "leftwin": Key.COMMAND, "leftsuper": Key.COMMAND,
    "rcmd": Key.RIGHT_COMMAND, "rightcmd": Key.RIGHT_COMMAND, "rightsuper": Key.RIGHT_COMMAND,
    "rightwin": Key.RIGHT_COMMAND, "winright": Key.RIGHT_COMMAND, "cmdr": Key.RIGHT_COMMAND,
    "cmdright": Key.RIGHT_COMMAND, "commandright": Key.RIGHT_COMMAND, "superr": Key.RIGHT_COMMAND,
    "shift": Key.SHIFT, "lshift": Key.SHIFT, "leftshift": Key.SHIFT, "shiftleft": Key.SHIFT, "shiftl": Key.SHIFT,
    "rshift": Key.RIGHT_SHIFT, "shiftright": Key.RIGHT_SHIFT, "shiftr": Key.RIGHT_SHIFT,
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
    "printscreen": Key.PRINT_SCREEN, "print": Key.PRINT_SCREEN, "prtsc": Key.PRINT_SCREEN,
    "prtscr": Key.PRINT_SCREEN, "prntscrn": Key.PRINT_SCREEN, "sysrq": Key.PRINT_SCREEN,
    "snapshot": Key.PRINT_SCREEN,
    "pause": Key.PAUSE, "break": Key.PAUSE, "scrolllock": Key.SCROLL_LOCK, "scrlk": Key.SCROLL_LOCK,
    "menu": Key.MENU, "apps": Key.MENU, "application": Key.MENU, "contextmenu": Key.MENU,
    "volumeup": Key.VOLUME_UP, "volumedown": Key.VOLUME_DOWN, "volumemute": Key.MUTE,
    "mediavolumeup": Key.VOLUME_UP, "mediavolumedown": Key.VOLUME_DOWN, "mediavolumemute": Key.MUTE,
    **{f"num{i}": Key[f"KEYPAD_{i}"] for i in range(10)},
    "add": Key.KEYPAD_PLUS, "subtract": Key.KEYPAD_MINUS, "multiply": Key.KEYPAD_MULTIPLY,
    "divide": Key.KEYPAD_DIVIDE, "decimal": Key.KEYPAD_DECIMAL,
}

# What a US keyboard types on the keys with codes 0 to 50, alone and with Shift
# ("\0" where the key types nothing printable), and on the keypad.
US_PLAIN = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.\0 `"
US_SHIFTED = "ASDFHGZXCV\0BQWERYT!@#$^%+(&_*)}OU{IP\0LJ\"K:|<?NM>\0 ~"
KEYPAD = {
    Key.KEYPAD_DECIMAL: ".", Key.KEYPAD_MULTIPLY: "*", Key.KEYPAD_PLUS: "+", Key.KEYPAD_DIVIDE: "/",
    Key.KEYPAD_MINUS: "-", Key.KEYPAD_EQUALS: "=", **{Key[f"KEYPAD_{i}"]: str(i) for i in range(10)},
}


def character_keys(plain: List[str], shifted: List[str]) -> Dict[str, Tuple[int, bool]]:
    """Each character the keys type: its key's code and whether it needs Shift.

    The plainest way wins: a key of the main part before the keypad, and alone before with Shift.
    """
    found: Dict[str, Tuple[int, bool]] = {}
    main = [code for code in range(len(plain)) if code not in KEYPAD]
    for codes in (main, sorted(KEYPAD)):
        for column, shift in ((plain, False), (shifted, True)):
            for code in codes:
                if code < len(column) and len(column[code]) == 1:
                    found.setdefault(column[code], (code, shift))
    return found


def _us_column(characters: str) -> List[str]:
    column = [c if c != "\0" else "" for c in characters] + [""] * (128 - len(characters))
    for code, character in KEYPAD.items():
        column[code] = character
    return column


# Single characters under a US layout (shifted ones included), the library's
# answer where the agent can tell no layout and for characters a layout lacks.
US_CHARACTERS = character_keys(_us_column(US_PLAIN), _us_column(US_SHIFTED))
# Characters typed by keys of their own, whatever the layout.
KEY_CHARACTERS: Dict[str, int] = {"\t": Key.TAB, "\n": Key.RETURN, "\r": Key.RETURN}

KEY_NAMES: Dict[str, int] = {
    **{_squeeze(name): int(member) for name, member in Key.__members__.items()},
    **{name: int(code) for name, code in KEY_ALIASES.items()},
}


def key_names() -> List[str]:
    """Every name key_code() takes, besides single characters, sorted."""
    return sorted(KEY_NAMES)


def key_code(key: Union[int, str]) -> int:
    """The virtual key code of a Key member, a code from 0 to 127, or a name.

    Names ignore case, spaces, "_" and "-": "ctrl", "Page_Up", "f5". A single
    character ("a", "7", "/", "!") is the key that types it under a US layout;
    an Agent's calls take it as the key that types it in the layout in use. An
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
    if key in KEY_CHARACTERS:
        return int(KEY_CHARACTERS[key])
    if len(key) == 1 and key.lower() in US_CHARACTERS:
        return US_CHARACTERS[key.lower()][0]
    name = _squeeze(key)
    if name in KEY_NAMES:
        return KEY_NAMES[name]
    close = difflib.get_close_matches(name, KEY_NAMES, n=3, cutoff=0.6)
    hint = f"; did you mean {' or '.join(repr(c) for c in close)}?" if close else "; see key_names()"
    raise ValueError(f"unknown key name {key!r}{hint}")


def is_character(key: object) -> bool:
    """Whether key is a name that stands for a character, which follows the layout in use."""
    return isinstance(key, str) and len(key) == 1 and key not in KEY_CHARACTERS and not key.isspace()


BUTTON_NAMES: Dict[str, Button] = {
    "left": Button.LEFT, "right": Button.RIGHT, "middle": Button.CENTER,
    "center": Button.CENTER, "centre": Button.CENTER,
}


def button_of(button: Union[Button, str]) -> Button:
    """A Button from a member or a name: left, right, middle (center).

    Integers are refused: the mask values of Button (2 is the right button) read
    differently from the button numbers of X11 and PyAutoGUI (2 is the middle one).
    """
    if isinstance(button, Button):
        return button
    if isinstance(button, str):
        found = BUTTON_NAMES.get(button.strip().lower())
        if found is not None:
            return found
        if _squeeze(button) in KEY_NAMES or is_character(button):
            raise ValueError(f"{button!r} is a key, not a pointer button: tap({button!r}) or key({button!r}, True)"
                             " press and release keys")
        close = difflib.get_close_matches(button.strip().lower(), BUTTON_NAMES, n=1)
        hint = f"; did you mean {close[0]!r}?" if close else ""
        raise ValueError(f"button must be 'left', 'right' or 'middle', or a Button, not {button!r}{hint}")
    raise ValueError(f"button must be 'left', 'right' or 'middle', or a Button, not {button!r}"
                     " (numbers are refused: Button.RIGHT is 2, where X11 and PyAutoGUI count 2 as middle)")
