"""The fill-in texts that stand for a value left blank in a template, one per scalar kind."""

BOOL_BLANK = "____在此填写`true`或`false`____"
INT_BLANK = "____在此填写整数____"
FLOAT_BLANK = "____在此填写小数____"
STR_BLANK = "____在此填写字符串____"
