"""The Python binding's side of tarsel_bench_bindings: one client on the
address given, and for each line of standard input (seconds) the SignData
exchanges per second over that long, one line each."""

import sys
import time

import tarsel

DATA = b"x" * 44


def main() -> None:
    client = tarsel.Client.open(sys.argv[1], "")
    for line in sys.stdin:
        seconds = float(line)
        count = 0
        start = time.perf_counter()
        while time.perf_counter() - start < seconds:
            client.sign_data(DATA)
            count += 1
        print(count / (time.perf_counter() - start), flush=True)
    client.close()


main()
