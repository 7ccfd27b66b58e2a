"""Program jobs on a port of EPROM devices: the plan, what is programmed,
dry runs and abandoned jobs, add-only files, and the refusals."""

import pytest
from conftest import run_tool

import brellin
from brellin import raw

PORT = 9
EPROM_BUS = [0x0B, 0x09, 0x12, 0x13]


def snapshot(dev):
    """Every data page and status page as the device holds them."""
    data = [dev.read_page(p)[:32] for p in range(dev.pages)]
    status = [dev.read_page(p, brellin.STATUS) for p in range(dev.status_pages)]
    return data, status


def redirections(dev, status):
    """page: replacement of every redirected page, from status memory."""
    if dev.memory_type == 3:
        table = b"".join(status[32:])[: dev.pages]
    else:
        table = status[0][1 : 1 + dev.pages]
    return {p: ~b & 0xFF for p, b in enumerate(table) if b != 0xFF}


@pytest.mark.parametrize("family", [0x0B, 0x09, 0x12])
def test_the_plan_is_what_gets_programmed(open_bus, family):
    bus = open_bus(PORT, EPROM_BUS)
    dev = bus.device(family)
    dev.fs.format()
    before_data, before_status = snapshot(dev)
    with dev.job() as job:
        dev.fs.write_bytes("NOTE.0", b"x" * 40)
        assert dev.fs.read_bytes("NOTE.0") == b"x" * 40  # reads see the job
        plan = job.plan()
    assert job.programmed and plan.ok and plan.error is None
    after_data, after_status = snapshot(dev)
    changed = [p for p in range(dev.pages) if before_data[p] != after_data[p]]
    assert sorted(plan.written) == changed
    old, new = redirections(dev, before_status), redirections(dev, after_status)
    assert sorted(plan.redirected) == sorted((p, q) for p, q in new.items() if old.get(p) != q)
    assert plan.redirected  # the root was rewritten: page 0 is redirected
    assert dev.fs.read_bytes("NOTE.0") == b"x" * 40
    root = dev.read_packet(0)  # follows the redirection
    assert root[:2] == b"\xaa\x00" and b"NOTE" in root


def test_the_plan_reads_like_the_tools_dry_run(open_bus, tmp_path):
    bus = open_bus(PORT, EPROM_BUS)
    dev = bus.device(0x0B)
    dev.fs.format()
    dev.fs.write_bytes("OLD.0", b"a" * 30)
    with dev.job(dry_run=True) as job:
        dev.fs.write_bytes("NOTE.0", b"b" * 33)
        plan = str(job.plan())
    bus.close()
    host = tmp_path / "note.txt"
    host.write_bytes(b"b" * 33)
    tool = run_tool("--port", "1:%d" % PORT, "--device", dev.rom_hex, "--dry-run", "put", str(host), "NOTE.0")
    lines = tool.stdout.decode().splitlines()
    assert lines[-1] == "dry run: nothing programmed"
    assert plan.splitlines() == lines[:-1]
    assert "move the packet of page 0 to page" in plan


def test_dry_run_cancel_and_exceptions_program_nothing(open_bus):
    bus = open_bus(PORT, EPROM_BUS)
    dev = bus.device(0x13)
    dev.fs.format()
    dev.fs.write_bytes("KEEP.0", b"kept")
    before = snapshot(dev)
    with dev.job(dry_run=True) as job:
        dev.fs.remove("KEEP.0")
        dev.fs.write_bytes("GONE.0", b"never programmed")
        assert dev.fs.listdir() == ["GONE.0"]
        assert job.plan().ok
    assert not job.programmed
    with dev.job() as job:
        dev.fs.mkdir("DIR")
        job.cancel()
    assert not job.programmed
    with pytest.raises(KeyError):
        with dev.job():
            dev.fs.write_bytes("GONE.0", b"never programmed")
            raise KeyError("stop")
    assert snapshot(dev) == before
    assert dev.fs.listdir() == ["KEEP.0"]  # reads see the device again
    assert dev.fs.read_bytes("KEEP.0") == b"kept"
    with pytest.raises(brellin.Error) as caught:
        job.plan()
    assert caught.value.code == raw.BR_NO_JOB


def test_a_job_committed_inside_its_block(open_bus):
    dev = open_bus(PORT, EPROM_BUS).device(0x13)
    dev.fs.format()
    with dev.job() as job:
        dev.fs.write_bytes("A.0", b"committed")
        job.commit()
        assert job.programmed and "programmed" in repr(job)
        dev.fs.write_bytes("B.0", b"in a job of its own")  # the job is over
    assert dev.fs.listdir() == ["A.0", "B.0"]


def test_changes_outside_a_job_are_programmed_at_once(open_bus):
    bus = open_bus(PORT, EPROM_BUS)
    dev = bus.device(0x0B)
    fs = dev.fs
    fs.format()
    fs.mkdir("LOGS")
    fs.write_bytes("LOGS/A.0", b"first")
    fs.rename("LOGS/A.0", "B")
    fs.set_read_only("LOGS/B.0")
    fs.write_bytes("C.0", b"c")
    fs.remove("C.0")
    bus.close()
    tool = run_tool("--port", "1:%d" % PORT, "--device", dev.rom_hex, "cat", "LOGS/B.0")
    assert tool.stdout == b"first"
    listing = run_tool("--port", "1:%d" % PORT, "--device", dev.rom_hex, "dir", "LOGS").stdout.decode()
    assert "B.0       r" in listing


def test_add_only_files(open_bus):
    bus = open_bus(PORT, EPROM_BUS)
    dev = bus.device(0x0B)
    fs = dev.fs
    fs.format()
    assert fs.append_bytes("LOG", b"entry one;") == 10
    with dev.job():
        fs.append_bytes("LOG.100", b"entry two;")
        fs.append_bytes("LOG", b"x" * 40)  # across a page
    assert fs.read_bytes("LOG.100") == b"entry one;entry two;" + b"x" * 40
    assert fs.stat("LOG.100").pages == 0  # still open for adding
    fs.close_add("LOG")
    entry = fs.stat("LOG.100")
    assert entry.pages == 3 and entry.size == 60
    assert fs.read_bytes("LOG.100") == b"entry one;entry two;" + b"x" * 40
    with pytest.raises(brellin.Error) as caught:
        fs.append_bytes("LOG", b"late")
    assert caught.value.code == raw.BR_NOT_ADD_FILE
    assert str(caught.value) == "not an add-only file open for adding: LOG.100 (-24)"


def test_a_job_fails_on_a_bus_with_other_devices(open_bus):
    bus = open_bus(PORT, [0x0B, 0x06])
    dev = bus.device(0x0B)
    nvram = bus.device(0x06)
    before = snapshot(dev)
    with pytest.raises(brellin.Error) as caught:
        with dev.job() as job:
            dev.fs.format()
            plan = job.plan()
            assert plan.failure == raw.BR_NOT_EPROM and plan.reason == nvram.rom_hex
            assert "the job cannot be carried out: a device on the bus is not an EPROM device: %s (-23)" % (
                nvram.rom_hex) in str(plan)
    assert caught.value.code == raw.BR_NOT_EPROM and nvram.rom_hex in str(caught.value)
    assert snapshot(dev) == before


def test_the_plan_tells_a_job_that_does_not_fit(open_bus):
    bus = open_bus(PORT, [0x11])  # 2 pages: the programmed root cannot be replaced
    dev = bus.device()
    dev.fs.format()
    with pytest.raises(brellin.NoSpace):
        with dev.job() as job:
            dev.fs.write_bytes("A.0", b"a")
            plan = job.plan()
            assert (plan.failure, plan.ok) == (raw.BR_NO_SPACE, False)
            assert type(plan.error) is brellin.NoSpace
    assert dev.fs.listdir() == []


def test_jobs_are_refused_where_they_do_not_belong(open_bus):
    bus = open_bus(PORT, [0x0B, 0x09, 0x06])
    eprom, other, nvram = bus.device(0x0B), bus.device(0x09), bus.device(0x06)
    with pytest.raises(brellin.Error) as caught:
        with nvram.job():
            pass
    assert caught.value.code == raw.BR_NO_DEVICE
    with eprom.job() as job:
        with pytest.raises(brellin.Error) as caught:
            with eprom.job():
                pass
        assert caught.value.code == raw.BR_NOT_ALLOWED
        for operation in (other.fs.listdir, bus.devices, lambda: nvram.read_packet(0)):
            with pytest.raises(brellin.Error, match="a program job is open on %s" % eprom.rom_hex):
                operation()
        job.cancel()
    with pytest.raises(brellin.Error):
        job.commit()
    with eprom.job():
        eprom.fs.format()
        bus.close()  # ends the session and its job: nothing programmed
