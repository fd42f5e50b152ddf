"""Every call docs/python.md shows, as a user's program: checked with `mypy --strict` against the
installed package and then run with it.

    typed_program.py <record of epoch 02.00> <socket path> <kernel command line file>
"""

import sys
from typing import List, Optional

import hwepoch

record, socket_path, cmdline = sys.argv[1], sys.argv[2], sys.argv[3]

hwepoch.kernelCmdlinePathIs(cmdline)
hwepoch.cellIdIs(1)
print(hwepoch.kernelCmdlinePath(), hwepoch.cellId())
hwepoch.traceEnableIs("HwEpoch/0")
traces: List[str] = []
hwepoch.traceSinkIs(lambda facility, level, text: traces.append(f"{facility}/{level} {text}"))

status: hwepoch.Status = hwepoch.Status("status")
store = hwepoch.PrefdlDir("prefdl")
store.prefdlIs("Linecard3", record)
status.doInsertCardStatus(cardName="Linecard3", hwEpoch="", prefdlDir=store)
status.doInsertCardStatus("Supervisor2", "01.00", None)
epoch: str = status.systemHwEpoch
card: hwepoch.CardStatus = status.card["Linecard3"]
mode: hwepoch.RestrictionStatus.Mode = status.doGetRestrictionMode("Linecard3", "oldAclsTcam")
assert (epoch, card.hwEpoch, mode) == ("02.00", "02.00", hwepoch.RestrictionStatus.Mode.disabled)
assert len(status.card) == 2 and "Linecard3" in status.card
for name, member in status.card.items():
    print(name, member.hwEpoch, member.name, member.fullName, member.version, member.parent)
status.configFile = "/tmp/x.json"
configured = hwepoch.Status("configured", swiVariant=hwepoch.SwiVariant.international,
                            maxHwEpoch="02.00")
print(configured.swiVariant, configured.maxHwEpoch)
try:
    hwepoch.Status("configured", maxHwEpoch="zz")
except hwepoch.RangeException as e:
    print(e)
status.doDebugLoadSwiVersion("us", "DEFAULT")  # an argument takes a name too
print(status.attributeString(389), status.type.qualifiedName)
feature: hwepoch.RestrictionStatus = status.feature["privateVlan"]
print(feature.mode, str(hwepoch.RestrictionStatus.Mode.enabled))

key = hwepoch.EpochTableMapEntry("us", 2, "oldAclsTcam")
print(status.tableMap[key], key.swiVariant, key.hwEpoch, key.feature,
      hwepoch.EpochTableMapEntry.fromStrep(str(key)) == key)
status.tableMapIs(key, "enabled")
status.tableMapDel(key)
status.cardIs("Linecard9")
status.cardDel("Linecard9")

print(status.get("maxHwEpoch"), status.get(389), status.get("card"), status.get("card", "Linecard3"))
status.set("configFile", "/tmp/hwepoch.json")
status.set("tableMap", "enabled", key=hwepoch.EpochTableMapEntry("us", 2, "oldAclsTcam"))
print(status.call("doGetRestrictionMode", "Linecard3", "oldAclsTcam"))
try:
    status.call("doGetRestrictionMode", "Linecard3")
except hwepoch.TypeException as e:
    print(e, e.name)
try:
    status.set("maxHwEpoch", "03.00")
except hwepoch.OpNotSupportedException as e:
    print(e, e.code, e.viaIterator, e.exceptionId)
except hwepoch.Error as e:
    print(e)

types: List[hwepoch.KivType] = hwepoch.types()
descriptor = hwepoch.typeNode("HwEpoch::Status")
assert descriptor is not None and types
for attr in descriptor.attributes:
    print(attr.name, attr.id, attr.type, attr.args, attr.isProcedure, attr.isCollection)

handle: hwepoch.Reactor = status.on("card", lambda name: print("card", name))
with status.on("systemHwEpoch", lambda: print(status.systemHwEpoch)):
    status.doRemoveCardStatus("Supervisor2")
every = status.on("*", lambda attribute, key: print(attribute, key))
handle.close()
every.close()
print(handle.active, handle.attribute, handle.entity)

with hwepoch.StatusServer(status, socket_path) as server:
    server.poll(10)
    follower: Optional[hwepoch.Change] = None
    for change in hwepoch.follow(socket_path, timeout=0.0):
        follower = change
        break
    print(server.hasFollower, server.followers, server.status.name,
          follower.attribute if follower else None)
print(hwepoch.epochCmp("10.00", "09.00"), traces[:1])
hwepoch.traceSinkIs(None)
hwepoch.cellIdReset()
hwepoch.kernelCmdlinePathReset()
print("done")
