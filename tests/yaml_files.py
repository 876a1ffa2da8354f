"""Random YAML files that carry comments in every position, every scalar style (folded text broken
over lines), flow collections on one line or over several with comments inside, block
collections, anchors, aliases, document markers, byte-order marks and CRLF, written together with
the data they read as."""

import itertools
import json
import math

import yaml
from hypothesis import strategies as st

KEYS = ["alpha", "beta", "gamma", "delta", "port", "name", "on_off", "x"]
TEXTS = ["", "plain", "two words", "it's", "say \"hi\"", "a: b", "# not a comment", "- dash",
         "line\nbreak\n", "multi\nline", "  lead", "tail ", "ünï", "123", "yes", "null",
         "the quick brown fox jumps over the lazy dog", "one two\nthree four five\n",
         "alpha beta\n\ngamma delta"]

scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-1000, 100000),
    st.sampled_from([0.5, -2.25, 1e20, math.inf]),
    st.sampled_from(TEXTS),
)


def values(depth=3):
    if depth == 0:
        return scalars
    inner = values(depth - 1)
    return st.one_of(
        scalars,
        st.dictionaries(st.sampled_from(KEYS), inner, min_size=1, max_size=4),
        st.lists(inner, min_size=1, max_size=4),
    )


documents = st.dictionaries(st.sampled_from(KEYS), values(), min_size=1, max_size=5)


def same(a, b):
    """Equal data as YAML reads them: a boolean is not an integer, an integer not a float."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    return a == b


def reads_as(text, value):
    try:
        return same(yaml.safe_load(text), value)
    except yaml.YAMLError:
        return False


class Writer:
    """Writes data as YAML, drawing every choice of layout from `draw`. Each comment carries a
    unique tag; `owners` maps it to the path of the node whose line or entry it belongs to."""

    def __init__(self, draw):
        self.draw = draw
        self.tags = itertools.count()
        self.owners = {}
        self.anchors = []  # (name, value) of anchored scalars, for aliases to them
        self.lines = []
        self.every_line = draw(st.booleans())  # an end-of-line comment on every line that can

    def choice(self, options):
        return self.draw(st.sampled_from(options))

    def tag(self, kind, path):
        tag = f"{kind}{next(self.tags)}"
        self.owners[tag] = path
        return tag

    def flow_scalar(self, value, flow):
        if isinstance(value, str):
            styles = ["plain", "single", "double"]
            style = self.choice(styles)
            if style == "single" and "\n" not in value:
                text = "'" + value.replace("'", "''") + "'"
            elif style == "plain" and value and reads_as(f"[{value}]" if flow else value, value) \
                    and not value.startswith(("*", "&", "!")):
                text = value
            else:
                text = json.dumps(value, ensure_ascii=False)
        elif value is None:
            text = self.choice(["null", "~", "Null"] if flow else ["null", "~", ""])
        elif isinstance(value, bool):
            text = self.choice(["true", "false"][not value:][:1] + (["True"] if value else ["False"]))
        elif isinstance(value, float):
            text = ".inf" if value == math.inf else repr(value)
            if "e" in text and "." not in text:
                text = text.replace("e", ".0e")
        else:
            text = self.choice([str(value), hex(value)] if value >= 0 else [str(value)])
        assert reads_as(f"[{text}]" if flow else f"k: {text}",
                        [value] if flow else {"k": value}), text
        return text

    def flow(self, value):
        if isinstance(value, dict):
            return "{" + ", ".join(f"{k}: {self.flow(v)}" for k, v in value.items()) + "}"
        if isinstance(value, list):
            return "[" + ", ".join(self.flow(v) for v in value) + "]"
        return self.flow_scalar(value, True)

    def scalar_after_indicator(self, value, indent, path):
        """The text after `key:` or `-` for a scalar, with properties and an end comment, and any
        lines a block scalar takes."""
        for name, anchored in self.anchors:
            if same(anchored, value) and self.draw(st.booleans()):
                return f" *{name}", []
        prefix = ""
        if self.draw(st.integers(0, 5)) == 0:
            name = f"s{len(self.anchors)}"
            self.anchors.append((name, value))
            prefix = f" &{name}"
        if isinstance(value, str) and value and not value.startswith((" ", "\n")) \
                and "\n\n" not in value and not value.endswith((" ", "\n\n")) \
                and self.draw(st.booleans()):
            body = value[:-1] if value.endswith("\n") else value
            chomp = "" if value.endswith("\n") else "-"
            style = self.choice(["|", ">"])
            pad = " " * (indent + 2)
            if style == "|":
                lines = body.split("\n")
            else:
                lines = self.folded(body)
            lines = [pad + line if line else "" for line in lines]
            header = f"{prefix} {style}{chomp}"
            if reads_as(f"k:{header}\n" + "\n".join(lines) + "\n", {"k": value}):
                return header, lines
        text = self.flow_scalar(value, False)
        return f"{prefix} {text}" if text else prefix, []

    def folded(self, body):
        """The lines of a folded scalar that reads as `body`: a break between two lines of text
        is a space, so some spaces become breaks; n line breaks are n empty lines."""
        lines = []
        for index, piece in enumerate(body.split("\n")):
            if index:
                lines.append("")
            if not piece:
                continue
            line = piece[0]
            for i in range(1, len(piece)):
                if piece[i] == " " and piece[i - 1] != " " and i + 1 < len(piece) \
                        and piece[i + 1] != " " and self.draw(st.booleans()):
                    lines.append(line)
                    line = ""
                else:
                    line += piece[i]
            lines.append(line)
        return lines

    def end_comment(self, path):
        if self.every_line or self.draw(st.booleans()):
            return f"  # {self.tag('L', path)}"
        return ""

    def above(self, indent, path):
        if self.draw(st.integers(0, 3)) == 0:
            self.lines.append("")
        if self.draw(st.integers(0, 2)) == 0:
            self.lines.append(" " * indent + f"# {self.tag('c', path)}")

    def entry(self, lead, value, indent, path):
        """`lead` is `key:` or `-` at its indentation; the value follows it."""
        if isinstance(value, (dict, list)) and self.draw(st.integers(0, 3)) == 0:
            if self.draw(st.booleans()):
                self.lines.append(f"{lead} {self.flow(value)}{self.end_comment(path)}")
            else:
                self.flow_lines(lead, value, indent, path)
        elif isinstance(value, dict):
            self.lines.append(f"{lead}{self.end_comment(path)}")
            self.block(value, indent + 2, path)
        elif isinstance(value, list):
            self.lines.append(f"{lead}{self.end_comment(path)}")
            self.block(value, indent + self.choice([0, 2]) if lead.strip() != "-" else indent + 2,
                       path)
        else:
            text, more = self.scalar_after_indicator(value, indent, path)
            comment = self.end_comment(path) if not more or text.rstrip()[-1] in "|>-" else ""
            self.lines.append(f"{lead}{text}{comment}")
            self.lines.extend(more)

    def flow_lines(self, lead, value, indent, path):
        """A flow collection over several lines: an entry on each, with its comments."""
        brackets = "{}" if isinstance(value, dict) else "[]"
        self.lines.append(f"{lead} {brackets[0]}{self.end_comment(path)}")
        entries = list(value.items() if isinstance(value, dict) else enumerate(value))
        trailing = self.draw(st.booleans())
        for index, (key, item) in enumerate(entries):
            self.above(indent + 2, path + (key,))
            text = self.flow(item)
            if isinstance(value, dict):
                text = f"{key}: {text}"
            comma = "," if index + 1 < len(entries) or trailing else ""
            self.lines.append(f"{' ' * (indent + 2)}{text}{comma}{self.end_comment(path + (key,))}")
        self.lines.append(" " * indent + brackets[1])

    def block(self, value, indent, path):
        pad = " " * indent
        for key, item in (value.items() if isinstance(value, dict) else enumerate(value)):
            self.above(indent, path + (key,))
            lead = f"{pad}{key}:" if isinstance(value, dict) else f"{pad}-"
            self.entry(lead, item, indent, path + (key,))


@st.composite
def yaml_files(draw):
    """(text, data, owners): a YAML text, the data it reads as, and the owners of its comments."""
    data = draw(documents)
    writer = Writer(draw)
    if draw(st.booleans()):
        # The file's own comment stands apart: one directly above a key is the key's.
        writer.lines.extend([f"# {writer.tag('c', ())}", ""])
    if draw(st.integers(0, 3)) == 0:
        writer.lines.append("---" + writer.end_comment(()).replace("  #", " #", 1))
    writer.block(data, 0, ())
    end = draw(st.sampled_from(["\n", "\r\n"]))
    text = end.join(writer.lines) + end
    if draw(st.integers(0, 5)) == 0:
        text = "\ufeff" + text
    assert same(yaml.safe_load(text), data), text
    return text, data, writer.owners
