// One scratch file per harness process, under an 8.3 name the DOS layer can see.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string t = "/tmp/PFXXXXXX";
        if (!mkdtemp(t.data())) std::abort();
        return t + "/";
    }();
    return dir;
}

inline void scratch_write(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen((scratch_dir() + name).c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}
