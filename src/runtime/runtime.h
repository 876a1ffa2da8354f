// The native runtime that every module of the package is written on.
#pragma once

#include "runtime/calls.h"
#include "runtime/checks.h"
#include "runtime/classes.h"
#include "runtime/containers.h"
#include "runtime/errors.h"
#include "runtime/function.h"
#include "runtime/globals.h"
#include "runtime/keyword_call.h"
#include "runtime/module_body.h"
#include "runtime/objects.h"
#include "runtime/os_files.h"
#include "runtime/text_spans.h"
#include "runtime/warnings.h"

namespace tavrin::rt {
using namespace pybind11::literals;
} // namespace tavrin::rt
