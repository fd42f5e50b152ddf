"""Following a Status served by another process."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

import hwepoch
from conftest import record

# Serves a Status at argv[1]; once a follower is there, inserts a card from the record argv[2]
# (with the kernel command line file argv[3]) and changes the flavor, then closes.
SERVER = textwrap.dedent("""
    import sys, time, hwepoch
    hwepoch.kernelCmdlinePathIs(sys.argv[3])
    status = hwepoch.Status("chassis")
    store = hwepoch.PrefdlDir("prefdl")
    store.prefdlIs("Linecard3", sys.argv[2])
    with hwepoch.StatusServer(status, sys.argv[1]) as server:
        print("ready", flush=True)
        deadline = time.monotonic() + 20
        while not server.hasFollower and time.monotonic() < deadline:
            server.poll(20)
        for _ in range(5):
            server.poll(20)
        status.doInsertCardStatus("Linecard3", "", store)
        status.configFile = "lab"
        for _ in range(10):
            server.poll(20)
""")


@pytest.fixture
def server(tmp_path, plain_kernel_cmdline):
    path = str(tmp_path / "status.sock")
    proc = subprocess.Popen([sys.executable, "-c", SERVER, path, record("02.00"),
                             str(plain_kernel_cmdline)], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    yield path
    proc.stdout.close()
    assert proc.wait(timeout=30) == 0


def test_follow_yields_each_change_and_keeps_a_readable_replica(server):
    changes = list(hwepoch.follow(server, timeout=20))
    first, rest = changes[0], changes[1:]
    assert first.attribute is None and first.status.name == "chassis"
    replica = first.status
    assert all(c.status is replica for c in changes)
    assert ("card", "Linecard3") in [(c.attribute, c.key) for c in rest]
    assert ("configFile", None) in [(c.attribute, c.key) for c in rest]
    assert [c.attribute for c in rest].count("card") == 1
    # The connection closed with the server; the replica holds the source's last state.
    assert replica.card["Linecard3"].hwEpoch == "02.00"
    assert (replica.systemHwEpoch, replica.configFile) == ("02.00", "lab")
    assert replica.isAclTcamRestricted()


# The reason names the socket once, and says what failed.
def test_follow_of_a_socket_nobody_serves(tmp_path):
    path = str(tmp_path / "nobody.sock")
    with pytest.raises(ConnectionError) as caught:
        next(hwepoch.follow(path))
    assert str(caught.value).count(path) == 1 and "connect" in str(caught.value)
    with pytest.raises(ConnectionError) as caught:
        hwepoch.StatusServer(hwepoch.Status("s"), str(tmp_path / "no" / "such.sock"))
    assert str(caught.value).count("such.sock") == 1 and "listen" in str(caught.value)


def test_every_attribute_reactor(status):
    heard = []
    with status.on("*", lambda attribute, key: heard.append((attribute, key))):
        status.configFile = "lab"
        status.tableMapIs(hwepoch.EpochTableMapEntry(), hwepoch.RestrictionStatus.Mode.enabled)
    assert heard == [("configFile", None), ("tableMap", hwepoch.EpochTableMapEntry())]


def test_follow_the_tool_serving_the_sample_chassis(tmp_path, plain_kernel_cmdline):
    tool = os.environ.get("HWEPOCH_TOOL")
    if not tool:
        pytest.skip("the hwepoch tool is not built")
    path = str(tmp_path / "tool.sock")
    env = dict(os.environ, HWEPOCH_KERNEL_CMDLINE=str(plain_kernel_cmdline))
    proc = subprocess.Popen([tool, "serve", "--socket", path], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True,
                            env=env)
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.02)
        changes = hwepoch.follow(path, timeout=20)
        replica = next(changes).status
        assert sorted(replica.card) == ["Linecard1", "Linecard2", "Linecard3", "Linecard5"]
        assert replica.systemHwEpoch == "02.00"
        proc.stdin.write("remove Linecard2\n")
        proc.stdin.flush()
        seen = []
        for change in changes:
            seen.append((change.attribute, change.key))
            if change.attribute == "systemHwEpoch":
                break
        assert ("card", "Linecard2") in seen
        assert "Linecard2" not in replica.card and replica.systemHwEpoch == "01.00"
        proc.stdin.close()
        # The server stops at the end of its input; the follow ends with the connection.
        assert all(c.status is replica for c in list(changes))
        assert proc.wait(timeout=30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_a_server_serves_any_number_of_followers_at_once(tmp_path):
    status = hwepoch.Status("chassis")
    path = str(tmp_path / "many.sock")
    with hwepoch.StatusServer(status, path) as server:
        followers = [hwepoch._Follower(path) for _ in range(3)]

        def rounds(n, live):
            for _ in range(n):
                server.poll(5)
                for f in live:
                    f.poll(5)

        rounds(20, followers)
        assert server.followers == 3
        status.configFile = "lab"
        rounds(20, followers)
        assert [f.replica.configFile for f in followers] == ["lab"] * 3
        # One goes away; the others go on hearing every change.
        followers[0].close()
        status.configFile = "field"
        rounds(20, followers[1:])
        assert server.followers == 2
        assert [f.replica.configFile for f in followers] == ["lab", "field", "field"]
        for f in followers[1:]:
            f.close()
