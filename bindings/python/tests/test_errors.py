"""Failures: who failed, with which code and text."""

import pytest

import tarsel


def test_a_refused_token_is_the_servers(server):
    with pytest.raises(tarsel.ServerError) as refused:
        tarsel.Client.open(server.address, server.token + "x")
    assert isinstance(refused.value, tarsel.Error)
    assert refused.value.code not in range(100, 113)
    assert "应用令牌不正确" in refused.value.text


def test_a_server_refusal_keeps_the_servers_code(client):
    with pytest.raises(tarsel.ServerError) as refused:
        client.set_sign_method("NoSuchMethod")
    assert refused.value.code == 10
    assert "未知的签名算法" in refused.value.text
    assert "from the server" in str(refused.value)
    # The connection serves the next call.
    assert client.gen_random(8)


@pytest.mark.parametrize("call, code", [
    (lambda: tarsel.Client.open("127.0.0.1:1", "token", wait_seconds=5), 102),
    (lambda: tarsel.Client.open("no port here", "token"), 106),
])
def test_opens_the_library_refuses(call, code):
    with pytest.raises(tarsel.LibraryError) as failed:
        call()
    assert failed.value.code == code
    assert failed.value.text


def test_a_closed_client_fails_every_call(server):
    client = tarsel.Client.open(server.address, server.token)
    with client:
        pass
    assert client.closed
    with pytest.raises(tarsel.LibraryError) as failed:
        client.sign_data(b"after close")
    assert failed.value.code == 103
    client.close()  # a second close does nothing


def test_arguments_the_library_refuses_send_nothing(client):
    with pytest.raises(tarsel.LibraryError) as failed:
        client.gen_random(0)
    assert failed.value.code == 106
    with pytest.raises(tarsel.LibraryError) as unreadable:
        client.sign_file("/nonexistent/file")
    assert unreadable.value.code == 104
