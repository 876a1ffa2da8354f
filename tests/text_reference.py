"""The three text helpers of tavrin.utils written plainly in Python, from their documented
behaviour: the oracle of the tests and the baseline of the benchmark."""

import re

from placeholders import BOOL_BLANK, FLOAT_BLANK, INT_BLANK, STR_BLANK


def reference_convert_text_to_comment(comment_text, indent, indent_level=0):
    text = comment_text.strip()
    if not text:
        return ""
    prefix = " " * (max(0, indent_level) * indent)
    return "\n".join(prefix + "# " + line.strip() for line in text.split("\n"))


def reference_remove_intent_of_text(text):
    lines = [line for line in text.splitlines() if line.strip()]
    if len(lines) <= 1:
        return text.strip()
    blank = re.search(r"\S", lines[0]).start()
    lines = [line[blank:] for line in lines]
    return "\n".join(line for line in lines if line).strip()


def reference_get_blank_repr_for_field(field_value):
    if isinstance(field_value, bool):
        return BOOL_BLANK
    if isinstance(field_value, int):
        return INT_BLANK
    if isinstance(field_value, float):
        return FLOAT_BLANK
    if isinstance(field_value, str):
        return STR_BLANK
    if isinstance(field_value, list):
        return [reference_get_blank_repr_for_field(v) for v in field_value]
    if isinstance(field_value, dict):
        return {k: reference_get_blank_repr_for_field(v) for k, v in field_value.items()}
    return field_value
