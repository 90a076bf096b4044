"""Finds the module and the batch tool of a build folder (KESTROVAN_BUILD, default build/)."""
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KESTROVAN_BUILD", ROOT / "build"))
if (BUILD / "python").is_dir():
    sys.path.insert(0, str(BUILD / "python"))


@pytest.fixture(scope="session")
def batch_tool():
    path = BUILD / "kestrovan-batch"
    if not path.exists():
        pytest.fail(f"no batch tool at {path}; build first or set KESTROVAN_BUILD")
    return path


@pytest.fixture
def empty_config(tmp_path):
    """A working folder without configuration files, so both sides run the built-in library."""
    folder = tmp_path / "config"
    folder.mkdir()
    return folder
