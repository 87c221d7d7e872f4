#!/usr/bin/env python3
"""Draw a square with a drag: press at one corner, move through the others, release.

    python3 examples/draw_square.py --dry-run --agent build/hidagent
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
    parser.add_argument("--at", type=float, nargs=2, default=(200, 200), metavar=("X", "Y"), help="top left corner")
    parser.add_argument("--size", type=float, default=100, help="side in points")
    args = parser.parse_args()

    x, y, side = args.at[0], args.at[1], args.size
    with hidagent.Agent(args.agent, dry_run=args.dry_run) as agent:
        agent.move(x, y)
        agent.press(hidagent.Button.LEFT)
        # Several steps per side, so a drawing program sees a drag rather than a jump.
        for corner_x, corner_y in ((x + side, y), (x + side, y + side), (x, y + side), (x, y)):
            start_x, start_y = agent.position() or (x, y)
            for step in range(1, 11):
                agent.move(start_x + (corner_x - start_x) * step / 10, start_y + (corner_y - start_y) * step / 10)
        agent.release(hidagent.Button.LEFT)
    for record in agent.records():
        print(record)


if __name__ == "__main__":
    main()
