"""What Client and Pool share: a handle of the C interface given back once."""

from typing import Callable, ClassVar, Optional, TypeVar

_Self = TypeVar("_Self", bound="Handle")


class Handle:
    """A handle that ``with``, close() and the collector each give back, once.

    A subclass names the C function that gives its handle back.
    """

    _give_back: ClassVar[Callable[[int], None]]
    # Also what a finalizer finds when __init__ failed before it had one.
    _handle: Optional[int] = None

    def close(self) -> None:
        handle, self._handle = self._handle, None
        if handle:
            type(self)._give_back(handle)

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()
