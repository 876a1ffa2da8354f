"""YAML texts whose aliases stand for far more nodes or text than they hold ("billion laughs"), and
ordinary texts with anchors and merge keys, for the tests of every place that loads YAML."""


def list_bomb(levels=9, width=9):
    """`width` aliases of the level below on each of `levels` levels: width**levels strings."""
    lines = [f"a0: &a0 [{', '.join(['lol'] * width)}]"]
    for level in range(1, levels):
        lines.append(f"a{level}: &a{level} [{', '.join([f'*a{level - 1}'] * width)}]")
    return "\n".join(lines) + f"\nvalue: *a{levels - 1}\n"


def mapping_bomb(levels=8, width=9):
    """The same with mappings, in block style."""
    lines = ["m0: &m0", *(f"  k{i}: lol" for i in range(width))]
    for level in range(1, levels):
        lines.append(f"m{level}: &m{level}")
        lines.extend(f"  k{i}: *m{level - 1}" for i in range(width))
    return "\n".join(lines) + f"\nvalue: *m{levels - 1}\n"


def text_bomb(size=1 << 20, aliases=990):
    """One anchored scalar of `size` bytes aliased `aliases` times: few nodes, much text."""
    return f"s: &s {'x' * size}\nvalue: [{', '.join(['*s'] * aliases)}]\n"


BOMBS = {
    "lists": list_bomb(),
    "mappings": mapping_bomb(),
    "deep and narrow": list_bomb(40, 2),
    "text": text_bomb(),  # 1 MiB of text standing for a gigabyte
}

# A compose-like file: one block of defaults merged into many services, lists reused by alias.
ORDINARY = "x-defaults: &defaults\n  restart: always\n  env: &env [A=1, B=2, C=3]\n  limits: {cpu: 2, memory: 512m}\n"
ORDINARY += "".join(
    f"s{i}:\n  <<: *defaults\n  image: app{i}\n  ports: [{8000 + i}]\n  also: *env\n" for i in range(60)
)
