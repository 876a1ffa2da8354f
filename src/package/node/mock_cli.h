// How the template command has ConfigNode.mock_cli name the field each question is about.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace py = pybind11;

namespace tavrin::package::node {

// While one lives on this thread, mock_cli's questions are titled with the dotted path of the
// field they choose for (`server.backend`) instead of the title of the class that holds it.
class PromptPaths {
public:
    PromptPaths();
    ~PromptPaths();
    PromptPaths(const PromptPaths &) = delete;
    PromptPaths &operator=(const PromptPaths &) = delete;
};

} // namespace tavrin::package::node
