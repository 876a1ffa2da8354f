// Environment variables for a configuration that also derives from pydantic-settings'
// BaseSettings: what they give, laid over a file's data, and the variable behind an error.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::package::node {

class SettingsEnvironment {
public:
    // What the environment gives `cls` as pydantic-settings reads it (its prefix, nesting
    // delimiter and case rules); nothing when `cls` is no BaseSettings.
    explicit SettingsEnvironment(py::handle cls);

    // `data` with the environment's values over it, nested mappings merged, as a settings
    // class ranks its environment above a file.
    py::object over(py::handle data) const;

    // The variable that gave the value at `loc` (an error's loc), as the environment spells
    // it; null where the value came from elsewhere.
    py::object variable_at(py::handle loc) const;

private:
    py::object values_; // null without settings
    py::object prefix_, delimiter_;
    bool case_sensitive_ = false;
};

} // namespace tavrin::package::node
