"""tarsel.Pool: a bounded set of connections shared by threads."""

import ctypes

from ._handle import Handle
from ._library import LIB, raise_for
from .client import Client, Data, _bytes


class Pool(Handle):
    """At most max_connections connections to one address with one token.

    :meth:`client` lends one (an idle one, a new one, or the first given back
    within borrow_wait_seconds, else :class:`tarsel.LibraryError` code 111);
    closing the client gives it back. A connection that broke, that the
    server closed, or whose method settings were set is dropped, and the next
    borrow opens a new one. Any thread may borrow; a lent client belongs to
    the thread that borrowed it until it is closed.
    """

    _give_back = LIB.tarsel_pool_close

    def __init__(self, address: str, token: Data, max_connections: int = 4,
                 borrow_wait_seconds: float = 5.0, wait_seconds: int = 15) -> None:
        address_bytes, token_bytes = _bytes(address), _bytes(token)
        handle = ctypes.c_void_p()
        raise_for(LIB.tarsel_pool_open(address_bytes, len(address_bytes), token_bytes,
                                       len(token_bytes), max_connections,
                                       int(borrow_wait_seconds * 1000), wait_seconds,
                                       ctypes.byref(handle)))
        self._handle = handle.value

    def client(self) -> Client:
        """A lent client; use it in a ``with`` block or close it to give it back."""
        handle = ctypes.c_void_p()
        raise_for(LIB.tarsel_pool_borrow(self._handle, ctypes.byref(handle)))
        return Client(handle.value)

    def close(self) -> None:
        """Closes the idle connections; lent ones close when given back."""
        super().close()
