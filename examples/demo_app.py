"""The demo web service: a FastAPI application that publishes its configuration model.

    python examples/demo_app.py                      serve on http://127.0.0.1:8000/cfg/
    python examples/demo_app.py --port 9000          another port (0: any free port)
    python examples/demo_app.py --config my.yaml     start from another configuration file
    python examples/demo_app.py --template new.yaml  write a commented example file and exit
"""

import argparse
import socket
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The model sits beside this file; make it importable however this file was loaded.
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

import yaml  # noqa: E402
from fastapi import FastAPI  # noqa: E402
from pydantic import ValidationError  # noqa: E402

from demo_config import AppConfig  # noqa: E402
from write_template import save  # noqa: E402

app = FastAPI(title="tavrin demo")
# Schema, examples, YAML conversion, validation and the editing page, all under /cfg.
app.include_router(AppConfig.get_api_router(prefix="/cfg"))


def port_number(text: str) -> int:
    try:
        port = int(text)
    except ValueError:
        port = -1
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"{text!r} is not a port number from 0 to 65535")
    return port


def line_of(path: Path, loc) -> int:
    """The line of the YAML node that a validation error's location points at (1 when the file
    has no such node): the deepest node found by following the location's keys."""
    try:
        node = yaml.compose(path.read_text(encoding="utf-8"), Loader=yaml.SafeLoader)
    except (OSError, UnicodeDecodeError, yaml.YAMLError):
        return 1
    if node is None:
        return 1
    for key in loc:
        if isinstance(node, yaml.MappingNode):
            # A discriminated union adds its tag to the location; it is no key of the file.
            node = next((v for k, v in node.value if k.value == str(key)), node)
        elif isinstance(node, yaml.SequenceNode) and isinstance(key, int) and key < len(node.value):
            node = node.value[key]
    return node.start_mark.line + 1


def load_config(path: Path) -> AppConfig:
    """The configuration in `path`, or SystemExit(2) after one message saying what is wrong
    and where: the file, the line, the problem."""
    try:
        return AppConfig.model_validate_yaml(path)
    except ValidationError as exc:
        problems = [
            f"  line {line_of(path, error['loc'])}: "
            f"{'.'.join(map(str, error['loc'])) or 'configuration'}: {error['msg']}"
            for error in exc.errors()
        ]
        message = f"invalid configuration in {path}:\n" + "\n".join(problems)
    except yaml.YAMLError as exc:
        # The loader's error names the file; the parser's error under it says where and what.
        cause = exc.__cause__ or exc.__context__ or exc
        mark = getattr(cause, "problem_mark", None)
        if mark is not None and getattr(cause, "problem", None):
            detail = f"line {mark.line + 1}: {cause.problem}"
        else:
            detail = " ".join(str(cause).split())
        message = f"{path} is not valid YAML: {detail}"
    except OSError as exc:
        message = f"cannot read {path}: {exc.strerror or exc}"
    print(f"demo_app.py: error: {message}", file=sys.stderr)
    raise SystemExit(2)


def listen(port: int) -> socket.socket:
    """A socket already listening on 127.0.0.1: once this returns, the address can be given out."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind(("127.0.0.1", port))
        sock.listen(128)
    except OSError as exc:
        sock.close()
        print(f"demo_app.py: error: cannot listen on 127.0.0.1:{port}: {exc.strerror or exc}",
              file=sys.stderr)
        raise SystemExit(2)
    return sock


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="tavrin demo service")
    parser.add_argument(
        "--port", type=port_number, default=8000,
        help="port on 127.0.0.1, 0 for any free one (default 8000)",
    )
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
    parser.add_argument("--force", action="store_true", help="let --template overwrite FILE")
    args = parser.parse_args(argv)

    if args.template is not None:
        save(parser, args.template, AppConfig.model_dump_mock_yaml(), args.force)
        print(f"Wrote an example configuration to {args.template}")
        return 0

    # A service validates its configuration before it serves anything.
    config = load_config(args.config)
    print(f"Loaded {args.config}: service {config.name!r}, storage {config.storage.kind!r}")

    import uvicorn

    sock = listen(args.port)
    port = sock.getsockname()[1]
    print(f"Configuration page: http://127.0.0.1:{port}/cfg/", flush=True)
    server = uvicorn.Server(uvicorn.Config(app, log_level="warning"))
    server.run(sockets=[sock])
    return 0


if __name__ == "__main__":
    sys.exit(main())
