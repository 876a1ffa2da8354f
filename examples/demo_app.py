"""The demo web service: a FastAPI application that publishes its configuration model.

    python examples/demo_app.py                      serve on http://127.0.0.1:8000/cfg/
    python examples/demo_app.py --port 9000          another port
    python examples/demo_app.py --config my.yaml     start from another configuration file
    python examples/demo_app.py --template new.yaml  write a commented example file and exit
"""

import argparse
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The model sits beside this file; make it importable however this file was loaded.
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

from fastapi import FastAPI  # noqa: E402

from demo_config import AppConfig  # noqa: E402

app = FastAPI(title="tavrin demo")
# Schema, examples, YAML conversion, validation and the editing page, all under /cfg.
app.include_router(AppConfig.get_api_router(prefix="/cfg"))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="tavrin demo service")
    parser.add_argument("--port", type=int, default=8000, help="port on 127.0.0.1 (default 8000)")
    parser.add_argument(
        "--config",
        type=Path,
        default=HERE / "demo_config.yaml",
        metavar="FILE",
        help="YAML configuration to validate at start-up (default: demo_config.yaml)",
    )
    parser.add_argument(
        "--template",
        type=Path,
        metavar="FILE",
        help="write a commented example configuration to FILE and exit",
    )
    args = parser.parse_args(argv)

    if args.template is not None:
        args.template.write_text(AppConfig.model_dump_mock_yaml(), encoding="utf-8")
        print(f"Wrote an example configuration to {args.template}")
        return 0

    # A service validates its configuration before it serves anything.
    config = AppConfig.model_validate_yaml(args.config)
    print(f"Loaded {args.config}: service {config.name!r}, storage {config.storage.kind!r}")

    import uvicorn

    print(f"Configuration page: http://127.0.0.1:{args.port}/cfg/", flush=True)
    uvicorn.run(app, host="127.0.0.1", port=args.port, log_level="warning")
    return 0


if __name__ == "__main__":
    sys.exit(main())
