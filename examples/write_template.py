"""Write a commented configuration template for the demo service.

    python examples/write_template.py [OUTPUT] [--interactive] [--force]

Without --interactive the template is a random example of AppConfig with the title and
documentation of every section as comments. With --interactive you pick, on the terminal,
which alternative every union field (such as `storage`) takes; values you must supply are
left as fill-in placeholders. Without a terminal, or when a choice is cancelled (Ctrl-C),
nothing is written.

An existing file is never overwritten unless --force is given.
"""

import argparse
import os
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from loguru import logger  # noqa: E402

from demo_config import AppConfig  # noqa: E402

DEFAULT_OUTPUT = "config.template.yaml"


class ChoiceNotMade(Exception):
    """A selection prompt failed or was cancelled, so tavrin would have picked at random."""


def refuse_random_choices(message) -> None:
    """A loguru sink: tavrin warns when it replaces a failed or cancelled prompt by a random
    pick; a template the user meant to choose must not be built from such a pick."""
    if "made random selection" in message.record["message"]:
        raise ChoiceNotMade(message.record["message"].rpartition("exception: ")[2])
    sys.stderr.write(message)


def render_template(interactive: bool) -> str:
    if not interactive:
        return AppConfig.model_dump_mock_yaml()
    logger.remove()
    # catch=False lets the sink's exception leave the prompt's fallback, ending mock_cli.
    logger.add(refuse_random_choices, level="WARNING", catch=False)
    return AppConfig.mock_cli().model_dump_yaml(comment=True)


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


def save(parser: argparse.ArgumentParser, path: pathlib.Path, text: str, force: bool) -> None:
    """Writes a template as a text file (ending with a line break); a refusal or a failure
    ends the program through `parser` with status 2."""
    if not text.endswith("\n"):
        text += "\n"
    try:
        write_text(path, text, force)
    except FileExistsError:
        parser.error(f"{path} already exists; use --force to overwrite it")
    except OSError as exc:
        parser.error(f"cannot write {path}: {exc.strerror or exc}")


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
    if args.interactive and not (sys.stdin.isatty() and sys.stdout.isatty()):
        parser.error("--interactive needs a terminal; nothing written")
    # Build the whole text first, so an interrupted run writes nothing.
    try:
        text = render_template(args.interactive)
    except ChoiceNotMade as exc:
        print(f"{parser.prog}: no choice was made ({exc}); nothing written", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{parser.prog}: interrupted; nothing written", file=sys.stderr)
        return 130
    save(parser, args.output, text, args.force)
    print(f"Wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
