"""Drive the keyboard and pointer through a hidagent process.

    with Agent(dry_run=True) as agent:
        agent.click(100, 200)
        agent.type("hello")
"""

from .agent import Agent, AgentStopped, find_agent, reason, split_text
from .codes import Button, Key

__all__ = ["Agent", "AgentStopped", "Button", "Key", "find_agent", "reason", "split_text"]
