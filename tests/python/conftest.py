"""Shared fixtures of the hwepoch module's tests.

The suite runs against the module of a build: CTest puts the build's module folder on PYTHONPATH
and names the source tree (HWEPOCH_SOURCE_DIR) and the command-line tool (HWEPOCH_TOOL).
"""

import os
import pathlib

import pytest

import hwepoch

SOURCE_DIR = pathlib.Path(os.environ.get("HWEPOCH_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
CHASSIS = SOURCE_DIR / "examples" / "chassis"


def read_record(path):
    """A store file's record: its text without the one line break an editor leaves."""
    text = path.read_bytes()
    for ending in (b"\r\n", b"\n"):
        if text.endswith(ending):
            return text[: -len(ending)].decode("utf-8", "surrogateescape")
    return text.decode("utf-8", "surrogateescape")


@pytest.fixture(scope="session", autouse=True)
def plain_kernel_cmdline(tmp_path_factory):
    """Card insertion probes a kernel command line without the boot-loader release, never the
    host's."""
    path = tmp_path_factory.mktemp("cmdline") / "cmdline"
    path.write_text("BOOT_IMAGE=/vmlinuz console=ttyS0,9600 quiet\n")
    hwepoch.kernelCmdlinePathIs(str(path))
    yield path
    hwepoch.kernelCmdlinePathReset()


@pytest.fixture
def chassis_store():
    """The sample chassis as a prefdl store, and its card names in name order."""
    store = hwepoch.PrefdlDir("prefdl")
    names = sorted(p.name for p in CHASSIS.iterdir() if p.name.startswith("Linecard"))
    for name in names:
        store.prefdlIs(name, read_record(CHASSIS / name))
    return store, names


@pytest.fixture
def status():
    return hwepoch.Status("status")


def record(epoch_field=None):
    """A version 0003 record with a serial number, a SKU and, when given, an epoch field."""
    fields = "03000ASN24110011" + "040008LC48X-R1"
    if epoch_field is not None:
        fields += "11%04X%s" % (len(epoch_field), epoch_field)
    return "0003" + fields + "00"
