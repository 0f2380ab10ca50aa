"""examples/python/sign_and_verify.py runs as docs/bindings.md shows it."""

import os
import subprocess
import sys

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "python",
                       "sign_and_verify.py")


def test_the_example_signs_verifies_and_pools(server):
    run = subprocess.run(
        [sys.executable, EXAMPLE, server.address, os.path.join(server.data_dir, "app-token")],
        capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "signed and verified: " in run.stdout
    assert "a changed text: code " in run.stdout
    assert "4 signatures through a pool of 2" in run.stdout
