"""Write a commented configuration template for the demo service.

    python examples/write_template.py [OUTPUT] [--interactive] [--force]

Without --interactive the template is a random example of AppConfig with the title and
documentation of every section as comments. With --interactive you pick, on the terminal,
which alternative every union field (such as `storage`) takes; values you must supply are
left as fill-in placeholders.

An existing file is never overwritten unless --force is given.
"""

import argparse
import os
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from demo_config import AppConfig  # noqa: E402

DEFAULT_OUTPUT = "config.template.yaml"


def render_template(interactive: bool) -> str:
    if interactive:
        return AppConfig.mock_cli().model_dump_yaml(comment=True)
    return AppConfig.model_dump_mock_yaml()


def write_text(path: pathlib.Path, text: str, force: bool) -> None:
    if not force:
        # "x" refuses an existing file, so a real configuration is never clobbered.
        with open(path, "x", encoding="utf-8") as out:
            out.write(text)
        return
    # Replace in one step: a failed write leaves the old file as it was.
    fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        description="Write a commented configuration template for the demo service."
    )
    parser.add_argument(
        "output",
        nargs="?",
        default=DEFAULT_OUTPUT,
        type=pathlib.Path,
        help=f"file to write (default: {DEFAULT_OUTPUT})",
    )
    parser.add_argument(
        "--interactive",
        action="store_true",
        help="choose the alternative of every union field on the terminal",
    )
    parser.add_argument("--force", action="store_true", help="overwrite an existing file")
    args = parser.parse_args(argv)

    if args.output.exists() and not args.force:
        parser.error(f"{args.output} already exists; use --force to overwrite it")
    # Build the whole text first, so an interrupted run writes nothing.
    text = render_template(args.interactive)
    try:
        write_text(args.output, text, args.force)
    except FileExistsError:
        parser.error(f"{args.output} already exists; use --force to overwrite it")
    except OSError as exc:
        parser.error(f"cannot write {args.output}: {exc.strerror or exc}")
    print(f"Wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
