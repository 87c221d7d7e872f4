"""Virtual key codes and pointer buttons, by name."""

from enum import IntEnum


class Key(IntEnum):
    """The virtual key codes of the ANSI keyboard that the agent's key command takes."""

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


class Button(IntEnum):
    """Pointer buttons as the bits of the agent's button mask."""

    LEFT = 1
    RIGHT = 2
    CENTER = 4
