"""Writing a user's file: what `tavrin annotate` and `tavrin edit` leave on disk when they save.

Real files, links and owners; the ownership cases need root, as only root may give a file away.
"""

import os
import socket
import stat
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

from command_runner import edit_client, edit_server, tavrin

SERVICE = "command_models:Service"
ORIGINAL = "name: orders\n"
SAVED = {"name": "billing"}

as_root = pytest.mark.skipif(os.geteuid() != 0, reason="only root may give a file to another user")


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def litter(directory):
    return sorted(p.name for p in directory.iterdir() if ".tavrin-" in p.name)


def annotate_in_place(path):
    done = tavrin("annotate", SERVICE, path, "--in-place")
    assert done.returncode == 0, done.stderr


def save_through_edit(path):
    with edit_server(path) as address, edit_client(address) as client:
        answer = client.put("file/", json=SAVED)
    assert answer.status_code == 200, answer.text


@pytest.fixture
def config(tmp_path):
    path = tmp_path / "service.yaml"
    path.write_text(ORIGINAL, encoding="utf-8")
    return path


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o664])
def test_the_file_and_its_backup_keep_the_file_mode(config, mode):
    config.chmod(mode)
    save_through_edit(config)
    assert "billing" in config.read_text(encoding="utf-8")
    backup = config.with_name("service.yaml.bak")
    assert backup.read_text(encoding="utf-8") == ORIGINAL
    assert (mode_of(config), mode_of(backup)) == (mode, mode)
    assert litter(config.parent) == []


@as_root
@pytest.mark.parametrize("write", [annotate_in_place, save_through_edit])
def test_root_keeps_the_owner_and_group_of_the_file_and_backup(config, write):
    os.chown(config, 65534, 65534)
    config.chmod(0o640)
    write(config)
    for path in [config, *config.parent.glob("*.bak")]:
        st = os.stat(path)
        assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (65534, 65534, 0o640), path
    assert config.read_text(encoding="utf-8") != ORIGINAL


def test_writes_through_a_chain_of_symbolic_links_to_the_file(tmp_path):
    real_dir = tmp_path / "real"
    real_dir.mkdir()
    real = real_dir / "service.yaml"
    real.write_text(ORIGINAL, encoding="utf-8")
    real.chmod(0o600)
    middle = tmp_path / "middle.yaml"
    middle.symlink_to("real/service.yaml")  # relative, resolved against the link's directory
    link = tmp_path / "link.yaml"
    link.symlink_to(middle)

    save_through_edit(link)
    assert link.is_symlink() and middle.is_symlink()
    assert os.readlink(middle) == "real/service.yaml"
    assert "billing" in real.read_text(encoding="utf-8")
    assert (real_dir / "service.yaml.bak").read_text(encoding="utf-8") == ORIGINAL
    assert mode_of(real) == mode_of(real_dir / "service.yaml.bak") == 0o600
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.yaml", "middle.yaml", "real"]


def test_a_loop_of_symbolic_links_is_a_clear_error(tmp_path, config):
    (tmp_path / "a.yaml").symlink_to("b.yaml")
    (tmp_path / "b.yaml").symlink_to("a.yaml")
    done = tavrin("annotate", SERVICE, config, "-o", tmp_path / "a.yaml")
    assert done.returncode == 2
    assert "cannot write" in done.stderr and "symbolic links form a loop" in done.stderr
    assert (tmp_path / "a.yaml").is_symlink() and litter(tmp_path) == []


def test_a_read_only_file_is_refused_even_for_root(config):
    config.chmod(0o444)
    done = tavrin("annotate", SERVICE, config, "--in-place")
    assert done.returncode == 2
    assert f"cannot write {config}: the file is read-only (mode 0444)" in done.stderr
    assert config.read_text(encoding="utf-8") == ORIGINAL and mode_of(config) == 0o444
    assert litter(config.parent) == []
    # edit says so when it starts (here it then stops: the port is taken).
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        done = tavrin("edit", SERVICE, config, "--port", busy.getsockname()[1])
    assert f"note: {config} cannot be saved: the file is read-only (mode 0444)" in done.stderr


def test_hard_links_see_the_new_content(tmp_path, config):
    other = tmp_path / "elsewhere.yaml"
    os.link(config, other)
    inode = os.stat(config).st_ino

    annotate_in_place(config)
    written = config.read_text(encoding="utf-8")
    assert "# Service" in written and other.read_text(encoding="utf-8") == written
    assert os.stat(config).st_ino == inode and os.stat(config).st_nlink == 2

    save_through_edit(config)
    assert "billing" in other.read_text(encoding="utf-8")
    assert config.with_name("service.yaml.bak").read_text(encoding="utf-8") == written
    assert os.stat(config).st_ino == inode
    assert litter(tmp_path) == []


def test_a_single_link_file_is_replaced_in_one_step(config):
    inode = os.stat(config).st_ino
    annotate_in_place(config)
    assert os.stat(config).st_ino != inode  # a new file renamed over the old one
    assert litter(config.parent) == []


def test_a_new_file_gets_the_usual_mode(tmp_path, config):
    out = tmp_path / "new.yaml"
    previous = os.umask(0o027)
    try:
        assert tavrin("annotate", SERVICE, config, "-o", out).returncode == 0
    finally:
        os.umask(previous)
    assert mode_of(out) == 0o640 and "# Service" in out.read_text(encoding="utf-8")


def test_edit_removes_the_temporary_files_that_killed_saves_left(config):
    dead_pid = subprocess.Popen(["true"])
    dead_pid.wait()
    names = {
        "stale": f".service.yaml.tavrin-{dead_pid.pid}-0a1b2c3d.tmp",
        "stale backup": f".service.yaml.bak.tavrin-{dead_pid.pid}-0a1b2c3d.tmp",
        "live writer": f".service.yaml.tavrin-{os.getpid()}-0a1b2c3d.tmp",
        "copy kept for the user": f".service.yaml.tavrin-{dead_pid.pid}-0a1b2c3d.orig",
        "another file's": f".other.yaml.tavrin-{dead_pid.pid}-0a1b2c3d.tmp",
    }
    for name in names.values():
        (config.parent / name).write_text("partial", encoding="utf-8")
    with edit_server(config):
        pass
    left = {p.name for p in config.parent.iterdir()}
    assert {what for what, name in names.items() if name not in left} == {"stale", "stale backup"}


# --------------------------------------------------------------------------
# A save killed midway: a file with other hard links is written in place, under a journal that
# the next run (or write) takes to put the previous content back.

SHORT, LONG = "name: " + "a" * 100_000 + "\n", "name: " + "b" * 300_000 + "\n"

WRITER = """
import sys
from command_models import Service
names = ["b" * 300_000, "a" * 100_000]
print("ready", flush=True)
for i in range(1_000_000):
    Service(name=names[i % 2]).model_update_yaml(sys.argv[1])
"""


def recover_with_edit(path):
    """Starts `tavrin edit` on `path` where it cannot listen: what it did before it stopped."""
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        return tavrin("edit", SERVICE, path, "--port", busy.getsockname()[1])


def linked_pair(directory):
    directory.mkdir()
    path = directory / "service.yaml"
    path.write_text(SHORT, encoding="utf-8")
    os.link(path, directory / "link.yaml")
    return path


def test_a_save_killed_at_any_moment_leaves_every_link_old_new_or_put_back(tmp_path):
    import random
    import sys
    import time

    from child_process import child_env

    rounds = []
    for n in range(4):
        path = linked_pair(tmp_path / f"run{n}")
        child = subprocess.Popen([sys.executable, "-c", WRITER, str(path)], env=child_env(), cwd=os.path.dirname(__file__), stdout=subprocess.PIPE, text=True)  # fmt: skip
        rounds.append((path, child))
    for n, (path, child) in enumerate(rounds):
        assert child.stdout.readline() == "ready\n"
        if n % 2:  # at a random moment of the loop
            time.sleep(random.uniform(0, 0.2))
        else:  # at a random moment of an in-place write
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not any(n.endswith(".journal") for n in os.listdir(path.parent)):
                pass
            time.sleep(random.uniform(0, 0.002))
        child.kill()
        child.wait()
        child.stdout.close()
        now = path.read_text(encoding="utf-8")
        assert now in (SHORT, LONG) or any(p.endswith(".journal") for p in litter(path.parent))
    with ThreadPoolExecutor(3) as pool:
        recovered = list(pool.map(recover_with_edit, [path for path, _ in rounds]))
    for (path, _), done in zip(rounds, recovered):
        now = path.read_text(encoding="utf-8")
        assert now in (SHORT, LONG), (len(now), done.stderr)
        assert (path.parent / "link.yaml").read_text(encoding="utf-8") == now
        assert litter(path.parent) == []


def journal(path, previous, content, pid):
    st = os.stat(path)
    head = f"tavrin in-place write 1\n{st.st_dev} {st.st_ino} {len(previous)} {len(content)}\n"
    name = path.parent / f".{path.name}.tavrin-{pid}-0a1b2c3d.journal"
    name.write_bytes(head.encode() + previous.encode() + content.encode())
    return name


@pytest.fixture
def dead_pid():
    done = subprocess.Popen(["true"])
    done.wait()
    return done.pid


@pytest.mark.parametrize("now, after, note", [
    (LONG[:5000] + SHORT[5000:], SHORT, True),   # cut short: the previous content is put back
    (LONG[:200_000], SHORT, True),                # past the previous end, before the rest
    (LONG, LONG, False),                          # the write had ended: kept
    ("name: changed since\n", "name: changed since\n", False),  # someone else's: left alone
])  # fmt: skip
def test_edit_puts_back_what_a_killed_save_cut_short(tmp_path, dead_pid, now, after, note):
    path = linked_pair(tmp_path / "run")
    kept = journal(path, SHORT, LONG, dead_pid)
    path.write_text(now, encoding="utf-8")
    done = recover_with_edit(path)
    assert path.read_text(encoding="utf-8") == after
    assert (tmp_path / "run" / "link.yaml").read_text(encoding="utf-8") == after
    assert ("put back from its journal" in done.stderr) == note
    assert kept.exists() == (now == "name: changed since\n")


def test_the_next_write_takes_up_a_cut_short_save_first(tmp_path, dead_pid):
    path = linked_pair(tmp_path / "run")
    journal(path, SHORT, LONG, dead_pid)
    path.write_text(LONG[:5000] + SHORT[5000:], encoding="utf-8")
    # A live writer's journal is its own: left alone.
    live = journal(path, SHORT, LONG, os.getppid())
    assert tavrin("template", SERVICE, "-o", path, "--force").returncode == 0
    written = path.read_text(encoding="utf-8")
    assert "name:" in written and (tmp_path / "run" / "link.yaml").read_text(encoding="utf-8") == written
    assert litter(path.parent) == [live.name]
