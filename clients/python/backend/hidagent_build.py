"""A build backend with no dependencies: builds the pure-Python hidagent wheel and sdist.

It reads the name, version, description, readme and requires-python of pyproject.toml's
[project] table, written as plain "key = value" strings, because tomllib is not there before
3.11. The readme (Markdown) becomes the long description.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile
from typing import Any, Dict, List, Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "hidagent"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)  # zip's earliest date, so builds are reproducible


def _project() -> Dict[str, str]:
    fields: Dict[str, str] = {}
    section = ""
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as toml:
        for line in toml:
            header = re.match(r"\s*\[([^\]]+)\]", line)
            if header:
                section = header.group(1).strip()
                continue
            field = re.match(r'\s*([\w-]+)\s*=\s*"([^"]*)"', line)
            if section == "project" and field:
                fields[field.group(1)] = field.group(2)
    return fields


def _names() -> Tuple[str, str]:
    project = _project()
    return project["name"], project["version"]


def _metadata() -> str:
    project = _project()
    headers = (
        "Metadata-Version: 2.1\n"
        f"Name: {project['name']}\n"
        f"Version: {project['version']}\n"
        f"Summary: {project.get('description', '')}\n"
        f"Requires-Python: {project.get('requires-python', '>=3')}\n"
    )
    if "readme" not in project:
        return headers
    # The long description is the body of the message, after a blank line.
    readme = _read(project["readme"]).decode("utf-8")
    return headers + "Description-Content-Type: text/markdown\n\n" + readme


def _wheel_file() -> str:
    return "Wheel-Version: 1.0\nGenerator: hidagent_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"


def _sources() -> List[str]:
    found = []
    for folder, dirs, files in os.walk(os.path.join(ROOT, PACKAGE)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            if name.endswith(".py") or name == "py.typed":
                found.append(os.path.relpath(os.path.join(folder, name), ROOT))
    return found


def _digest(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def _write_wheel(directory: str, files: List[Tuple[str, bytes]]) -> str:
    name, version = _names()
    info = f"{name}-{version}.dist-info"
    files = files + [(f"{info}/METADATA", _metadata().encode()), (f"{info}/WHEEL", _wheel_file().encode())]
    record = "".join(f"{path},{_digest(data)},{len(data)}\n" for path, data in files) + f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode()))
    filename = f"{name}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, filename), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            entry = zipfile.ZipInfo(path, FIXED_TIME)
            entry.external_attr = 0o644 << 16
            wheel.writestr(entry, data, zipfile.ZIP_DEFLATED)
    return filename


def _read(path: str) -> bytes:
    with open(os.path.join(ROOT, path), "rb") as source:
        return source.read()


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


get_requires_for_build_sdist = get_requires_for_build_wheel
get_requires_for_build_editable = get_requires_for_build_wheel


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    name, version = _names()
    info = f"{name}-{version}.dist-info"
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    for file, text in (("METADATA", _metadata()), ("WHEEL", _wheel_file())):
        with open(os.path.join(metadata_directory, info, file), "w", encoding="utf-8") as out:
            out.write(text)
    return info


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(
    wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None, metadata_directory: Optional[str] = None
) -> str:
    return _write_wheel(wheel_directory, [(path.replace(os.sep, "/"), _read(path)) for path in _sources()])


def build_editable(
    wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None, metadata_directory: Optional[str] = None
) -> str:
    # A path file puts this folder on sys.path, so edits to the sources take effect at once.
    return _write_wheel(wheel_directory, [(f"{PACKAGE}_editable.pth", (ROOT + "\n").encode())])


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    name, version = _names()
    base = f"{name}-{version}"
    readme = _project().get("readme")
    paths = ["pyproject.toml", "backend/hidagent_build.py"] + ([readme] if readme else []) + _sources()
    filename = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        members = [(path, _read(path)) for path in paths] + [("PKG-INFO", _metadata().encode())]
        for path, data in members:
            entry = tarfile.TarInfo(f"{base}/{path.replace(os.sep, '/')}")
            entry.size = len(data)
            entry.mode = 0o644
            sdist.addfile(entry, io.BytesIO(data))
    return filename
