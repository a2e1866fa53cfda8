// ricomp: compiles a resource source text into a resource file.
//   ricomp <source> <output>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "riformat.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ricomp <source> <output>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string source;
    char buf[65536];
    while (in && (in.read(buf, sizeof buf) || in.gcount() > 0)) source.append(buf, static_cast<size_t>(in.gcount()));
    if (!in.eof() || in.bad()) {  // missing, unreadable or a directory
        std::cerr << "ricomp: cannot read " << argv[1] << "\n";
        return 1;
    }
    ricomp::Strings strings;
    std::string error;
    if (!ricomp::parse_source(source, strings, error)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::vector<uint8_t> bytes;
    if (!ricomp::build(strings, bytes, error)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    // Write beside the target and rename, so a failed run leaves no half-written file.
    const std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::cerr << "ricomp: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::cerr << "ricomp: cannot rename to " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
