"""Loads libtarsel and declares the C functions of <tarsel/tarsel.h>."""

import ctypes
import ctypes.util
import os
import sys
from typing import Dict, Tuple

from .errors import Error, LibraryError, ServerError

_Answer = ctypes.POINTER(ctypes.c_ubyte)

# Each operation's parameters after the client, in order: "in" a pointer and
# a length, "int" an int, "out" the answer's pointer and length.
OPERATIONS: Dict[str, Tuple[str, ...]] = {
    "set_sign_method": ("in",),
    "get_sign_method": ("out",),
    "set_encrypt_method": ("in",),
    "get_encrypt_method": ("out",),
    "get_server_certificate": ("int", "out"),
    "gen_random": ("int", "out"),
    "get_cert_info": ("in", "int", "out"),
    "get_cert_info_by_oid": ("in", "in", "out"),
    "validate_cert": ("in",),
    "sign_data": ("in", "out"),
    "verify_signed_data": ("in", "in", "in"),
    "sign_file": ("in", "out"),
    "verify_signed_file": ("in", "in", "in"),
    "encrypt_data": ("in", "in", "out"),
    "decrypt_data": ("in", "in", "out"),
    "encrypt_file": ("in", "in", "in"),
    "decrypt_file": ("in", "in", "in"),
    "pub_key_encrypt": ("in", "in", "out"),
    "pri_key_decrypt": ("in", "out"),
    "sign_data_by_p7": ("in", "out"),
    "verify_signed_data_by_p7": ("in",),
    "get_p7_sign_data_info": ("in", "int", "out"),
    "sign_data_xml": ("in", "out"),
    "verify_signed_data_xml": ("in",),
    "get_xml_signature_info": ("in", "int", "out"),
    "create_time_stamp_request": ("in", "out"),
    "create_time_stamp_response": ("in", "out"),
    "verify_time_stamp": ("in", "in"),
    "get_time_stamp_info": ("in", "int", "out"),
}

_KINDS = {
    "in": (ctypes.c_char_p, ctypes.c_int64),
    "int": (ctypes.c_int,),
    "out": (ctypes.POINTER(_Answer), ctypes.POINTER(ctypes.c_int64)),
}


def _load() -> ctypes.CDLL:
    """The file TARSEL_LIBRARY names, or else what the system's loader finds."""
    path = os.environ.get("TARSEL_LIBRARY")
    if path:
        return ctypes.CDLL(path)
    found = ctypes.util.find_library("tarsel")
    if found:
        return ctypes.CDLL(found)
    return ctypes.CDLL("tarsel.dll" if sys.platform == "win32" else "libtarsel.so.1")


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    void_p, int64 = ctypes.c_void_p, ctypes.c_int64
    lib.tarsel_error_code.argtypes = [void_p]
    lib.tarsel_error_code.restype = ctypes.c_int
    lib.tarsel_error_from_server.argtypes = [void_p]
    lib.tarsel_error_from_server.restype = ctypes.c_int
    lib.tarsel_error_text.argtypes = [void_p, ctypes.POINTER(int64)]
    lib.tarsel_error_text.restype = void_p
    lib.tarsel_error_free.argtypes = [void_p]
    lib.tarsel_error_free.restype = None
    lib.tarsel_free.argtypes = [void_p]
    lib.tarsel_free.restype = None
    lib.tarsel_open.argtypes = [ctypes.c_char_p, int64, ctypes.c_char_p, int64, ctypes.c_int,
                                ctypes.POINTER(void_p)]
    lib.tarsel_open.restype = void_p
    lib.tarsel_close.argtypes = [void_p]
    lib.tarsel_close.restype = None
    lib.tarsel_pool_open.argtypes = [ctypes.c_char_p, int64, ctypes.c_char_p, int64, ctypes.c_int,
                                     ctypes.c_int, ctypes.c_int, ctypes.POINTER(void_p)]
    lib.tarsel_pool_open.restype = void_p
    lib.tarsel_pool_borrow.argtypes = [void_p, ctypes.POINTER(void_p)]
    lib.tarsel_pool_borrow.restype = void_p
    lib.tarsel_pool_close.argtypes = [void_p]
    lib.tarsel_pool_close.restype = None
    for name, kinds in OPERATIONS.items():
        function = getattr(lib, "tarsel_" + name)
        function.argtypes = [void_p] + [t for kind in kinds for t in _KINDS[kind]]
        function.restype = void_p
    return lib


LIB = _declare(_load())


def raise_for(error: int) -> None:
    """Raises the tarsel_error the library returned, and frees it."""
    if not error:
        return
    try:
        length = ctypes.c_int64()
        text_pointer = LIB.tarsel_error_text(error, ctypes.byref(length))
        text = ctypes.string_at(text_pointer, length.value).decode("utf-8", "replace")
        code = LIB.tarsel_error_code(error)
        kind = ServerError if LIB.tarsel_error_from_server(error) else LibraryError
    finally:
        LIB.tarsel_error_free(error)
    raise kind(code, text)


def taken(answer: "ctypes._Pointer", length: ctypes.c_int64) -> bytes:
    """The answer's bytes, given back to the library."""
    try:
        return ctypes.string_at(answer, length.value)
    finally:
        LIB.tarsel_free(answer)


__all__ = ["LIB", "OPERATIONS", "raise_for", "taken", "Error"]
