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

from ._hwepoch import *  # noqa: F401,F403
from ._hwepoch import __doc__ as _doc  # noqa: F401

# The classes of the extension present themselves as members of this package.
for _name, _value in list(globals().items()):
    if isinstance(_value, type) and getattr(_value, "__module__", "").startswith("hwepoch."):
        try:
            _value.__module__ = "hwepoch"
        except (AttributeError, TypeError):
            pass
del _name, _value
