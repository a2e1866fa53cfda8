// Post office checker: walks every structure of a post office and reports each inconsistency
// it finds as one line. A post office written by the builder checks clean.
#pragma once

#include <string>
#include <vector>

namespace podb::check {

// directory ends in a separator. The library must be set up (backend, handlers, cache).
std::vector<std::string> post_office(const std::string& directory);

}  // namespace podb::check
