"""Every family of operations once through the binding, with data that holds
NUL bytes wherever the server takes raw bytes."""

import pytest

import tarsel

DATA = b"signed\x00data"


@pytest.fixture
def sign_cert(client: tarsel.Client) -> str:
    return client.get_server_certificate(1)


def test_sign_and_verify_data(client, sign_cert):
    signature = client.sign_data(DATA)
    assert isinstance(signature, str) and signature
    client.verify_signed_data(sign_cert, DATA, signature)
    with pytest.raises(tarsel.ServerError):
        client.verify_signed_data(sign_cert, DATA[:6], signature)


def test_str_input_is_its_utf8(client, sign_cert):
    signature = client.sign_data("签名")
    client.verify_signed_data(sign_cert, "签名".encode("utf-8"), signature)


def test_sign_and_verify_file(client, sign_cert, tmp_path):
    path = tmp_path / "to-sign"
    path.write_bytes(DATA)
    signature = client.sign_file(path)
    assert isinstance(signature, bytes) and not signature.endswith(b"\x00")
    client.verify_signed_file(sign_cert, str(path), signature)
    client.verify_signed_data(sign_cert, DATA, signature)


def test_symmetric_data_and_files(client, tmp_path):
    key = client.gen_random(16)
    sealed = client.encrypt_data(key, DATA)
    assert client.decrypt_data(key, sealed) == DATA
    plain = tmp_path / "plain"
    plain.write_bytes(DATA + bytes(70000))
    client.encrypt_file(key, plain, tmp_path / "sealed")
    client.decrypt_file(key, tmp_path / "sealed", tmp_path / "opened")
    assert (tmp_path / "opened").read_bytes() == plain.read_bytes()


def test_public_key_encryption(client):
    encrypt_cert = client.get_server_certificate(2)
    sealed = client.pub_key_encrypt(encrypt_cert, DATA)
    assert client.pri_key_decrypt(sealed) == DATA


def test_pkcs7(client, sign_cert):
    signed = client.sign_data_by_p7(DATA)
    client.verify_signed_data_by_p7(signed)
    assert client.get_p7_sign_data_info(signed, 1).encode() == DATA
    assert client.get_p7_sign_data_info(signed, 6) == client.get_cert_info(sign_cert, 7)


def test_xml_signature(client, sign_cert):
    signed = client.sign_data_xml("<order><total>42</total></order>")
    client.verify_signed_data_xml(signed)
    assert client.get_xml_signature_info(signed, 7) == client.get_cert_info(sign_cert, 7)
    with pytest.raises(tarsel.ServerError):
        client.verify_signed_data_xml(signed.replace("42", "43"))


def test_time_stamps(client):
    response = client.create_time_stamp_response(client.create_time_stamp_request(DATA))
    client.verify_time_stamp(DATA, response)
    with pytest.raises(tarsel.ServerError):
        client.verify_time_stamp(DATA[1:], response)
    assert client.get_time_stamp_info(response, 1).endswith("Z")


def test_certificates(client, sign_cert):
    common_name = client.get_cert_info(sign_cert, 21)
    assert common_name
    assert client.get_cert_info_by_oid(sign_cert, "2.5.4.3") == common_name
    client.validate_cert(sign_cert)
    with pytest.raises(tarsel.ServerError):
        client.validate_cert(sign_cert[: len(sign_cert) // 2])
    assert client.get_server_certificate(2) != sign_cert


def test_random_and_method_settings(client):
    assert len(client.gen_random(30)) == 40  # Base64 of 30 bytes
    client.set_encrypt_method("AES-128-CBC")
    assert client.get_encrypt_method() == "AES-128-CBC"
    client.set_sign_method(client.get_sign_method())
