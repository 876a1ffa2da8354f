"""Daemon threads that are inside a native method when the interpreter exits.

On CPython 3.11 such a thread is ended with pthread_exit as soon as it wants the GIL back, which
unwinds its C++ frames while the main thread tears the interpreter down. Each program below keeps
four daemon threads busy in one method that calls back into Python, sleeps and exits; it runs 20
times, in parallel subprocesses, and every run must end normally.
"""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

RUNS = 20

PROGRAM = textwrap.dedent(
    """
    import sys, threading, time
    from typing import Union
    from pydantic import Field
    from tavrin import ConfigLeaf, ConfigNode
    from tavrin.cli import UserSelect
    from tavrin.decorators import add_union_field

    class Port(ConfigLeaf):
        '''Listening port.'''
        root: int = 8080

    class Checked(ConfigNode):
        '''A node whose constraint is checked in Python.'''
        low: int = 1
        high: int = 2

        def verify_constraints(self):
            if sum(range(20)) and self.low > self.high:
                raise ValueError("low above high")

        def edit_data_dict(self, data_dict):
            data_dict[len(data_dict)] = [str(i) for i in range(20)]

    class Cfg(ConfigNode):
        '''Service configuration.'''
        name: str = "Tokyo"
        port: Port = Port(8080)
        checked: Checked = Checked()
        other: Checked = Checked()

    cfg = Cfg()
    data = cfg.model_dump()
    bad = dict(data, checked={"low": 5, "high": 1})
    path = sys.argv[1]
    with open(path, "w", encoding="utf-8") as file:
        file.write(cfg.model_dump_yaml(comment=True))
    bad_path = path + ".bad.yaml"
    with open(bad_path, "w", encoding="utf-8") as file:
        file.write("name: [1\\nport: x\\n")

    def fails(call, error):
        try:
            call()
        except error:
            return
        raise AssertionError("no error")

    def router_client(clients=[]):
        if not clients:
            from fastapi import FastAPI
            from fastapi.testclient import TestClient

            app = FastAPI()
            app.include_router(Cfg.get_api_router(prefix="/cfg"))
            clients.append(TestClient(app))
        return clients[0]

    def operation():
        OPERATION

    def loop():
        while True:
            operation()

    operation()
    for _ in range(4):
        threading.Thread(target=loop, daemon=True).start()
    time.sleep(0.3)
    """
)

OPERATIONS = {
    "commented dump": "cfg.model_dump_yaml(comment=True)",
    "plain dump": "cfg.model_dump_yaml()",
    "validation with a Python constraint": "Cfg.model_validate(data)",
    "validation result of invalid data": "Cfg.get_validate_result(bad)",
    "data dictionary with a Python hook": "cfg.get_data_dict()",
    "loading a YAML file": "Cfg.model_validate_yaml(path)",
    "loading a YAML file with a syntax error": (
        "import yaml; fails(lambda: Cfg.model_validate_yaml(bad_path), yaml.YAMLError)"
    ),
    "comment text": "Cfg.get_comment(); cfg.title; cfg.doc",
    "example from the defaults": "Cfg.mock_with_default()",
    "selection without a terminal, falling back to chance": (
        "assert UserSelect(options=['a', 'b'], title='t').multiple_select()"
    ),
    "union field decorator, the model's signatures read by pydantic": (
        "add_union_field('pick', [Checked, Cfg], discriminator='kind', field_title='Pick')(Cfg)"
    ),
    "router's json to yaml endpoint": (
        "assert router_client().post('/cfg/yaml/', json=data).status_code == 200"
    ),
}


@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_daemon_threads_in_a_method_at_exit(operation, tmp_path):
    script = tmp_path / "program.py"
    script.write_text(PROGRAM.replace("OPERATION", operation), encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    runs = [
        subprocess.Popen(
            [sys.executable, "-X", "faulthandler", str(script), str(tmp_path / f"{i}.yaml")],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            cwd=Path(__file__).parent,
        )
        for i in range(RUNS)
    ]
    failures = []
    for run in runs:
        _, err = run.communicate(timeout=120)
        if run.returncode != 0:
            failures.append((run.returncode, err.decode(errors="replace")[-2000:]))
    assert not failures, f"{len(failures)} of {RUNS} runs failed; first: {failures[0]}"
