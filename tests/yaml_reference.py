"""The YAML dump and comment insertion written out step by step with regular expressions.

An oracle for texts where the literal form is known to be right: plain keys found once each,
one-line values, comment texts without backslashes and a one-line root documentation. There
the package must give the same text byte for byte; elsewhere it mends what this form breaks.
"""

import json
import re
from typing import Union

import yaml

from tavrin.node import ConfigNode
from tavrin.utils import convert_text_to_comment


def reference_add_comment(node, yaml_text, intent, base_traces=None):
    if base_traces is None:
        base_traces = []
    for field_name, field_info in type(node).model_fields.items():
        current_traces = [*base_traces]
        if not node.__pydantic_root_model__:
            current_traces = [*current_traces, field_name]
        field_value = getattr(node, field_name)
        comment = ""
        if isinstance(field_value, ConfigNode):
            yaml_text = reference_add_comment(field_value, yaml_text, intent, current_traces)
            comment = field_value.get_comment()
        if not comment:
            continue
        if (
            getattr(field_info.annotation, "__origin__", None) == Union
            and field_info.discriminator is not None
        ):
            current_traces = [*current_traces, field_info.discriminator]
        indent_level = len(current_traces) - 1
        comment = convert_text_to_comment(
            comment_text=comment, indent=intent, indent_level=indent_level
        )
        if indent_level == 0:
            pattern = "\\n" + format(current_traces[0], "") + ":"
            template = "\\n" + comment + "\\g<0>"
        else:
            pattern = (
                "("
                + ":\\s[\\s\\S]*?".join(current_traces[:-1])
                + ":\\s[\\s\\S]*?"
                + ")([ \\t\\f\\r]+)("
                + format(current_traces[-1], "")
                + ":.*)"
            )
            template = "\\g<1>\\n" + comment + "\\n\\g<2>\\g<3>"
        yaml_text = "\n" + yaml_text
        yaml_text = re.sub(pattern, template, yaml_text)
        yaml_text = yaml_text.strip()
    return yaml_text


def reference_dump(node, indent=2, **dump_options):
    dictionary = json.loads(node.model_dump_json(**dump_options))
    yaml_text = yaml.safe_dump(
        dictionary, indent=indent, sort_keys=False, allow_unicode=True, default_flow_style=False
    )
    if node.doc:
        yaml_text = "# " + format(node.doc, "") + "\n" + yaml_text
    yaml_text = yaml_text.replace("\n", "\n\n")
    yaml_text = reference_add_comment(node, yaml_text, indent)
    return re.sub("\\n\\n\\n+", "\n\n", yaml_text)
