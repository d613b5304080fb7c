// The files that demo_server --updates DIR serves: GET /update/NAME answers
// the regular file DIR/NAME for a NAME of letters, digits, '.', '_' and '-'
// that does not start with '.' (so no '/', no "..", no hidden file), at most
// 255 bytes. A link in the folder is not followed (publish writes none) and
// a FIFO does not hold the worker. In a file of its own so the fuzz target
// links it.
#pragma once

#include <cstddef>
#include <string>

namespace demo {

bool siteFileName(const std::string& name);

// A read-only descriptor of the regular file DIR/NAME and its size, or -1
// for any other name or file.
int openSiteFile(const std::string& dir, const std::string& name, size_t& size);

}  // namespace demo
