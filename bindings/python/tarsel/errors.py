"""The failures of the binding: one Error, told apart by who failed."""


class Error(Exception):
    """A call that failed.

    ``code`` is the server's own code (ServerError) or one of the library's
    RC_ codes, 100 to 112 (LibraryError); ``text`` says why, in the words of
    whoever failed.
    """

    origin = "library"

    def __init__(self, code: int, text: str) -> None:
        super().__init__(f"error {code} from the {self.origin}: {text}")
        self.code = code
        self.text = text


class ServerError(Error):
    """The server refused the request; ``code`` is the server's, unchanged."""

    origin = "server"


class LibraryError(Error):
    """The library failed: the server unreachable, the connection broken or
    closed, an argument it refuses (RC_... codes of TarselServer_c.h)."""

    origin = "library"
