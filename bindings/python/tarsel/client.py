"""tarsel.Client: one connection to a Tarsel PKI server."""

import ctypes
import os
from typing import Optional, Union

from ._handle import Handle
from ._library import LIB, OPERATIONS, raise_for, taken

# What an input may be: bytes as they are, a str as its UTF-8.
Data = Union[bytes, bytearray, memoryview, str]
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_Answer = ctypes.POINTER(ctypes.c_ubyte)
_FUNCTIONS = {name: (getattr(LIB, "tarsel_" + name), kinds) for name, kinds in OPERATIONS.items()}


def _bytes(value: Data) -> bytes:
    # surrogateescape gives back the very bytes of a text answer passed on.
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    return bytes(value)


def _path(value: Path) -> bytes:
    return os.fsencode(os.fspath(value))


def _text(answer: bytes) -> str:
    return answer.decode("utf-8", "surrogateescape")


class Client(Handle):
    """One connection, opened with :meth:`open` or lent by a :class:`tarsel.Pool`.

    Use it as a context manager, or call :meth:`close`: a lent client goes
    back to its pool. Calls on one client must not overlap; different clients
    may run on different threads. Every method raises :class:`tarsel.ServerError`
    when the server refuses (a signature that does not verify included) and
    :class:`tarsel.LibraryError` when the library fails, e.g. with code 103
    once closed. Inputs are ``bytes`` or ``str`` (its UTF-8); text answers are
    ``str``, bytes answers ``bytes``.
    """

    _give_back = LIB.tarsel_close

    def __init__(self, handle: int) -> None:
        """Use :meth:`open` or :meth:`tarsel.Pool.client`."""
        self._handle = handle
        # One call at a time on a client: the place for its answers is made once.
        self._answer, self._length = _Answer(), ctypes.c_int64()
        self._answer_places = (ctypes.byref(self._answer), ctypes.byref(self._length))

    @classmethod
    def open(cls, address: str, token: Data, wait_seconds: int = 15) -> "Client":
        """Connects to ``host:port`` (``tls://host:port`` for TLS) and opens the
        session with the application token; each wait at most wait_seconds."""
        address_bytes, token_bytes = _bytes(address), _bytes(token)
        handle = ctypes.c_void_p()
        raise_for(LIB.tarsel_open(address_bytes, len(address_bytes), token_bytes,
                                  len(token_bytes), wait_seconds, ctypes.byref(handle)))
        return cls(handle.value)

    def close(self) -> None:
        """Closes the connection, or gives a lent one back to its pool."""
        super().close()

    @property
    def closed(self) -> bool:
        return self._handle is None

    def _call(self, name: str, *args: object) -> Optional[bytes]:
        function, kinds = _FUNCTIONS[name]
        arguments: list = [self._handle]
        for kind, value in zip(kinds, args):
            if kind == "in":
                arguments += [value, len(value)]  # type: ignore[arg-type]
            else:
                arguments.append(value)
        if kinds[-1] != "out":
            raise_for(function(*arguments))
            return None
        raise_for(function(*arguments, *self._answer_places))
        return taken(self._answer, self._length)

    # Method settings: they hold for this connection only.
    def set_sign_method(self, method: str) -> None:
        """Sets the sign method, e.g. ``SHA256withRSA``."""
        self._call("set_sign_method", _bytes(method))

    def get_sign_method(self) -> str:
        return _text(self._call("get_sign_method"))

    def set_encrypt_method(self, method: str) -> None:
        """Sets the symmetric method, e.g. ``AES-256-CBC``."""
        self._call("set_encrypt_method", _bytes(method))

    def get_encrypt_method(self) -> str:
        return _text(self._call("get_encrypt_method"))

    # Certificates and random data.
    def get_server_certificate(self, cert_selector: int) -> str:
        """The server's certificate: 1 signing, 2 encryption."""
        return _text(self._call("get_server_certificate", cert_selector))

    def gen_random(self, random_length: int) -> str:
        """random_length (above 0) random bytes from the server, in Base64."""
        return _text(self._call("gen_random", random_length))

    def get_cert_info(self, certificate: Data, info_type: int) -> str:
        return _text(self._call("get_cert_info", _bytes(certificate), info_type))

    def get_cert_info_by_oid(self, certificate: Data, oid: str) -> str:
        return _text(self._call("get_cert_info_by_oid", _bytes(certificate), _bytes(oid)))

    def validate_cert(self, certificate: Data) -> None:
        """Raises ServerError unless the server trusts the certificate."""
        self._call("validate_cert", _bytes(certificate))

    # Signatures over data and over a local file.
    def sign_data(self, data: Data) -> str:
        """The server's signature over data, in Base64."""
        return _text(self._call("sign_data", _bytes(data)))

    def verify_signed_data(self, certificate: Data, data: Data, signature: Data) -> None:
        """Raises ServerError unless signature is certificate's over data."""
        self._call("verify_signed_data", _bytes(certificate), _bytes(data), _bytes(signature))

    def sign_file(self, input_path: Path) -> bytes:
        """The signature over the file's bytes (the file is read here, sent whole)."""
        return self._call("sign_file", _path(input_path))

    def verify_signed_file(self, certificate: Data, input_path: Path, signature: Data) -> None:
        self._call("verify_signed_file", _bytes(certificate), _path(input_path), _bytes(signature))

    # Symmetric encryption with a key text.
    def encrypt_data(self, key: Data, data: Data) -> bytes:
        return self._call("encrypt_data", _bytes(key), _bytes(data))

    def decrypt_data(self, key: Data, data: Data) -> bytes:
        return self._call("decrypt_data", _bytes(key), _bytes(data))

    def encrypt_file(self, key: Data, input_path: Path, output_path: Path) -> None:
        """Writes output_path (created or emptied) only when the server succeeds."""
        self._call("encrypt_file", _bytes(key), _path(input_path), _path(output_path))

    def decrypt_file(self, key: Data, input_path: Path, output_path: Path) -> None:
        self._call("decrypt_file", _bytes(key), _path(input_path), _path(output_path))

    # Public-key encryption for a certificate, decryption with the server's key.
    def pub_key_encrypt(self, certificate: Data, data: Data) -> str:
        return _text(self._call("pub_key_encrypt", _bytes(certificate), _bytes(data)))

    def pri_key_decrypt(self, data: Data) -> bytes:
        return self._call("pri_key_decrypt", _bytes(data))

    # PKCS#7 signed data.
    def sign_data_by_p7(self, data: Data) -> str:
        return _text(self._call("sign_data_by_p7", _bytes(data)))

    def verify_signed_data_by_p7(self, signed_data: Data) -> None:
        self._call("verify_signed_data_by_p7", _bytes(signed_data))

    def get_p7_sign_data_info(self, signed_data: Data, info_type: int) -> str:
        return _text(self._call("get_p7_sign_data_info", _bytes(signed_data), info_type))

    # XML signatures.
    def sign_data_xml(self, document: Data) -> str:
        return _text(self._call("sign_data_xml", _bytes(document)))

    def verify_signed_data_xml(self, signed_document: Data) -> None:
        self._call("verify_signed_data_xml", _bytes(signed_document))

    def get_xml_signature_info(self, signed_document: Data, info_type: int) -> str:
        return _text(self._call("get_xml_signature_info", _bytes(signed_document), info_type))

    # Time stamps.
    def create_time_stamp_request(self, data: Data) -> str:
        return _text(self._call("create_time_stamp_request", _bytes(data)))

    def create_time_stamp_response(self, request: Data) -> str:
        return _text(self._call("create_time_stamp_response", _bytes(request)))

    def verify_time_stamp(self, data: Data, response: Data) -> None:
        self._call("verify_time_stamp", _bytes(data), _bytes(response))

    def get_time_stamp_info(self, response: Data, info_type: int) -> str:
        return _text(self._call("get_time_stamp_info", _bytes(response), info_type))
