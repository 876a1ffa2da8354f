"""Loading and the router's `POST yaml/` against their peers, medians of one run, 1.4 KB to 11 MB:
model_validate_yaml against yaml-rs's `loads` plus the same validation (goal: at most 1.0), and the
router's `POST yaml/` against a plain FastAPI endpoint that validates the same body and dumps it
with PyYAML's C dumper (goal: at least 2 times as fast).

    PYTHONPATH=build/dev python bench/bench_yaml_peers.py [--repeat N] [--install-yaml-rs]

yaml-rs is no dependency of the package: with --install-yaml-rs it is installed into a temporary
directory for this run alone (as bench_native_writer.py does); without it its column is skipped.
"""

import argparse
import json
import os
import sys
import tempfile

import yaml
from fastapi import FastAPI
from fastapi.testclient import TestClient
from starlette.responses import Response

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_native_writer  # noqa: E402
from bench_native_writer import median_time  # noqa: E402
from bench_yaml_dump import tree_of  # noqa: E402


def yaml_rs_loads(install: bool):
    dumps = bench_native_writer.yaml_rs_dumps(install)
    if dumps is None:
        return None
    import yaml_rs
    return yaml_rs.loads


def c_dump_app(cls):
    c_dumper = yaml.CSafeDumper if yaml.__with_libyaml__ else yaml.SafeDumper
    app = FastAPI()

    @app.post("/plain/yaml/")
    def to_yaml(data: cls):  # type: ignore[valid-type]
        text = yaml.dump(data.model_dump(mode="json"), Dumper=c_dumper, sort_keys=False,
                         allow_unicode=True, default_flow_style=False)
        return Response(text, media_type="application/x-yaml")

    return app


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--install-yaml-rs", action="store_true")
    args = parser.parse_args()
    rs_loads = yaml_rs_loads(args.install_yaml_rs)
    print(f"{'KB':>8} {'load ms':>9} {'rs+val ms':>9} {'load/rs':>8} {'route ms':>9} "
          f"{'C route ms':>10} {'C/route':>8}")
    for target in (12, 60, 2000, 6000, 60000):
        instance = tree_of(target)
        cls = type(instance)
        text = instance.model_dump_yaml()
        body = json.dumps(instance.model_dump(mode="json"))
        repeat = args.repeat if len(text) < 2_000_000 else max(3, args.repeat // 2)
        path = os.path.join(tempfile.mkdtemp(prefix="bench-peers-"), "config.yaml")
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        load = median_time(lambda: cls.model_validate_yaml(path), repeat)

        def rs_load():
            with open(path, encoding="utf-8") as file:
                return cls.model_validate(rs_loads(file.read()))

        if rs_loads:
            rs = median_time(rs_load, repeat)
            rs_text = f"{rs * 1000:>9.3f} {load / rs:>8.2f}"
        else:
            rs_text = f"{'skipped':>9} {'':>8}"
        app = c_dump_app(cls)
        app.include_router(cls.get_api_router(), prefix="/tavrin")
        client = TestClient(app)
        headers = {"content-type": "application/json"}
        route_path = "/tavrin/yaml/"
        assert client.post(route_path, content=body, headers=headers).status_code == 200
        route = median_time(lambda: client.post(route_path, content=body, headers=headers),
                            repeat)
        c_route = median_time(lambda: client.post("/plain/yaml/", content=body, headers=headers),
                              repeat)
        print(f"{len(text.encode()) / 1000:>8.1f} {load * 1000:>9.3f} {rs_text} "
              f"{route * 1000:>9.3f} {c_route * 1000:>10.3f} {c_route / route:>8.2f}")


if __name__ == "__main__":
    main()
