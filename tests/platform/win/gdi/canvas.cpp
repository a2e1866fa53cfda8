#include "canvas.h"

#include <cstdlib>

std::string tempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/gdi_test.XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    const char* d = mkdtemp(buf.data());
    return d ? d : "/tmp";
}
