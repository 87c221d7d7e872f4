"""Drive the keyboard and pointer through a hidagent process.

    with Agent(dry_run=True) as agent:
        agent.click(100, 200)
        agent.shortcut("ctrl", "a")
        agent.type("hello")
        agent.sync()  # returns once the system has taken all of it
"""

from .agent import Agent, AgentStopped, FailSafeError, Screen, Unfinished, check_line, find_agent, reason, split_text
from .codes import Button, Key, button_of, key_code, key_names

__all__ = [
    "Agent", "AgentStopped", "Button", "FailSafeError", "Key", "Screen", "Unfinished", "button_of", "check_line",
    "find_agent", "key_code", "key_names", "reason", "split_text",
]
