// Writing a configuration back into a YAML text or file with the smallest change.
#include "package/node/yaml_update.h"
#include "package/file_write.h"
#include "package/node/file_data.h"
#include "package/node/members.h"
#include "package/node/yaml_annotate.h"
#include "runtime/containers.h"
#include "yaml/document.h"
#include "yaml/edit.h"
#include "yaml/render.h"

namespace tavrin::package::node {

using namespace rt;
using namespace yaml;

namespace {

py::object update_yaml_text_impl(Frame &f) {
    static const Name yaml("yaml");
    return edit_yaml_text(f.global(yaml), f.str_argument(0), f[1]);
}

py::object overlay(py::handle old_data, py::handle old_dump, py::handle new_dump, SameData &same);

// The items of a list the file holds (`old_data`, which gave `old_dump`), changed to `new_dump`:
// with as many items, each overlaid on its own; else the items the configuration kept (found in
// order, a few places ahead at most) stay as the file has them, beside the new ones.
py::object overlay_items(const py::list &old_data, const py::list &old_dump,
                         const py::list &new_dump, SameData &same) {
    py::list result;
    const size_t old_size = py::len(old_data), new_size = py::len(new_dump);
    if (old_size == new_size) {
        for (size_t i = 0; i < new_size; ++i) {
            py::object now = overlay(old_data[i], old_dump[i], new_dump[i], same);
            result.append(now ? now : py::object(new_dump[i]));
        }
        return std::move(result);
    }
    constexpr size_t kLookAhead = 32;
    size_t next = 0;
    for (size_t i = 0; i < new_size; ++i) {
        py::object item = new_dump[i];
        for (size_t k = next; k < old_size && k < next + kLookAhead; ++k) {
            if (same(old_dump[k], item)) {
                item = old_data[k];
                next = k + 1;
                break;
            }
        }
        result.append(item);
    }
    return std::move(result);
}

// The data a file should hold: what it holds (`old_data`, null where it has nothing), changed
// where the configuration changed between `old_dump` (what the file gave, null when it gave no
// configuration) and `new_dump`. Keys the model does not know, and values the file leaves to
// their defaults, stay as the file has them.
py::object overlay(py::handle old_data, py::handle old_dump, py::handle new_dump, SameData &same) {
    if ((old_dump && same(old_dump, new_dump)) || (old_data && same(old_data, new_dump))) {
        return py::reinterpret_borrow<py::object>(old_data);
    }
    RecursionGuard guard(" while comparing configurations");
    if (is_exact_dict(new_dump) && (!old_data || is_exact_dict(old_data))) {
        // In the configuration's order, which places new keys; then the keys only the file has.
        py::dict result;
        const bool dumped = old_dump && is_exact_dict(old_dump);
        for_each_item(new_dump, [&](py::handle key, py::handle value) {
            py::object kept = old_data ? exact_dict_get(old_data, key, py::handle()) : py::object();
            py::object was = dumped ? exact_dict_get(old_dump, key, py::handle()) : py::object();
            py::object now = overlay(kept, was, value, same);
            if (now) {
                set_item(result, key, now);
            }
        });
        if (old_data) {
            for_each_item(old_data, [&](py::handle key, py::handle value) {
                // An entry of a dict field that went away stays away.
                const bool gone = dumped && exact_dict_get(old_dump, key, py::handle());
                if (!gone && !exact_dict_get(result, key, py::handle())) {
                    set_item(result, key, value);
                }
            });
        }
        return std::move(result);
    }
    if (old_data && old_dump && PyList_CheckExact(new_dump.ptr()) &&
        PyList_CheckExact(old_data.ptr()) && PyList_CheckExact(old_dump.ptr()) &&
        py::len(old_data) == py::len(old_dump)) {
        return overlay_items(py::reinterpret_borrow<py::list>(old_data),
                             py::reinterpret_borrow<py::list>(old_dump),
                             py::reinterpret_borrow<py::list>(new_dump), same);
    }
    return py::reinterpret_borrow<py::object>(new_dump);
}

// True when `data` hold a key, at any depth of mappings, that `old_data` do not.
bool has_new_keys(py::handle data, py::handle old_data) {
    if (!is_exact_dict(data)) {
        return false;
    }
    if (!is_exact_dict(old_data)) {
        return py::len(data) > 0;
    }
    RecursionGuard guard(" while comparing configurations");
    bool found = false;
    for_each_item(data, [&](py::handle key, py::handle value) {
        if (!found) {
            py::object before = exact_dict_get(old_data, key, py::handle());
            found = !before || has_new_keys(value, before);
        }
    });
    return found;
}

// `file_data(cls.model_validate(data))`; empty when the data do not validate.
std::optional<FileData> validated(py::handle cls, py::handle data) {
    static const Name model_validate("model_validate");
    std::optional<FileData> result;
    std::optional<py::error_already_set> failed =
        failure_of([&] { result = file_data(call_method(cls, model_validate, data)); });
    // pydantic's ValidationError is a ValueError.
    if (failed && !failed->matches(PyExc_ValueError)) {
        throw *failed;
    }
    return result;
}

py::object model_update_yaml_impl(Frame &f) {
    static const Name open("open"), read("read"), close("close");
    static const Keywords text_mode{"encoding", "newline"};
    py::handle self = f[0], yaml_path = f.path_argument(1);
    // Line ends as they are: the edit keeps CRLF where the file has it.
    py::object file =
        call(f.global(open), text_mode, yaml_path, py::str("r"), py::str("utf-8"), py::str(""));
    py::object text;
    std::optional<py::error_already_set> failed =
        failure_of([&] { text = call_method(file, read); });
    call_method(file, close);
    if (failed) {
        throw *failed;
    }
    py::object edited = updated_yaml_text(CommentContext{f.globals(), f.closure(0)}, self, text);
    if (edited.is(text)) {
        return py::bool_(false);
    }
    write_user_file(yaml_path, edited);
    return py::bool_(true);
}

} // namespace

py::object updated_yaml_text(const CommentContext &ctx, py::handle instance,
                             const py::object &text) {
    static const Name yaml_name("yaml");
    py::object yaml = lookup_global(ctx.globals, yaml_name);
    // Reading, validating and dumping a large file make new objects by the hundred thousand;
    // the collector, set off by every few hundred of them, would scan them all again and again.
    CollectorPause pause;
    // One reading of the text gives both its document and the data it holds.
    YamlDocument doc(yaml, text);
    py::object old_data = doc.empty() ? py::object(py::none()) : doc.construct(doc.root());
    py::handle cls = py::type::handle_of(instance);
    std::optional<FileData> old = validated(cls, old_data);
    FileData now = file_data(instance);
    SameData same; // each subtree compared once, though every level compares it
    py::object data = overlay(old_data, old ? old->data : py::object(), now.data, same);
    if (!data) {
        data = py::none();
    }
    // One change set: the edit's changes, then the comments of new sections; made once, and
    // read back once, as data.
    TextEdit edit(yaml, doc, data);
    // The file must give this very configuration again, not only the data meant for it: a value
    // that YAML reads back as another type or value is refused here, before anything is written.
    std::optional<FileData> again = data.is(old_data) ? std::move(old) : validated(cls, data);
    if (!again || !same_data(again->dump, now.dump)) {
        py::object edited = edit.checked(); // a change that does not read back is named first
        if (!again) {
            raise(PyExc_ValueError, "the edited file would not validate as this configuration");
        }
        if (edited.is(text)) {
            raise_difference(doc, again->dump, now.dump);
        }
        raise_difference(YamlDocument(yaml, edited), again->dump, now.dump);
    }
    // A section that is new in the file gets its title and documentation, as in the dump.
    if (!edit.unchanged() && has_new_keys(data, old_data)) {
        annotate_edit(ctx, instance, edit, old_data);
    }
    return edit.checked();
}

py::object update_yaml_text(const ModuleBody &m) {
    return m.def("update_yaml_text", update_yaml_text_impl)
        .doc(py::str(
            "Change a YAML text so that it reads as `data`, and nothing else.\n\n"
            "Changed scalars are replaced in place in their own style, keys and list items that\n"
            "go away are removed with the comment lines directly above them, and new ones are\n"
            "inserted beside their siblings in the order `data` gives them. Comments, blank\n"
            "lines, styles and everything `data` does not change stay as they were, byte for\n"
            "byte. The result is read back with yaml.safe_load and compared with `data`.\n\n"
            "Raises:\n- YAMLError: If `text` is not YAML.\n"
            "- ValueError: If a change cannot be made in place; the message names the "
            "construct.\n\n"
            "Returns:\n- The changed text (`text` itself when nothing changed)."))
        .param("text", m.get("str"))
        .param("data", m.get("Any"))
        .returns(m.get("str"))
        .build();
}

py::object model_update_yaml(const ModuleBody &m) {
    py::object path_or_str = m.get("Union")[py::make_tuple(m.get("Path"), m.get("str"))];
    return method(m, "model_update_yaml", model_update_yaml_impl)
        .doc(method_doc(
            {"Write this configuration back into an existing YAML file, changing only what "
             "changed.",
             "",
             "Values that differ from what the file gives are replaced in place, in their own "
             "style; keys",
             "that appear are inserted beside their siblings and keys that go away are removed "
             "with the",
             "comment lines directly above them. Comments, blank lines, keys the model does not "
             "know and",
             "values the file leaves to their defaults stay byte for byte. The result is read "
             "back and",
             "validated before anything is written; the file is replaced in one step (through "
             "a symbolic",
             "link, keeping its mode, owner and group), and not at all when nothing changed.", "",
             "Args:", "- yaml_path: The path of the YAML file to update.", "",
             "Raises:", "- YAMLError: If the file could not be parsed; it is left as it is.",
             "- ValueError: If a change cannot be made in place; the message names the construct.",
             "- OSError: If the file could not be read or written.", "", "Returns:",
             "- True when the file was written, False when it already held this configuration."}))
        .param("self")
        .param("yaml_path", path_or_str)
        .returns(m.get("bool"))
        .closure(comment_closure(m))
        .build();
}

} // namespace tavrin::package::node
