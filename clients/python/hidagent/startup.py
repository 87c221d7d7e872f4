"""Why an agent could not post input at start-up: what the library can tell of the displays itself."""

import os
import socket
import sys
from typing import List, Mapping


def _connects(family: int, address: object) -> bool:
    try:
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.settimeout(1.0)
            probe.connect(address)  # type: ignore[arg-type]
        return True
    except OSError:
        return False


def _x_reachable(display: str) -> bool:
    # DISPLAY is [host]:number[.screen]; a local one is a socket in the X11 socket folder.
    if display.startswith("/"):  # a socket's own path
        return _connects(socket.AF_UNIX, display)
    host, _, rest = display.rpartition(":")
    number = rest.split(".")[0]
    if not number.isdigit():
        return False
    if host in ("", "unix"):
        path = f"/tmp/.X11-unix/X{number}"
        # Linux servers also listen on the abstract name of the same path.
        return _connects(socket.AF_UNIX, path) or (sys.platform.startswith("linux")
                                                    and _connects(socket.AF_UNIX, "\0" + path))
    return _connects(socket.AF_INET, (host, 6000 + int(number)))


def _wayland_reachable(name: str, env: Mapping[str, str]) -> bool:
    folder = env.get("XDG_RUNTIME_DIR", "")
    path = name if os.path.isabs(name) else os.path.join(folder, name)
    return bool(folder or os.path.isabs(name)) and _connects(socket.AF_UNIX, path)


def linux_reason(env: Mapping[str, str]) -> str:
    """Why no Linux backend could post input, by the displays env names."""
    wayland = env.get("WAYLAND_DISPLAY", "")
    display = env.get("DISPLAY", "")
    if not wayland and not display:
        return "no display set (neither WAYLAND_DISPLAY nor DISPLAY names one)"
    found: List[str] = []
    if wayland:
        if _wayland_reachable(wayland, env):
            found.append(f"the compositor at WAYLAND_DISPLAY {wayland!r} offers no virtual keyboard and pointer"
                         " (GNOME and KDE do not)")
        else:
            found.append(f"no compositor reachable at WAYLAND_DISPLAY {wayland!r}")
    if display:
        if _x_reachable(display):
            found.append(f"the X server at DISPLAY {display!r} refused (no XTest extension, or not authorized)")
        else:
            found.append(f"display {display!r} unreachable (no X server there)")
    else:
        found.append("no DISPLAY set for X11")
    return "; ".join(found)


def start_reason(status: int, env: Mapping[str, str], fallback: str) -> str:
    """What status 3 before the ready record means here; fallback for any other status."""
    if status != 3:
        return fallback
    if sys.platform.startswith("linux"):
        return "cannot post input: " + linux_reason(env)
    if sys.platform == "darwin":
        return ("cannot post input: no Accessibility permission for the program that started the agent"
                " (System Settings, Privacy & Security, Accessibility)")
    if os.name == "nt":
        return ("cannot post input: another desktop has the input (the sign-in screen, Ctrl+Alt+Del or an"
                " elevation prompt)")
    return fallback
