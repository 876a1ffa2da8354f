// The built-in page as an HTTP answer: headers, gzip, ETag and 304 (page_answer.h).
#include "package/node/page_answer.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::package::node {

using namespace rt;

namespace {

// The built-in page's own policy (its meta tag says the same, for a copy opened from disk)
// plus what only a header can say: no other site may frame the page.
constexpr const char *kBuiltInPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// A caller's page brings its own needs; only the framing is refused for it.
constexpr const char *kCallerPagePolicy = "frame-ancestors 'none'";

// Where the built-in page reads whether its server serves a file (static/page/start.mjs).
constexpr const char *kNoFileServed = "<meta name=\"tavrin-file\" content=\"\">";
constexpr const char *kFileServed = "<meta name=\"tavrin-file\" content=\"served\">";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Calls `each(item)` for every comma-separated item of a header's value, spaces trimmed.
template <class Each> void each_item(std::string_view value, Each each) {
    while (true) {
        size_t comma = value.find(',');
        each(trimmed(value.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return;
        }
        value.remove_prefix(comma + 1);
    }
}

// Whether an Accept-Encoding value takes gzip: named, or as "*", without q=0; gzip named
// itself wins over "*".
bool takes_gzip(std::string_view accept) {
    std::optional<bool> named, any;
    each_item(accept, [&](std::string_view item) {
        size_t semicolon = item.find(';');
        std::string_view coding = trimmed(item.substr(0, semicolon));
        bool refused = false;
        while (semicolon != std::string_view::npos) {
            item.remove_prefix(semicolon + 1);
            semicolon = item.find(';');
            std::string_view param = trimmed(item.substr(0, semicolon));
            if (param.size() > 2 && same_letters(param.substr(0, 2), "q=")) {
                std::string q(param.substr(2));
                refused = std::strtod(q.c_str(), nullptr) <= 0.0;
            }
        }
        if (same_letters(coding, "gzip") || same_letters(coding, "x-gzip")) {
            named = !refused;
        } else if (coding == "*") {
            any = !refused;
        }
    });
    return named ? *named : any.value_or(false);
}

// Whether an If-None-Match value names `etag` (weakly compared, as a GET is), or is "*".
bool names_etag(std::string_view if_none_match, std::string_view etag) {
    bool found = false;
    each_item(if_none_match, [&](std::string_view item) {
        if (item.substr(0, 2) == "W/") {
            item.remove_prefix(2);
        }
        found = found || item == "*" || item == etag;
    });
    return found;
}

std::string header_of(py::handle request, const char *name) {
    static const Name headers("headers"), get("get");
    py::object value = call_method(attribute(request, headers), get, py::str(name), py::str(""));
    return std::string(py::str(value));
}

// The page's body, its compressed copy and its ETag, made when `page` is not the text cached.
// The cache holds one entry, replaced whole: a worker thread reading it meanwhile sees one
// text's parts.
py::dict encoded(py::handle page, py::handle cache) {
    static const Name encode("encode"), compress("compress"), sha256("sha256"),
        hexdigest("hexdigest");
    static const Keywords level_and_time{"compresslevel", "mtime"};
    py::dict store = py::reinterpret_borrow<py::dict>(cache);
    if (store.contains("entry")) {
        py::dict entry = store["entry"];
        if (py::object(entry["text"]).is(page)) {
            return entry;
        }
    }
    py::object body = call_method(page, encode, py::str("utf-8"));
    py::object packed = call(attribute(py::module_::import("gzip"), compress), level_and_time, body,
                             py::int_(9), py::int_(0));
    py::object digest = call(attribute(py::module_::import("hashlib"), sha256), body);
    std::string hex = py::str(call_method(digest, hexdigest));
    py::dict entry;
    entry["text"] = page;
    entry["body"] = body;
    entry["gzip"] = packed;
    entry["etag"] = py::str("\"" + hex.substr(0, 32) + "\"");
    store["entry"] = entry;
    return entry;
}

} // namespace

py::dict page_headers(bool built_in) {
    py::dict headers;
    headers["X-Frame-Options"] = "DENY";
    headers["Content-Security-Policy"] = built_in ? kBuiltInPagePolicy : kCallerPagePolicy;
    headers["X-Content-Type-Options"] = "nosniff";
    return headers;
}

py::object page_answer(py::handle request, py::handle page, py::handle cache, py::handle headers,
                       py::handle response_class) {
    static const Name response("Response"), copy("copy");
    static const Keywords status_and_headers{"status_code", "headers"};
    py::dict parts = encoded(page, cache);
    py::str etag = parts["etag"];
    py::dict sent = call_method(headers, copy);
    sent["ETag"] = etag;
    sent["Vary"] = "Accept-Encoding";
    // Kept, but asked for again each time: a 304 costs a few bytes, a stale page a whole visit.
    sent["Cache-Control"] = "no-cache";
    if (names_etag(header_of(request, "if-none-match"), std::string(etag))) {
        py::object plain = attribute(py::module_::import("starlette.responses"), response);
        return call(plain, status_and_headers, py::int_(304), sent);
    }
    py::object body = parts["body"];
    if (takes_gzip(header_of(request, "accept-encoding"))) {
        sent["Content-Encoding"] = "gzip";
        body = parts["gzip"];
    }
    return call(response_class, body, py::int_(200), sent);
}

py::str page_serving_file(py::handle page) {
    static const Name count("count"), replace("replace");
    py::str mark(kNoFileServed);
    if (!call_method(page, count, mark).equal(py::int_(1))) {
        throw py::value_error("the built-in page does not say once whether a file is served");
    }
    return call_method(page, replace, mark, py::str(kFileServed));
}

} // namespace tavrin::package::node
