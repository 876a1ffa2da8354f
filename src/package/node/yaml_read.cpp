// Reading YAML text into data as `yaml.safe_load` does, refusing documents that aliases blow up.
#include "package/node/yaml_read.h"

#include "package/node/libyaml_agreement.h"
#include "package/node/libyaml_read.h"
#include "package/node/yaml_construct.h"
#include "package/node/yaml_resolve.h"
#include "runtime/runtime.h"
#include "runtime/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrin::package {

using namespace rt;

namespace {

// Counts saturate here: a few hundred bytes of aliases can stand for more nodes than 64 bits hold.
constexpr std::uint64_t kMany = std::uint64_t(1) << 62;

// How many nodes a composed document stands for once every alias is replaced by what it names:
// each node is counted once and remembered, since an alias is the very node it names.
class ExpandedSize {
public:
    std::uint64_t of(py::handle node) {
        auto [place, first] = sizes_.try_emplace(node.ptr(), kInProgress);
        if (!first) {
            // A node inside itself (`&a [*a]`) is built as a cycle, not expanded.
            return place->second == kInProgress ? 1 : place->second;
        }
        std::uint64_t size = 1;
        static const Name value("value");
        py::object items = attribute(node, value);
        if (py::isinstance<py::list>(items)) {
            RecursionGuard guard(" while reading YAML");
            for (py::handle item : py::reinterpret_borrow<py::list>(items)) {
                if (py::isinstance<py::tuple>(item)) {
                    for (py::handle part : py::reinterpret_borrow<py::tuple>(item)) {
                        size = add_saturating(size, of(part));
                    }
                } else {
                    size = add_saturating(size, of(item));
                }
            }
        }
        // The map may have grown meanwhile: look the node up again.
        sizes_[node.ptr()] = size;
        return size;
    }

    // Distinct nodes seen: what the document holds itself.
    std::uint64_t distinct() const { return sizes_.size(); }

private:
    static constexpr std::uint64_t kInProgress = ~std::uint64_t(0);
    // The composed document keeps every node alive while it is counted.
    std::unordered_map<PyObject *, std::uint64_t> sizes_;
};

// The share of nodes reached through aliases that a document may have, as Go's YAML library
// allows after the billion-laughs advisories: almost all of a small document, a tenth of a huge
// one.
double allowed_alias_share(std::uint64_t total) {
    constexpr std::uint64_t low = 400000, high = 4000000;
    if (total <= low) {
        return 0.99;
    }
    if (total >= high) {
        return 0.10;
    }
    return 0.99 - 0.89 * (static_cast<double>(total - low) / static_cast<double>(high - low));
}

} // namespace

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a >= kMany - b ? kMany : a + b;
}

void refuse_excessive_aliasing(py::handle yaml, py::handle root) {
    ExpandedSize sizes;
    const std::uint64_t total = sizes.of(root);
    refuse_excessive_aliasing(yaml, root, total, sizes.distinct());
}

bool excessive_aliasing(std::uint64_t total, std::uint64_t own) {
    const std::uint64_t through_aliases = total - own;
    // Small documents are never refused: a few anchors and merges cannot hurt.
    return through_aliases > 100 && total > 1000 &&
           static_cast<double>(through_aliases) / static_cast<double>(total) >
               allowed_alias_share(total);
}

void refuse_excessive_aliasing(py::handle yaml, py::handle root, std::uint64_t total,
                               std::uint64_t own) {
    if (!excessive_aliasing(total, own)) {
        return;
    }
    const std::uint64_t through_aliases = total - own;
    static const Name composer("composer"), composer_error("ComposerError"),
        start_mark("start_mark");
    const std::string count =
        total >= kMany ? "more than " + std::to_string(kMany) : std::to_string(through_aliases);
    py::str problem("the document contains excessive aliasing: its aliases stand for " + count +
                    " nodes, more than its own " + std::to_string(own) + " nodes allow");
    py::object error = call(attribute(attribute(yaml, composer), composer_error), py::none(),
                            py::none(), problem, attribute(root, start_mark));
    raise_instance(error);
}

namespace {

// safe_load's own steps with `loader_class`, with the count between composing and building.
py::object load_with(py::handle yaml, py::handle loader_class, py::handle stream) {
    static const Name get_single_node("get_single_node"), dispose("dispose");
    py::object loader = call(loader_class, stream);
    resolve_natively(yaml, loader);
    py::object data = py::none();
    std::optional<py::error_already_set> failed = failure_of([&] {
        py::object root = call_method(loader, get_single_node);
        if (!root.is_none()) {
            data = YamlConstructor(yaml, loader, YamlConstructor::Mode::Document).document(root);
        }
    });
    call_method(loader, dispose);
    if (failed) {
        throw *failed;
    }
    return data;
}

// The text of `stream` (a str, or a file that can go back to where it was) and where it was.
struct Source {
    py::object text;
    py::object position; // null for a str
};

// Null where the stream cannot be read again from where it stands, or its text has no str.
std::optional<Source> read_source(py::handle stream) {
    static const Name seekable("seekable"), tell("tell"), read("read"), seek("seek");
    Source source;
    if (is_str(stream)) {
        source.text = py::reinterpret_borrow<py::object>(stream);
        return source;
    }
    std::optional<py::error_already_set> failed = failure_of([&] {
        if (truthy(call_method(stream, seekable))) {
            source.position = call_method(stream, tell);
            source.text = call_method(stream, read);
        }
    });
    if (failed && !failed->matches(PyExc_Exception)) {
        throw *failed;
    }
    if (failed || !source.text || !is_str(source.text)) {
        // The Python reader reads it again from where it stood, and fails as it always has.
        if (source.position) {
            call_method(stream, seek, source.position);
        }
        return std::nullopt;
    }
    return source;
}

// The data through the C reader, where it reads the text as the Python reader does; null to
// read it with the Python reader instead (the stream back where it stood), which gives every
// error exactly as it always has.
std::optional<py::object> load_fast(py::handle yaml, py::handle c_loader, py::handle stream) {
    static const Name seek("seek");
    std::optional<Source> source = read_source(stream);
    if (!source) {
        return std::nullopt;
    }
    if (c_reader_agrees(source->text)) {
        py::object data;
        std::optional<py::error_already_set> failed = failure_of([&] {
            // The C reader makes the nodes and the data so fast that the collector, set off by
            // every few hundred new objects, would take half the time.
            CollectorPause pause;
            // libyaml itself where it gives the same, else PyYAML's C reader over it.
            std::optional<node::LibyamlTree> tree =
                node::read_with_libyaml(yaml, c_loader, source->text);
            if (!tree) {
                data = load_with(yaml, c_loader, source->text);
            } else if (tree->root >= 0) {
                data = tree->data[static_cast<size_t>(tree->root)];
            } else {
                data = py::none();
            }
        });
        if (!failed) {
            return data;
        }
        if (!failed->matches(PyExc_Exception)) {
            throw *failed;
        }
    }
    if (source->position) {
        call_method(stream, seek, source->position);
    }
    return std::nullopt;
}

} // namespace

py::object load_yaml(py::handle yaml, py::handle stream) {
    static const Name safe_load("safe_load"), safe_loader("SafeLoader");
    py::object function = attribute(yaml, safe_load);
    if (!is_pyyaml_own(yaml, function, "safe_load")) {
        return call(function, stream);
    }
    if (py::object c_loader = agreeing_c_loader(yaml)) {
        if (std::optional<py::object> data = load_fast(yaml, c_loader, stream)) {
            return *data;
        }
    }
    return load_with(yaml, attribute(yaml, safe_loader), stream);
}

} // namespace tavrin::package
