import os
import subprocess

import pytest
import vornstore


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    """Every test works in a scratch directory of its own."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def vorn():
    """Runs the vorn tool built beside the module; its standard output."""

    def run(*args, input=None):
        return subprocess.run([os.environ["VORN"], *args], input=input, capture_output=True,
                              check=True).stdout

    return run


def make(name="T", key_length=6, record_size=8, records=100):
    return vornstore.open(name, "c", key_length=key_length, record_size=record_size,
                          records=records)
