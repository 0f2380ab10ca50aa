"""Python binding of the Tarsel PKI client.

Loads the C interface library named by TARSEL_LIBRARY (a file's path), or
else libtarsel through the system's loader::

    import tarsel
    with tarsel.Client.open("127.0.0.1:9000", token) as client:
        signature = client.sign_data(b"text to sign")
"""

from .client import Client
from .errors import Error, LibraryError, ServerError
from .pool import Pool

__all__ = ["Client", "Pool", "Error", "ServerError", "LibraryError"]
