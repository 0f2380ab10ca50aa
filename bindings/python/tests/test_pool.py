"""tarsel.Pool: lending, its bound, broken connections and threads."""

import gc
import sys
import threading
import time

import pytest

import tarsel


def test_a_client_closed_goes_back_and_is_lent_again(server):
    with tarsel.Pool(server.address, server.token, max_connections=1,
                     borrow_wait_seconds=0.3) as pool:
        with pool.client() as client:
            assert isinstance(client, tarsel.Client)
            client.sign_data(b"first")
        # Without the give-back this borrow would wait and fail.
        with pool.client() as client:
            client.sign_data(b"second")


def test_a_borrow_past_the_bound_fails_after_the_wait(server):
    with tarsel.Pool(server.address, server.token, max_connections=2,
                     borrow_wait_seconds=0.3) as pool:
        lent = [pool.client(), pool.client()]
        started = time.monotonic()
        with pytest.raises(tarsel.LibraryError) as exhausted:
            pool.client()
        assert time.monotonic() - started >= 0.25
        assert exhausted.value.code == 111
        assert "no connection of the pool came free" in exhausted.value.text
        for client in lent:
            client.close()


def test_a_connection_the_server_closed_is_replaced(server_with_idle_timeout):
    server = server_with_idle_timeout
    with tarsel.Pool(server.address, server.token, max_connections=1) as pool:
        with pool.client() as client:
            client.sign_data(b"before")
        time.sleep(2.5)  # the server drops a connection idle for a second
        with pool.client() as client:
            client.sign_data(b"after")


def test_eight_threads_share_three_connections(server):
    threads_count, rounds = 8, 20
    lock = threading.Lock()
    state = {"lent": 0, "most": 0}
    failures = []
    with tarsel.Client.open(server.address, server.token) as opened:
        certificate = opened.get_server_certificate(1)

    with tarsel.Pool(server.address, server.token, max_connections=3,
                     borrow_wait_seconds=10) as pool:
        def work(number: int) -> None:
            for round_number in range(rounds):
                try:
                    with pool.client() as client:
                        with lock:
                            state["lent"] += 1
                            state["most"] = max(state["most"], state["lent"])
                        data = f"thread {number} round {round_number}".encode()
                        client.verify_signed_data(certificate, data, client.sign_data(data))
                        with lock:
                            state["lent"] -= 1
                except tarsel.Error as error:
                    failures.append(error)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(threads_count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
    assert not failures
    assert 1 < state["most"] <= 3


def test_a_pool_the_library_refuses_raises_and_leaves_nothing_to_free(monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    with pytest.raises(tarsel.LibraryError) as refused:
        tarsel.Pool("no port here", "token")
    assert refused.value.code == 106
    # Collecting the half-made pool must not fail in its finalizer.
    del refused
    gc.collect()
    assert [hook.exc_value for hook in unraisable] == []
