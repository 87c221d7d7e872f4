"""The package installs offline into a fresh environment of every interpreter at hand and works there."""

import ast
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest
from conftest import PACKAGE_ROOT, REPO_ROOT


def interpreters() -> List[str]:
    # The one running the tests (Debian's, with pytest) and the one first on PATH, when they differ.
    found: Dict[str, str] = {}
    for candidate in (sys.executable, shutil.which("python3")):
        if candidate:
            found.setdefault(os.path.realpath(candidate), candidate)
    return list(found.values())


USE = """
import sys
from hidagent import Agent, Key
with Agent(sys.argv[1], dry_run=True) as agent:
    agent.tap(Key.A)
print(len(agent.records()), agent.returncode)
"""

DESCRIPTION = """
from importlib.metadata import metadata
print(metadata("hidagent").get_payload(), end="")
"""


@pytest.mark.parametrize("python", interpreters())
def test_offline_install_into_a_fresh_venv(python: str, tmp_path: Path, agent_path: str) -> None:
    subprocess.run([python, "-m", "venv", str(tmp_path / "env")], check=True, timeout=300)
    env_python = str(tmp_path / "env" / "bin" / "python")
    install = [env_python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index", "--no-deps"]
    subprocess.run(install + [PACKAGE_ROOT], check=True, cwd=tmp_path, timeout=300)
    used = subprocess.run([env_python, "-c", USE, agent_path], check=True, cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)
    assert used.stdout.split() == ["2", "0"]
    # What pip show and an index show: the summary, and the package's README as the long description.
    shown = subprocess.run([env_python, "-m", "pip", "show", "-v", "hidagent"], check=True, cwd=tmp_path,
                           capture_output=True, text=True).stdout
    assert "Summary: Drive the keyboard and pointer" in shown
    with open(os.path.join(PACKAGE_ROOT, "README.md"), encoding="utf-8") as readme:
        title = readme.readline().strip()
    described = subprocess.run([env_python, "-c", DESCRIPTION], check=True, cwd=tmp_path, capture_output=True,
                               text=True).stdout
    assert described.startswith(title + "\n") and "FailSafeError" in described


def test_sources_are_python_3_9() -> None:
    for source in sorted(Path(PACKAGE_ROOT).glob("*/*.py")):
        ast.parse(source.read_text(encoding="utf-8"), str(source), feature_version=(3, 9))


def test_make_install_puts_the_agent_and_its_man_page_under_prefix(tmp_path: Path, agent_path: str) -> None:
    build = os.path.dirname(agent_path)
    subprocess.run(["make", "-s", "-C", REPO_ROOT, "install", f"PREFIX={tmp_path}", f"BUILD={build}"],
                   check=True, stdout=subprocess.DEVNULL, timeout=1800)
    installed = tmp_path / "bin" / "hidagent"
    ready = subprocess.run([str(installed), "--dry-run"], input=b"", capture_output=True, check=True, timeout=30)
    assert ready.stdout == b'{"ready":true}\n'
    assert (tmp_path / "share" / "man" / "man1" / "hidagent.1").read_bytes() == \
        (Path(REPO_ROOT) / "doc" / "hidagent.1").read_bytes()


@pytest.mark.skipif(shutil.which("dpkg-deb") is None, reason="the package is a Debian one")
def test_make_package_builds_a_deb_that_runs_from_a_scratch_root(tmp_path: Path, agent_path: str) -> None:
    build = Path(agent_path).parent
    for old in build.glob("hidagent_*.deb"):
        old.unlink()
    subprocess.run(["make", "-s", "-C", REPO_ROOT, "package", f"BUILD={build}"], check=True, stdout=subprocess.DEVNULL)
    (deb,) = build.glob("hidagent_*.deb")
    fields = subprocess.run(["dpkg-deb", "-f", str(deb), "Package", "Depends"], check=True, capture_output=True,
                            text=True).stdout
    assert fields.startswith("Package: hidagent\n")
    assert "libsimdjson" in fields and "libx11" in fields.lower()
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    run = subprocess.run([str(root / "usr" / "bin" / "hidagent"), "--dry-run"], capture_output=True, check=True,
                         input=b'{"type":"key","code":0,"down":true}\n')
    assert run.stdout == b'{"ready":true}\n{"code":0,"down":true,"type":"key"}\n{"code":0,"down":false,"type":"key"}\n'
    assert run.stderr == b""
    assert (root / "usr" / "share" / "man" / "man1" / "hidagent.1").read_bytes() == \
        (Path(REPO_ROOT) / "doc" / "hidagent.1").read_bytes()
