// Configuration loading.
#pragma once

#include <string>

#include "pkg/config/config.h"
#include "pkg/errors/errors.h"

namespace kestrane::utils {

// Fills cfg from the YAML file at path. A read failure comes back with the
// platform's text naming the path; a YAML syntax or type error as
// "parser <path> error. <reader's text>". Keys the record does not have are
// ignored; empty values ("key:", "~", "null") leave their field empty.
Error LoadConfigFromFile(const std::string& path, config::Config& cfg);

}  // namespace kestrane::utils
