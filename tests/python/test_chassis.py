"""The sample chassis built from Python shows what the command-line tool shows."""

import json
import os
import subprocess

import pytest

import hwepoch
from conftest import CHASSIS, SOURCE_DIR

FEATURES = [f.name for f in hwepoch.EpochFeature if f != hwepoch.EpochFeature.maxFeature]


def tool_status(*args, cmdline):
    tool = os.environ.get("HWEPOCH_TOOL")
    if not tool:
        pytest.skip("the hwepoch tool is not built")
    env = dict(os.environ, HWEPOCH_KERNEL_CMDLINE=str(cmdline))
    done = subprocess.run([tool, "status", "--json", "--store", str(CHASSIS), *args],
                          capture_output=True, text=True, env=env, cwd=SOURCE_DIR)
    # 1: a card of the sample is refused on purpose.
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


def python_status(store, names, variant=None, max_epoch=None):
    status = hwepoch.Status("status", swiVariant=variant, maxHwEpoch=max_epoch)
    for name in names:
        status.doInsertCardStatus(cardName=name, hwEpoch="", prefdlDir=store)
    return status


def report(status):
    cards = []
    for name in sorted(status.card.keys()):
        card = status.card[name]
        row = {"card": name, "hwEpoch": card.hwEpoch}
        row.update({f: str(card.feature[f].mode) for f in FEATURES})
        cards.append(row)
    return {
        "systemHwEpoch": status.systemHwEpoch,
        "maxHwEpoch": status.maxHwEpoch,
        "swiVariant": str(status.swiVariant),
        "aclTcamRestricted": status.isAclTcamRestricted(),
        "cards": cards,
    }


@pytest.mark.parametrize("variant, max_epoch, args", [
    (None, None, []),
    (hwepoch.SwiVariant.international, None, ["--variant", "international"]),
    (None, "01.00", ["--max-epoch", "01.00"]),
])
def test_same_epochs_and_modes_as_the_tool(chassis_store, plain_kernel_cmdline, variant,
                                           max_epoch, args):
    store, names = chassis_store
    expected = tool_status(*args, cmdline=plain_kernel_cmdline)
    got = report(python_status(store, names, variant, max_epoch))
    # Where the records came from is the tool's own report, not state of the Status.
    for field in ("refused", "store", "sampleChassis"):
        expected.pop(field)
    assert got == expected


def test_the_malformed_card_is_refused(chassis_store):
    store, names = chassis_store
    status = python_status(store, names)
    assert "Linecard4" not in status.card
    assert sorted(status.card) == ["Linecard1", "Linecard2", "Linecard3", "Linecard5"]
    assert status.systemHwEpoch == "02.00"
