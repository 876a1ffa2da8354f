"""The docstring every member of ConfigNode carries, by member name: one table for every test that
reads one."""


def method_doc(*lines):
    """The docstring of a method written as an indented triple-quoted string."""
    body = "".join(("        " + line if line else "") + "\n" for line in lines)
    return "\n" + body + "        "


DUMP_ARGS = [
    "- comment: Whether to add comments to the yaml output.",
    "- indent: Indentation to use in the yaml output. If None is passed, the output will be "
    "compact.",
    "- include: A list of fields to include in the output.",
    "- exclude: A list of fields to exclude from the output.",
    "- by_alias: Whether to use the field's alias in the dictionary key if defined.",
    "- exclude_unset: Whether to exclude fields that are unset or None from the output.",
    "- exclude_defaults: Whether to exclude fields that are set to their default value from the "
    "output.",
    "- exclude_none: Whether to exclude fields that have a value of `None` from the output.",
    "- round_trip: Whether to enable serialization and deserialization round-trip support.",
    "- warnings: Whether to log warnings when invalid fields are encountered.",
    "- describe: Whether the comments also give each field's description and document the nodes "
    "inside lists and dicts.",
]
DUMP_END = ["", "Returns:", "- A yaml string representation of the model."]

NODE_DOCSTRINGS = {
    "get_title": "Get the title of the class from the model_config attribute.",
    "get_doc": None,
    "get_comment": None,
    "doc": "alias of get_doc()",
    "title": "alias of get_title()",
    "model_validate_yaml": method_doc(
        "Validate a pydantic model instance from a yaml file.", "", "Args:",
        "- yaml_path: The path of the yaml file to validate.",
        "- encoding: The encoding of the yaml file.",
        "- strict: Whether to raise an exception on invalid fields.",
        "- context: Additional context to pass to the validator.", "", "Raises:",
        "- YAMLError: If the yaml file could not be parsed.",
        "- ValidationError: If the object could not be validated.", "", "Returns:",
        "- The validated model instance."),
    "mock": "Mock a model instance.",
    "mock_with_default":
        "Mock a model instance, fill the fields with default values if they really have.",
    "mock_with_blank": method_doc(
        "Mock a model instance,", "if fields have default values, fill in with default values,",
        "or fill in a string to represent blank.", "", "WARNING:",
        "    THIS RESULT IS NOT A VALID MODEL INSTANCE!", "    ONLY USE IT FOR DUMPING DATA!"),
    "mock_cli": "Mock a model instance, when a field is Union type, let user select in cli.",
    "model_dump_yaml": method_doc(
        "Dump the model instance to yaml.", "", "Args:", *DUMP_ARGS, *DUMP_END),
    "model_dump_mock_yaml": method_doc(
        "Mock a model instance and dump it to yaml.", "", "Args:",
        *DUMP_ARGS[:2], *DUMP_ARGS[4:], *DUMP_END),
    "_add_comment_in_yaml": method_doc(
        "Add comments to a YAML string based on the fields of the ConfigNode.", "",
        "This method modifies the input YAML text by adding comments for each field of the "
        "ConfigNode.",
        "If a field value is itself a ConfigNode, it is processed recursively. The position of "
        "the comment",
        "in the YAML text is determined by the path to the field in the ConfigNode hierarchy, "
        "also known",
        "as traces. Each field's docstring is used as the content of the comment.", "", "Args:",
        "- yaml_text (str): The YAML text to which comments are to be added.",
        "- intent (int): The number of spaces to use for indentation in the comments.",
        "- base_traces (List[str], optional): List of field names that form the path to the "
        "current",
        "- ConfigNode from the root. Defaults to None, which corresponds to the root of the "
        "ConfigNode.",
        "", "Returns:", "- str: The modified YAML text with added comments."),
    "get_validate_result": method_doc(
        "Validate the data and return the result.", "", "Args:",
        "- data: The json data to be validated.", "", "Returns:", "- The validation result."),
    "get_api_router": method_doc(
        "获取一个API路由器，该路由器提供一系列用于操作和验证特定数据模型的端点。", "",
        ":param prefix: URL的可选前缀，默认为空字符串。",
        ":param html: 可选的HTML字符串，用于替换内置的用户页面。",
        ":return: 一个配置好的`fastapi.APIRouter`对象。", "", "URL：",
        "- GET /schema/：获取数据模型的`json-schema`。", "- GET /mock/：获取模拟数据。",
        "- GET /yaml/：获取数据模型的示例yaml数据。",
        "- POST /yaml/：提交json数据，并将其转换为yaml格式的字符串。",
        "- POST /validate/：提交json数据并获取验证结果。",
        "- GET /data-dict/：获取数据模型的示例数据字典。",
        "- POST /data-dict/：提交json数据并解析以获取数据字典。",
        "- GET /：返回内置的用户页面。"),
    "verify_constraints": method_doc(
        "验证约束条件。如需定义，请覆写该方法；",
        "本方法会在实例化时自动调用；若验证不通过，请抛出异常；",
        "如果需要表示跨节点的约束条件，请在其最近的共同父节点中定义。"),
    "_node_validator": None,
    "edit_data_dict": method_doc(
        "输入一个`data_dict`，调用该方法后，会向输入的 `data_dict`里添加元素",
        "若有需要，请覆写该方法。"),
    "get_data_dict": method_doc(
        "输入一个 `data_dict`，",
        "调用该方法后，会调用所有子节点的 `edit_data_dict` 方法向 `data_dict` 里添加元素"),
}  # fmt: skip
