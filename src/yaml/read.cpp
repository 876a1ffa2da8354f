// Reading YAML text into data as `yaml.safe_load` does, refusing documents that aliases blow up.
#include "yaml/read.h"

#include "runtime/runtime.h"
#include "runtime/text.h"
#include "yaml/construct.h"
#include "yaml/libyaml_agreement.h"
#include "yaml/libyaml_read.h"
#include "yaml/resolve.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrin::yaml {

using namespace rt;

namespace {

// Counts saturate here: a few hundred bytes of aliases can stand for more nodes than 64 bits hold.
constexpr std::uint64_t kMany = std::uint64_t(1) << 62;

// What a composed document stands for once every alias is replaced by what it names: each node
// is counted once and remembered, since an alias is the very node it names.
class ExpandedSize {
public:
    Expansion of(py::handle node) {
        auto [place, first] = sizes_.try_emplace(node.ptr(), Sized{});
        if (!first) {
            // A node inside itself (`&a [*a]`) is built as a cycle, not expanded.
            return place->second.done ? place->second.size : collection_expansion();
        }
        static const Name value("value");
        py::object items = attribute(node, value);
        Expansion size;
        if (py::isinstance<py::list>(items)) {
            size = collection_expansion();
            RecursionGuard guard(" while reading YAML");
            for (py::handle item : py::reinterpret_borrow<py::list>(items)) {
                if (py::isinstance<py::tuple>(item)) {
                    for (py::handle part : py::reinterpret_borrow<py::tuple>(item)) {
                        size += of(part);
                    }
                } else {
                    size += of(item);
                }
            }
        } else {
            size = scalar_expansion(items);
            own_bytes_ += size.bytes;
        }
        // The map may have grown meanwhile: look the node up again.
        sizes_[node.ptr()] = Sized{size, true};
        return size;
    }

    // What the document holds itself: its distinct nodes and their text.
    Expansion distinct() const {
        return Expansion{static_cast<std::uint64_t>(sizes_.size()), own_bytes_};
    }

private:
    struct Sized {
        Expansion size;
        bool done = false;
    };
    // The composed document keeps every node alive while it is counted.
    std::unordered_map<PyObject *, Sized> sizes_;
    std::uint64_t own_bytes_ = 0;
};

// The share of a document reached through aliases that it may have, as Go's YAML library allows
// after the billion-laughs advisories: almost all of a small document, a tenth of a huge one.
// `low` and `high` are the sizes where the share starts to fall and where it stops.
double allowed_alias_share(std::uint64_t total, std::uint64_t low, std::uint64_t high) {
    if (total <= low) {
        return 0.99;
    }
    if (total >= high) {
        return 0.10;
    }
    return 0.99 - 0.89 * (static_cast<double>(total - low) / static_cast<double>(high - low));
}

bool share_exceeds(std::uint64_t through_aliases, std::uint64_t total, std::uint64_t low,
                   std::uint64_t high) {
    return static_cast<double>(through_aliases) / static_cast<double>(total) >
           allowed_alias_share(total, low, high);
}

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// The text that aliases may bring in: a few MiB of answer, sixteen times more for a model.
struct ByteBudget {
    std::uint64_t free, low, high; // up to `free` bytes in all, aliases are never refused
};
ByteBudget byte_budget(AliasBudget budget) {
    const std::uint64_t scale = budget == AliasBudget::Model ? 16 : 1;
    return ByteBudget{scale * kMiB, scale * 4 * kMiB, scale * 40 * kMiB};
}

bool excessive_nodes(Expansion total, Expansion own) {
    const std::uint64_t through_aliases = total.nodes - own.nodes;
    // Small documents are never refused: a few anchors and merges cannot hurt.
    return through_aliases > 100 && total.nodes > 1000 &&
           share_exceeds(through_aliases, total.nodes, 400000, 4000000);
}

bool excessive_bytes(Expansion total, Expansion own, AliasBudget budget) {
    const ByteBudget most = byte_budget(budget);
    return total.bytes > most.free && total.bytes > own.bytes &&
           share_exceeds(total.bytes - own.bytes, total.bytes, most.low, most.high);
}

std::string counted(std::uint64_t count) {
    return count >= kMany ? "more than " + std::to_string(kMany) : std::to_string(count);
}

} // namespace

Expansion &Expansion::operator+=(const Expansion &other) {
    nodes = nodes >= kMany - other.nodes ? kMany : nodes + other.nodes;
    bytes = bytes >= kMany - other.bytes ? kMany : bytes + other.bytes;
    return *this;
}

Expansion scalar_expansion(py::handle value) {
    return scalar_expansion(is_str(value) ? static_cast<std::uint64_t>(utf8_size(value))
                                          : std::uint64_t(0));
}

void refuse_excessive_aliasing(py::handle yaml, py::handle root, AliasBudget budget) {
    ExpandedSize sizes;
    const Expansion total = sizes.of(root);
    refuse_excessive_aliasing(yaml, root, total, sizes.distinct(), budget);
}

std::string aliasing_problem(Expansion total, Expansion own, AliasBudget budget) {
    std::string problem;
    if (excessive_nodes(total, own)) {
        problem = "the document contains excessive aliasing: its aliases stand for " +
                  counted(total.nodes - own.nodes) + " nodes, more than its own " +
                  std::to_string(own.nodes) + " nodes allow";
    } else if (excessive_bytes(total, own, budget)) {
        problem = "the document contains excessive aliasing: its aliases stand for " +
                  counted(total.bytes - own.bytes) + " bytes of text, more than its own " +
                  std::to_string(own.bytes) + " bytes allow";
    }
    return problem;
}

void refuse_excessive_aliasing(py::handle yaml, py::handle root, Expansion total, Expansion own,
                               AliasBudget budget) {
    const std::string problem = aliasing_problem(total, own, budget);
    if (problem.empty()) {
        return;
    }
    static const Name composer("composer"), composer_error("ComposerError"),
        start_mark("start_mark");
    py::object error = call(attribute(attribute(yaml, composer), composer_error), py::none(),
                            py::none(), py::str(problem), attribute(root, start_mark));
    raise_instance(error);
}

namespace {

// safe_load's own steps with `loader_class`, with the count between composing and building.
py::object load_with(py::handle yaml, py::handle loader_class, py::handle stream,
                     AliasBudget budget) {
    static const Name get_single_node("get_single_node"), dispose("dispose");
    py::object loader = call(loader_class, stream);
    resolve_natively(yaml, loader);
    py::object data = py::none();
    std::optional<py::error_already_set> failed = failure_of([&] {
        py::object root = call_method(loader, get_single_node);
        if (!root.is_none()) {
            data = YamlConstructor(yaml, loader, YamlConstructor::Mode::Document, budget)
                       .document(root);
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
std::optional<py::object> load_fast(py::handle yaml, py::handle c_loader, py::handle stream,
                                    AliasBudget budget) {
    static const Name seek("seek");
    std::optional<Source> source = read_source(stream);
    if (!source) {
        return std::nullopt;
    }
    py::object refused; // nesting too deep, which the Python reader has no place for
    if (c_reader_agrees(source->text)) {
        py::object data;
        std::optional<py::error_already_set> failed = failure_of([&] {
            // The C reader makes the nodes and the data so fast that the collector, set off by
            // every few hundred new objects, would take half the time.
            CollectorPause pause;
            // libyaml itself where it gives the same, else PyYAML's C reader over it.
            std::optional<LibyamlTree> tree =
                read_with_libyaml(yaml, c_loader, source->text, budget);
            if (!tree) {
                data = load_with(yaml, c_loader, source->text, budget);
            } else if (tree->refused) {
                refused = tree->refused;
            } else if (tree->root >= 0) {
                data = tree->data[static_cast<size_t>(tree->root)];
            } else {
                data = py::none();
            }
        });
        if (!failed && !refused) {
            return data;
        }
        if (failed && !failed->matches(PyExc_Exception)) {
            throw *failed;
        }
    }
    if (source->position) {
        call_method(stream, seek, source->position);
    }
    if (refused) {
        raise_instance(refused);
    }
    refuse_deep_nesting(yaml, source->text);
    return std::nullopt;
}

} // namespace

py::object load_yaml(py::handle yaml, py::handle stream, AliasBudget budget) {
    static const Name safe_load("safe_load"), safe_loader("SafeLoader");
    py::object function = attribute(yaml, safe_load);
    if (!is_pyyaml_own(yaml, function, "safe_load")) {
        return call(function, stream);
    }
    if (py::object c_loader = agreeing_c_loader(yaml)) {
        if (std::optional<py::object> data = load_fast(yaml, c_loader, stream, budget)) {
            return *data;
        }
    }
    return load_with(yaml, attribute(yaml, safe_loader), stream, budget);
}

} // namespace tavrin::yaml
