#!/usr/bin/env python3
"""Click into a text field, type a line, and save it with the platform's shortcut.

    python3 examples/type_line.py --dry-run --agent build/hidagent
"""

import argparse
import os
import sys

try:
    import hidagent
except ImportError:  # run from a checkout without installing the package
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "python"))
    import hidagent

from hidagent import Key


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--agent", help="the agent to run (default: $HIDAGENT, else hidagent on PATH)")
    parser.add_argument("--dry-run", action="store_true", help="post nothing; print the records instead")
    parser.add_argument("--at", type=float, nargs=2, default=(300, 300), metavar=("X", "Y"), help="where to click")
    parser.add_argument("text", nargs="?", default="Hello from hidagent \N{WAVING HAND SIGN}")
    args = parser.parse_args()

    with hidagent.Agent(args.agent, dry_run=args.dry_run) as agent:
        agent.click(*args.at)
        agent.type(args.text)
        agent.tap(Key.RETURN)
        agent.shortcut(Key.PRIMARY, Key.S)  # Command-S on macOS, Control-S elsewhere
    for record in agent.records():
        print(record)


if __name__ == "__main__":
    main()
