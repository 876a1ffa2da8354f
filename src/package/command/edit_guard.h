// What keeps other sites and other hosts' names away from the `edit` server: one ASGI middleware.
#pragma once

#include "runtime/runtime.h"

namespace tavrin::package::command {

struct GuardSettings {
    py::object token;    // the run's secret, in the printed address
    py::object hosts;    // the Host values the server answers to, lower case
    py::object origins;  // the Origin values a write may come from
    py::object max_size; // the largest request body, in bytes
};

// A fresh token for one run: 256 random bits as URL-safe text.
py::object new_token(const rt::Frame &f);

// What the server answers to when it listens on `chosen_host` and `port`: 127.0.0.1, localhost and
// [::1] with the port, and the chosen host itself (the port may be left out only when it is 80).
// Fills `hosts` and `origins`.
void allow_names(const rt::Frame &f, py::handle chosen_host, py::handle port,
                 GuardSettings &settings);

// Adds the guard to `app`: every request and WebSocket handshake must name an allowed Host (403
// otherwise); every route wants the token, as the `token` query parameter or an
// `Authorization: Token ...` header (403 otherwise; opening the page without it gives a short page
// that says where the page is, or takes a reload back to it with the token its tab kept); a
// request that may write, and every handshake, is refused when any Origin it names is another
// site's; a body is refused past `max_size` (413) or without a declared length (411). Every answer
// carries a strict Content-Security-Policy (nothing from elsewhere, no framing) and
// `Referrer-Policy: no-referrer`.
void add_guard(const rt::Frame &f, py::handle app, const GuardSettings &settings);

// The argparse type of --max-size: "2M", "512k", "1048576" (k, M and G are binary multiples) as a
// number of bytes; ValueError otherwise, which argparse reports as an invalid size.
py::object size_type(const rt::Frame &f);

} // namespace tavrin::package::command
