"""Hardware epochs and feature restrictions of a switch control plane.

    >>> import hwepoch
    >>> status = hwepoch.Status("status")
    >>> store = hwepoch.PrefdlDir("prefdl")
    >>> store.prefdlIs("Linecard3", record)
    >>> status.doInsertCardStatus(cardName="Linecard3", hwEpoch="", prefdlDir=store)
    >>> status.systemHwEpoch, status.card["Linecard3"].hwEpoch

Entities hold counted references to the library's objects: an entity lives while Python holds
it, also after it left its collection or its parent went away (it is then detached: `parent` is
None). Everything runs on the calling thread, synchronously, reactors included.
"""

from __future__ import annotations

import collections as _collections
import time as _time
from typing import Any as _Any
from typing import Deque as _Deque
from typing import Iterator as _Iterator
from typing import NamedTuple as _NamedTuple
from typing import Optional as _Optional

from ._hwepoch import *  # noqa: F401,F403
from ._hwepoch import Status, _Follower

# The classes of the extension present themselves as members of this package.
for _name, _value in list(globals().items()):
    if isinstance(_value, type) and getattr(_value, "__module__", "").startswith("hwepoch."):
        try:
            _value.__module__ = "hwepoch"
        except (AttributeError, TypeError):
            pass
del _name, _value

class Change(_NamedTuple):
    """One change of a followed Status.

    attribute: the attribute's name ("card", "systemHwEpoch", ...), or None for the first change,
    the replica's appearance with the source's whole state; key: the member's or entry's key for a
    collection ("Linecard3", an EpochTableMapEntry), None for a scalar; status: the replica.
    """

    attribute: _Optional[str]
    key: _Any
    status: Status


def follow(path: str, timeout: _Optional[float] = None,
           roundMs: int = 100) -> _Iterator[Change]:
    """Follows the Status served at the Unix socket `path` (a StatusServer) and yields a Change
    for each change of it, the first being the replica's appearance with the source's state.

    The replica (`change.status`) is an ordinary Status, readable between changes; it shows the
    state after the records read in one round, so a change's attribute may already hold a later
    value. Changes of the Status's own attributes and collections are reported (a card's own
    epoch shows through the card and the system epoch). The iteration ends when the connection
    closes or, with a timeout in seconds, when no change came for that long; the replica stays
    readable afterwards. Raises ConnectionError when nothing listens at `path`.
    """
    follower = _Follower(path)
    pending: _Deque[Change] = _collections.deque()
    watch = None
    try:
        quiet_since = _time.monotonic()
        while True:
            while pending:
                yield pending.popleft()
                quiet_since = _time.monotonic()
            if not follower.connected:
                return
            if timeout is not None and _time.monotonic() - quiet_since > timeout:
                return
            follower.poll(roundMs)
            replica = follower.replica
            if watch is None and replica is not None:
                pending.append(Change(None, None, replica))
                watch = replica.on(
                    "*", lambda attribute, key, r=replica: pending.append(Change(attribute, key, r)))
    finally:
        if watch is not None:
            watch.close()
        follower.close()
