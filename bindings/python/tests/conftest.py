"""A real tarsel-server for the session: TARSEL_SERVER names the program; it
gets a fresh data directory and a free loopback port."""

import os
import re
import subprocess
import tempfile
import time
from typing import Iterator, NamedTuple

import pytest

import tarsel


class Server(NamedTuple):
    address: str
    token: str
    data_dir: str


def start_server(data_dir: str, *serve_args: str) -> "tuple[subprocess.Popen, Server]":
    program = os.environ["TARSEL_SERVER"]
    subprocess.run([program, "init", data_dir], check=True, stdout=subprocess.DEVNULL,
                   timeout=120)
    process = subprocess.Popen(
        [program, "serve", "--data-dir", data_dir, "--listen", "127.0.0.1:0", *serve_args],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    # The server names its port on standard output once it listens.
    line = process.stdout.readline()
    match = re.match(r"listening on (127\.0\.0\.1:\d+)", line)
    if not match:
        process.kill()
        raise RuntimeError(f"tarsel-server did not start: {line!r}")
    with open(os.path.join(data_dir, "app-token")) as token_file:
        token = token_file.read().strip()
    return process, Server(match.group(1), token, data_dir)


def stop_server(process: subprocess.Popen) -> None:
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture(scope="session")
def server() -> Iterator[Server]:
    with tempfile.TemporaryDirectory(prefix="tarsel-python-") as root:
        process, started = start_server(os.path.join(root, "data"))
        try:
            yield started
        finally:
            stop_server(process)


@pytest.fixture
def client(server: Server) -> Iterator[tarsel.Client]:
    with tarsel.Client.open(server.address, server.token) as opened:
        yield opened


@pytest.fixture
def server_with_idle_timeout() -> Iterator[Server]:
    with tempfile.TemporaryDirectory(prefix="tarsel-python-") as root:
        process, started = start_server(os.path.join(root, "data"), "--idle-timeout", "1")
        try:
            yield started
        finally:
            stop_server(process)
