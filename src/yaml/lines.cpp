// YAML text as a list of rows: the scanner that classifies them, and the edits the dump makes.
#include "yaml/lines.h"

#include "runtime/text.h"
#include "yaml/chars.h"

namespace tavrin::yaml {

using rt::TextView;
using rt::TextWriter;

namespace {

bool is_blank_char(Py_UCS4 c) {
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

// Reads rows the way a YAML reader sees block structure: an indentation stack of mappings and
// sequences, and the values that go on over later rows. It is exact for what PyYAML writes in
// block style and conservative elsewhere: a row it is unsure of is never taken for a key line.
class YamlScanner {
public:
    YamlScanner(YamlLines &out, py::handle text) : out_(out), v_(text) {}

    void row(Py_ssize_t b, Py_ssize_t e) {
        idx_ = out_.append_row(0, b, e, Kind::Content);
        row_begin_ = b;
        Py_ssize_t first = b;
        while (first < e && v_[first] == ' ') {
            ++first;
        }
        bool blank = true;
        for (Py_ssize_t i = first; i < e; ++i) {
            if (!is_blank_char(v_[i])) {
                blank = false;
                break;
            }
        }
        const Py_ssize_t indent = first - b;
        switch (open_) {
        case Open::Single:
        case Open::Double:
        case Open::Flow:
            inside(idx_);
            if (open_ == Open::Flow ? scan_flow(b, e) : scan_quoted(b, e, open_ == Open::Double)) {
                open_ = Open::None;
            }
            return;
        case Open::Plain:
        case Open::Block:
            if (blank) {
                set_kind(Kind::Blank);
                pending_blanks_.push_back(idx_);
                return;
            }
            if (!is_marker(b, e) && indent > parent_col_ &&
                (open_ == Open::Block || v_[first] != '#')) {
                for (int blank_row : pending_blanks_) {
                    inside(blank_row);
                }
                pending_blanks_.clear();
                inside(idx_);
                return;
            }
            pending_blanks_.clear();
            open_ = Open::None;
            break;
        case Open::None:
            break;
        }
        if (blank) {
            set_kind(Kind::Blank);
        } else if (v_[first] == '#') {
            set_kind(Kind::Comment);
        } else if (is_marker(b, e) || (indent == 0 && v_[first] == '%')) {
            set_kind(Kind::Marker);
            stack_.clear();
        } else {
            node(first, e);
        }
    }

private:
    using Kind = YamlLines::Kind;
    enum class Open : unsigned char { None, Plain, Block, Single, Double, Flow };
    enum class Place : unsigned char { RowStart, AfterDash, AfterColon };
    struct Level {
        Py_ssize_t col;
        bool seq;
        int owner;        // the key (or entry) whose value this is: -1 top level, -2 none to match
        int last_key;     // the latest key row of this mapping, -2 before the first
        int item = kNone; // a sequence's current entry
        Py_ssize_t items = 0; // a sequence's entries so far
    };
    static constexpr int kTop = -1;
    static constexpr int kNone = -2;

    void set_kind(Kind kind) { out_.rows_[idx_].kind = kind; }

    // This row continues the value of the rows above: the break before it is inside it.
    void inside(int row) {
        out_.rows_[row].kind = Kind::Inside;
        out_.rows_[row - 1].joined = true;
    }

    Py_ssize_t col(Py_ssize_t i) const { return i - row_begin_; }

    bool separated(Py_ssize_t i, Py_ssize_t e) const { return i >= e || is_blank_char(v_[i]); }

    Py_ssize_t skip_blanks(Py_ssize_t i, Py_ssize_t e) const {
        while (i < e && is_blank_char(v_[i])) {
            ++i;
        }
        return i;
    }

    // "---" or "..." at the start of a row: a document boundary ends every open value.
    bool is_marker(Py_ssize_t b, Py_ssize_t e) const {
        if (e - b < 3) {
            return false;
        }
        Py_UCS4 c = v_[b];
        if ((c != '-' && c != '.') || v_[b + 1] != c || v_[b + 2] != c) {
            return false;
        }
        return separated(b + 3, e);
    }

    // The end of a quoted scalar whose text starts at i, or -1 when it goes on past this row.
    Py_ssize_t close_quote(Py_ssize_t i, Py_ssize_t e, bool dq) const {
        while (i < e) {
            Py_UCS4 c = v_[i];
            if (dq && c == '\\') {
                i += 2;
                continue;
            }
            if (c == (dq ? '"' : '\'')) {
                if (!dq && i + 1 < e && v_[i + 1] == '\'') {
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        return -1;
    }

    bool scan_quoted(Py_ssize_t b, Py_ssize_t e, bool dq) const {
        return close_quote(b, e, dq) >= 0;
    }

    // Flow collections ({...}, [...]) may go on over rows; true once the outermost one closes.
    bool scan_flow(Py_ssize_t i, Py_ssize_t e) {
        while (i < e) {
            Py_UCS4 c = v_[i];
            if (flow_quote_ != 0) {
                Py_ssize_t end = close_quote(i, e, flow_quote_ == '"');
                if (end < 0) {
                    return false;
                }
                flow_quote_ = 0;
                i = end;
                continue;
            }
            if (c == '\'' || c == '"') {
                flow_quote_ = c;
                ++i;
                continue;
            }
            if (c == '#' && (i == row_begin_ || is_blank_char(v_[i - 1]))) {
                return false; // a comment runs to the end of the row
            }
            if (c == '[' || c == '{') {
                ++flow_depth_;
            } else if ((c == ']' || c == '}') && --flow_depth_ == 0) {
                return true;
            }
            ++i;
        }
        return false;
    }

    // The value that starts at i; parent_col is the column of what holds it (a scalar goes on
    // over rows indented deeper than that).
    void value(Py_ssize_t i, Py_ssize_t e, Py_ssize_t parent_col) {
        i = skip_blanks(i, e);
        while (i < e && (v_[i] == '&' || v_[i] == '!')) { // anchors and tags before the value
            while (i < e && !is_blank_char(v_[i])) {
                ++i;
            }
            i = skip_blanks(i, e);
        }
        if (i >= e || v_[i] == '#') {
            return; // the value is a block on the rows below
        }
        Py_UCS4 c = v_[i];
        parent_col_ = parent_col;
        if (c == '\'' || c == '"') {
            if (close_quote(i + 1, e, c == '"') < 0) {
                open_ = c == '"' ? Open::Double : Open::Single;
            }
        } else if (c == '|' || c == '>') {
            open_ = Open::Block;
        } else if (c == '[' || c == '{') {
            flow_depth_ = 0;
            flow_quote_ = 0;
            if (!scan_flow(i, e)) {
                open_ = Open::Flow;
            }
        } else if (c != '*') {
            open_ = Open::Plain;
        }
    }

    struct Key {
        bool found = false;
        bool matchable = false;
        std::u32string text;
        Py_ssize_t after = 0; // just past the colon
    };

    Key key_at(Py_ssize_t i, Py_ssize_t e) const {
        Key key;
        Py_UCS4 c = v_[i];
        if (c == '\'' || c == '"') {
            Py_ssize_t end = close_quote(i + 1, e, c == '"');
            if (end < 0) {
                return key;
            }
            Py_ssize_t colon = skip_blanks(end, e);
            if (colon >= e || v_[colon] != ':' || !separated(colon + 1, e)) {
                return key;
            }
            key.found = true;
            key.after = colon + 1;
            key.matchable = read_flow_scalar(v_, i, end, key.text);
            return key;
        }
        static const char32_t indicators[] = U"[]{},#&*!|>%@`";
        for (const char32_t *p = indicators; *p; ++p) {
            if (c == *p) {
                return key;
            }
        }
        for (Py_ssize_t k = i; k < e; ++k) {
            Py_UCS4 ch = v_[k];
            if (ch == '#' && k > i && is_blank_char(v_[k - 1])) {
                return key;
            }
            if (ch == ':' && separated(k + 1, e)) {
                Py_ssize_t end = k;
                while (end > i && is_blank_char(v_[end - 1])) {
                    --end;
                }
                key.found = true;
                key.matchable = true;
                key.after = k + 1;
                for (Py_ssize_t m = i; m < end; ++m) {
                    key.text.push_back(v_[m]);
                }
                return key;
            }
        }
        return key;
    }

    // The `? key` of `key_row`, now that its text ends above this row.
    void index_complex_key(int key_row) {
        if (complex_key_.row != key_row || key_row < 0) {
            return;
        }
        complex_key_.row = kNone;
        std::u32string text;
        if (complex_key_.parent != kNone &&
            read_flow_scalar(v_, complex_key_.begin, row_begin_, text)) {
            out_.index_key(complex_key_.parent, text, key_row);
        }
    }

    // What a sequence starting at this place is the value of: a key, an entry of an outer
    // sequence, the top level, or nothing to match.
    int sequence_owner(Place place) const {
        if (place == Place::AfterColon) {
            return kNone;
        }
        if (stack_.empty()) {
            return place == Place::RowStart ? kTop : kNone;
        }
        const Level &outer = stack_.back();
        return outer.seq ? outer.item : outer.last_key;
    }

    // The mapping that a key at column col belongs to, opened if needed; returns its owner.
    int mapping_at(Py_ssize_t col, Place place, int inline_owner) {
        if (place == Place::RowStart && !stack_.empty() && stack_.back().seq &&
            stack_.back().col == col) {
            stack_.pop_back(); // a sequence written flush with its key ends at the next key
        }
        if (!stack_.empty() && !stack_.back().seq && stack_.back().col == col) {
            return stack_.back().owner;
        }
        int owner;
        // One branch per place a key can stand, in the order they are told apart; two of them
        // open a mapping without an owner.
        // NOLINTNEXTLINE(bugprone-branch-clone)
        if (place == Place::AfterDash) {
            owner = stack_.back().item;
        } else if (place == Place::AfterColon) {
            owner = inline_owner;
        } else if (stack_.empty()) {
            owner = kTop;
        } else if (stack_.back().seq) {
            owner = stack_.back().item;
        } else {
            owner = stack_.back().last_key;
        }
        stack_.push_back({col, false, owner, kNone});
        return owner;
    }

    void node(Py_ssize_t i, Py_ssize_t e) {
        Place place = Place::RowStart;
        int inline_owner = kNone;
        while (true) {
            while (!stack_.empty() && stack_.back().col > col(i)) {
                stack_.pop_back();
            }
            Py_UCS4 c = v_[i];
            const bool sep = separated(i + 1, e);
            if (c == '-' && sep) {
                if (stack_.empty() || !stack_.back().seq || stack_.back().col != col(i)) {
                    stack_.push_back({col(i), true, sequence_owner(place), kNone});
                }
                Level &seq = stack_.back();
                seq.item = out_.index_item(seq.owner, seq.items++, idx_);
                Py_ssize_t next = skip_blanks(i + 1, e);
                if (next >= e || v_[next] == '#') {
                    return;
                }
                i = next;
                place = Place::AfterDash;
                continue;
            }
            if (c == '?' && sep) { // a complex key: read once its ':' row shows where it ends
                int parent = mapping_at(col(i), place, inline_owner);
                stack_.back().last_key = idx_;
                set_kind(Kind::Key);
                complex_key_ = {idx_, parent, i + 1};
                if (place == Place::AfterColon) {
                    out_.rows_[idx_].split = inline_at_;
                }
                value(i + 1, e, col(i));
                return;
            }
            if (c == ':' && sep && !stack_.empty() && !stack_.back().seq &&
                stack_.back().col == col(i)) {
                inline_owner = stack_.back().last_key;
                index_complex_key(inline_owner);
                inline_at_ = i + 1;
                Py_ssize_t next = skip_blanks(i + 1, e);
                if (next >= e || v_[next] == '#') {
                    return;
                }
                i = next;
                place = Place::AfterColon;
                continue;
            }
            Key key = key_at(i, e);
            if (key.found) {
                int parent = mapping_at(col(i), place, inline_owner);
                stack_.back().last_key = idx_;
                set_kind(Kind::Key);
                if (key.matchable && parent != kNone) {
                    out_.index_key(parent, key.text, idx_);
                    if (place == Place::AfterColon) {
                        out_.rows_[idx_].split = inline_at_;
                    }
                }
                value(key.after, e, col(i));
                return;
            }
            value(i, e, stack_.empty() ? Py_ssize_t(-1) : stack_.back().col);
            return;
        }
    }

    YamlLines &out_;
    TextView v_;
    int idx_ = 0;
    Py_ssize_t row_begin_ = 0;
    std::vector<Level> stack_;
    Open open_ = Open::None;
    Py_ssize_t parent_col_ = -1;
    int flow_depth_ = 0;
    Py_UCS4 flow_quote_ = 0;
    std::vector<int> pending_blanks_;
    struct ComplexKey {
        int row = kNone;
        int parent = kNone;
        Py_ssize_t begin = 0; // where its text starts, after the "?"
    } complex_key_;
    Py_ssize_t inline_at_ = 0; // just past the ":" that starts the current row
};

// ---- YamlLines -------------------------------------------------------------------------------

YamlLines::YamlLines(py::object text) : text_(std::move(text)) {}

YamlLines YamlLines::for_dump(py::handle header, py::handle yaml_text) {
    YamlLines doc;
    doc.parse(yaml_text, true);
    if (rt::text_length(header) > 0) {
        const int first = doc.head_;
        doc.insert_above(first, header, false);
        int blank = doc.append_row(0, 0, 0, Kind::Blank);
        doc.link_before(blank, first);
    }
    doc.changed_ = true;
    return doc;
}

void YamlLines::replace(py::object text) {
    text_ = std::move(text);
    parsed_ = false;
    changed_ = false;
    reparse_ = false;
}

void YamlLines::ensure_parsed() {
    if (parsed_ && !reparse_) {
        return;
    }
    py::object text = parsed_ ? py::object(render(nullptr)) : text_;
    rt::require_str_operand(text);
    const bool was_changed = changed_;
    parse(text, false);
    text_ = std::move(text);
    changed_ = was_changed;
}

void YamlLines::parse(py::handle text, bool double_breaks) {
    sources_.clear();
    rows_.clear();
    keys_.clear();
    items_.clear();
    item_count_ = 0;
    head_ = tail_ = -1;
    add_source(text);
    TextView view(text);
    YamlScanner scanner(*this, text);
    Py_ssize_t start = 0;
    const Py_ssize_t size = view.size();
    while (true) {
        Py_ssize_t stop = start;
        while (stop < size && view[stop] != '\n') {
            ++stop;
        }
        scanner.row(start, stop);
        if (stop >= size) {
            break;
        }
        start = stop + 1;
    }
    const int count = static_cast<int>(rows_.size());
    for (int i = 0; i < count; ++i) {
        link_before(i, -1);
        if (double_breaks && i + 1 < count && !rows_[i].joined) {
            link_before(append_row(0, 0, 0, Kind::Blank), -1);
        }
    }
    parsed_ = true;
    reparse_ = false;
    changed_ = double_breaks;
}

int YamlLines::add_source(py::handle text) {
    sources_.push_back(py::reinterpret_borrow<py::object>(text));
    return static_cast<int>(sources_.size()) - 1;
}

int YamlLines::append_row(int source, Py_ssize_t begin, Py_ssize_t end, Kind kind) {
    Row row;
    row.source = source;
    row.begin = begin;
    row.end = end;
    row.kind = kind;
    rows_.push_back(row);
    return static_cast<int>(rows_.size()) - 1;
}

// Links `row` in before `before`, or at the end for -1.
void YamlLines::link_before(int row, int before) {
    Row &r = rows_[row];
    if (before < 0) {
        r.prev = tail_;
        r.next = -1;
        if (tail_ >= 0) {
            rows_[tail_].next = row;
        } else {
            head_ = row;
        }
        tail_ = row;
        return;
    }
    Row &b = rows_[before];
    r.prev = b.prev;
    r.next = before;
    if (b.prev >= 0) {
        rows_[b.prev].next = row;
    } else {
        head_ = row;
    }
    b.prev = row;
}

void YamlLines::unlink(int row) {
    Row &r = rows_[row];
    if (r.prev >= 0) {
        rows_[r.prev].next = r.next;
    } else {
        head_ = r.next;
    }
    if (r.next >= 0) {
        rows_[r.next].prev = r.prev;
    } else {
        tail_ = r.prev;
    }
    r.prev = r.next = -1;
}

bool YamlLines::all_space(const Row &row) const {
    TextView view(sources_[row.source]);
    for (Py_ssize_t i = row.begin; i < row.end; ++i) {
        if (!is_yaml_space(view[i])) {
            return false;
        }
    }
    return true;
}

void YamlLines::index_key(int parent, const std::u32string &key, int row) {
    std::u32string slot;
    slot.reserve(key.size() + 1);
    slot.push_back(static_cast<char32_t>(parent + 2));
    slot += key;
    keys_[slot].push_back(row);
}

namespace {

std::u32string item_slot(int parent, Py_ssize_t index) {
    return {static_cast<char32_t>(parent + 2), static_cast<char32_t>(index)};
}

} // namespace

int YamlLines::index_item(int parent, Py_ssize_t index, int row) {
    const int id = -3 - item_count_++;
    if (parent != -2 && index <= 0x7fffffff) {
        items_[item_slot(parent, index)] = {id, row};
    }
    return id;
}

std::vector<int> YamlLines::find(const std::vector<PathStep> &path) {
    ensure_parsed();
    // Each place reached: the id that the next step's keys or entries hang from, and its row.
    std::vector<std::pair<int, int>> current{{-1, -1}};
    std::u32string slot;
    for (const PathStep &step : path) {
        std::vector<std::pair<int, int>> next;
        for (const auto &place : current) {
            if (step.item >= 0) {
                auto found = items_.find(item_slot(place.first, step.item));
                if (found != items_.end()) {
                    next.push_back(found->second);
                }
                continue;
            }
            slot.clear();
            slot.push_back(static_cast<char32_t>(place.first + 2));
            slot += step.key;
            auto found = keys_.find(slot);
            if (found != keys_.end()) {
                for (int row : found->second) {
                    next.emplace_back(row, row);
                }
            }
        }
        current.swap(next);
        if (current.empty()) {
            break;
        }
    }
    std::vector<int> rows;
    rows.reserve(current.size());
    for (const auto &place : current) {
        rows.push_back(place.second);
    }
    return rows;
}

// A key that follows the ":" of a complex key on its row moves to a row of its own, at the
// column it had, so that lines can go above it.
void YamlLines::split_inline_key(int row) {
    const Py_ssize_t split = rows_[row].split;
    if (split < 0) {
        return;
    }
    const int colon = append_row(rows_[row].source, rows_[row].begin, split, Kind::Content);
    link_before(colon, row);
    Row &key = rows_[row];
    key.pad += split - key.begin;
    key.begin = split;
    key.split = -1;
}

void YamlLines::insert_above(int row, py::handle comment, bool blank_first, bool above_comments) {
    split_inline_key(row);
    while (above_comments && rows_[row].prev >= 0 && rows_[rows_[row].prev].kind == Kind::Comment) {
        row = rows_[row].prev;
    }
    if (blank_first) {
        link_before(append_row(0, 0, 0, Kind::Blank), row);
    }
    const int source = add_source(comment);
    TextView view(comment);
    Py_ssize_t start = 0;
    while (true) {
        Py_ssize_t stop = start;
        while (stop < view.size() && view[stop] != '\n') {
            ++stop;
        }
        link_before(append_row(source, start, stop, Kind::Comment), row);
        if (stop >= view.size()) {
            break;
        }
        start = stop + 1;
    }
    changed_ = true;
}

bool YamlLines::insert_at_top(py::handle comment) {
    ensure_parsed();
    int row = head_;
    while (row >= 0 && rows_[row].kind != Kind::Key && rows_[row].kind != Kind::Content) {
        row = rows_[row].next;
    }
    if (row < 0) {
        return false;
    }
    while (rows_[row].prev >= 0 && rows_[rows_[row].prev].kind == Kind::Comment) {
        row = rows_[row].prev;
    }
    link_before(append_row(0, 0, 0, Kind::Blank), row);
    insert_above(rows_[row].prev, comment, false);
    return true;
}

void YamlLines::strip() {
    ensure_parsed();
    while (head_ >= 0 && all_space(rows_[head_])) {
        unlink(head_);
        changed_ = true;
    }
    if (head_ >= 0) {
        Row &row = rows_[head_];
        TextView view(sources_[row.source]);
        Py_ssize_t begin = row.begin;
        while (begin < row.end && is_yaml_space(view[begin])) {
            ++begin;
        }
        if (begin != row.begin || row.pad > 0) {
            row.pad = 0;
            // An indented content row moved to the left margin: it may now be a top-level key.
            reparse_ = reparse_ || (row.kind != Kind::Comment && row.kind != Kind::Blank);
            row.begin = begin;
            changed_ = true;
        }
    }
    while (tail_ >= 0 && all_space(rows_[tail_])) {
        unlink(tail_);
        changed_ = true;
    }
    if (tail_ >= 0) {
        Row &row = rows_[tail_];
        TextView view(sources_[row.source]);
        Py_ssize_t end = row.end;
        while (end > row.begin && is_yaml_space(view[end - 1])) {
            --end;
        }
        if (end != row.end) {
            row.end = end;
            row.joined = false;
            changed_ = true;
        }
    }
}

py::str YamlLines::render(std::vector<std::pair<Py_ssize_t, Py_ssize_t>> *values) {
    TextWriter out;
    Py_ssize_t length = 0;
    Py_ssize_t value_start = -1;
    for (int i = head_; i >= 0; i = rows_[i].next) {
        const Row &row = rows_[i];
        if (i != head_) {
            out.write_char('\n');
            ++length;
        }
        for (Py_ssize_t k = 0; k < row.pad; ++k) {
            out.write_char(' ');
        }
        length += row.pad;
        if (row.end > row.begin) {
            out.write(sources_[row.source], row.begin, row.end);
            length += row.end - row.begin;
        }
        if (values == nullptr) {
            continue;
        }
        // A value's stretch runs from its first inner line break to the end of its last row.
        const bool joined = row.joined && row.next >= 0;
        if (joined && value_start < 0) {
            value_start = length;
        } else if (!joined && value_start >= 0) {
            values->emplace_back(value_start, length);
            value_start = -1;
        }
    }
    return out.finish();
}

py::object YamlLines::text() {
    if (!changed_) {
        return text_;
    }
    text_ = render(nullptr);
    changed_ = false;
    if (reparse_) {
        // The text now reads differently; parse it afresh when next needed.
        parsed_ = false;
        reparse_ = false;
    }
    return text_;
}

py::object YamlLines::reduce_outside_values(const std::function<py::object(py::handle)> &reduce) {
    if (!parsed_ && !rt::is_str(text_)) {
        return reduce(text_);
    }
    ensure_parsed();
    std::vector<std::pair<Py_ssize_t, Py_ssize_t>> values;
    py::str text = render(&values);
    if (values.empty()) {
        return reduce(text);
    }
    auto slice = [&](Py_ssize_t begin, Py_ssize_t end) { return rt::substring(text, begin, end); };
    auto reduced = [&](py::handle piece) {
        py::object part = reduce(piece);
        if (!rt::is_str(part)) {
            rt::raise(PyExc_TypeError, "re.sub gave no str");
        }
        return part;
    };
    TextWriter out;
    Py_ssize_t at = 0;
    for (const auto &value : values) {
        out.write(reduced(slice(at, value.first)));
        out.write(text, value.first, value.second);
        at = value.second;
    }
    out.write(reduced(slice(at, rt::text_length(text))));
    return out.finish();
}

} // namespace tavrin::yaml
