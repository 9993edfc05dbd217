# SPDX-License-Identifier: MIT
"""Locks on a card's resources (``card.locks``), through the card service.

Reading is always shared. While this program holds a resource's lock, the
service refuses other programs' writes to it with :class:`LockedError`,
whose message names this program; the locks end with the program's
session, however it ends. Without the service the program owns the card
alone: locks are recorded and refuse nothing.
"""

from __future__ import annotations

import ctypes
from ctypes import byref

from . import clib
from ._calls import check
from .enums import LockResource

__all__ = ["LockHolder", "Locks"]


class LockHolder:
    """Who holds a lock: ``program`` (its name when it connected), ``pid``, ``uid``, ``user``."""

    __slots__ = ("program", "pid", "uid", "user")

    def __init__(self, program: str, pid: int, uid: int, user: str) -> None:
        self.program = program
        self.pid = pid
        self.uid = uid
        self.user = user

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, LockHolder):
            return NotImplemented
        return (self.program, self.pid, self.uid, self.user) == (other.program, other.pid, other.uid, other.user)

    def __repr__(self) -> str:
        return f"<LockHolder {self.program}, pid {self.pid}, user {self.user}>"


class Locks:
    """The locks of one card: ``resource`` a :class:`LockResource`, its code or name; ``index`` the port or channel."""

    __slots__ = ("_c", "_lib")

    def __init__(self, card_number: int, lib: "ctypes.CDLL | None" = None) -> None:
        self._c = card_number
        self._lib = clib.library() if lib is None else lib

    def _call(self, name: str, resource: LockResource | int | str, index: int, *extra: object) -> None:
        code = LockResource.coerce(resource, "resource")
        check(getattr(self._lib, name)(self._c, code, index, *extra), name)

    def lock(self, resource: LockResource | int | str, index: int = 0) -> None:
        """Locks the resource for this program; :class:`LockedError` when another holds it."""
        self._call("DQ76180B_lock", resource, index)

    def unlock(self, resource: LockResource | int | str, index: int = 0) -> None:
        """Gives this program's lock up; :class:`LockedError` when another program holds it."""
        self._call("DQ76180B_unlock", resource, index)

    def holder(self, resource: LockResource | int | str, index: int = 0) -> LockHolder | None:
        """Who holds the resource's lock; None when nobody does."""
        found = clib.Lock_Holder()
        self._call("DQ76180B_lock_holder", resource, index, byref(found))
        if found.pid == 0:
            return None
        return LockHolder(found.program.decode(errors="replace"), found.pid, found.uid, found.user.decode(errors="replace"))

    def holding(self, *resources: tuple[LockResource | int | str, int]) -> "_Holding":
        """A context manager that holds the ``(resource, index)`` locks for its block."""
        return _Holding(self, resources)


class _Holding:
    __slots__ = ("_locks", "_resources", "_held")

    def __init__(self, locks: Locks, resources: "tuple[tuple[LockResource | int | str, int], ...]") -> None:
        self._locks = locks
        self._resources = resources
        self._held: list[tuple[LockResource | int | str, int]] = []

    def __enter__(self) -> Locks:
        try:
            for resource, index in self._resources:
                self._locks.lock(resource, index)
                self._held.append((resource, index))
        except BaseException:
            self._release()
            raise
        return self._locks

    def __exit__(self, *exc_info: object) -> None:
        self._release()

    def _release(self) -> None:
        while self._held:
            self._locks.unlock(*self._held.pop())
