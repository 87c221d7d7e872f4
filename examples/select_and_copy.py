#!/usr/bin/env python3
"""Select a range of text with Shift held, copy it, and wait until the system has taken it all.

    python3 examples/select_and_copy.py --dry-run --agent build/hidagent
"""

import argparse
import os
import sys

try:
    import hidagent
except ImportError:  # run from a checkout without installing the package
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "python"))
    import hidagent


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--agent", help="the agent to run (default: $HIDAGENT, else hidagent on PATH)")
    parser.add_argument("--dry-run", action="store_true", help="post nothing; print the records instead")
    parser.add_argument("--start", type=float, nargs=2, default=(100, 100), metavar=("X", "Y"), help="first click")
    parser.add_argument("--end", type=float, nargs=2, default=(400, 160), metavar=("X", "Y"), help="shift-click")
    args = parser.parse_args()

    with hidagent.Agent(args.agent, dry_run=args.dry_run) as agent:
        agent.click(*args.start)
        with agent.hold("shift"):  # a click with Shift held extends the selection
            agent.click(*args.end)
        agent.shortcut("primary", "c")  # Command-C on macOS, Control-C elsewhere
        # Returns once the system has taken every event above, so the copy has been asked for.
        taken = agent.sync()
        print(f"Taken; the pointer is at ({taken.get('x')}, {taken.get('y')}).", file=sys.stderr)
    for record in agent.records():
        print(record)


if __name__ == "__main__":
    main()
