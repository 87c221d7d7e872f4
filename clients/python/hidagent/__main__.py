"""python -m hidagent: the interactive console."""

import sys

from .console import main

sys.exit(main())
