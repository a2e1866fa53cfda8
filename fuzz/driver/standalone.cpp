// Standalone replacement for libFuzzer's main, used when the harnesses are built with a
// compiler that has no libFuzzer. It runs every corpus file once, then mutates them at
// random for the given time. Each input gets ten seconds before SIGALRM ends the run, so
// a hang fails as surely as a crash.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void load(const std::filesystem::path& p, std::vector<Bytes>& out) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        std::vector<std::filesystem::path> files;
        for (auto& e : std::filesystem::recursive_directory_iterator(p, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (auto& f : files) load(f, out);
    } else if (std::filesystem::is_regular_file(p, ec)) {
        std::ifstream in(p, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
}

const Bytes* g_current = nullptr;

// Keeps the input that ran out of time, so it can become a fixture.
void on_alarm(int) {
    const char msg[] = "standalone fuzz driver: input ran over 10 s, written to fuzz-timeout.bin\n";
    int fd = ::open("fuzz-timeout.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && g_current) {
        ssize_t ignored = ::write(fd, g_current->data(), g_current->size());
        (void)ignored;
        ::close(fd);
    }
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(1);
}

void run(const Bytes& b) {
    g_current = &b;
    alarm(10);
    LLVMFuzzerTestOneInput(b.empty() ? nullptr : b.data(), b.size());
    alarm(0);
}

void mutate(Bytes& b, std::mt19937_64& rng, const std::vector<Bytes>& pool) {
    int steps = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < steps; ++i) {
        switch (rng() % 6) {
        case 0:  // flip a bit
            if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:  // set a byte to an interesting value
            if (!b.empty()) {
                static const uint8_t v[] = {0, 1, 0x7f, 0x80, 0xff, 0xfe, 0x20, 0x0d};
                b[rng() % b.size()] = v[rng() % sizeof v];
            }
            break;
        case 2:  // insert random bytes
            if (b.size() < (1u << 20)) {
                size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
                size_t n = 1 + rng() % 16;
                for (size_t k = 0; k < n; ++k) b.insert(b.begin() + at, static_cast<uint8_t>(rng()));
            }
            break;
        case 3:  // erase a run
            if (!b.empty()) {
                size_t at = rng() % b.size();
                size_t n = std::min<size_t>(b.size() - at, 1 + rng() % 16);
                b.erase(b.begin() + at, b.begin() + at + n);
            }
            break;
        case 4:  // overwrite a 16- or 32-bit little-endian word
            if (b.size() >= 4) {
                size_t at = rng() % (b.size() - 3);
                uint32_t w = static_cast<uint32_t>(rng());
                if (rng() % 2) w &= 0xffff;
                std::memcpy(&b[at], &w, (rng() % 2) ? 2 : 4);
            }
            break;
        case 5:  // splice in part of another corpus entry
            if (!pool.empty()) {
                const Bytes& o = pool[rng() % pool.size()];
                if (!o.empty() && !b.empty()) {
                    size_t from = rng() % o.size();
                    size_t n = std::min<size_t>(o.size() - from, 1 + rng() % 64);
                    size_t at = rng() % b.size();
                    if (at + n > b.size()) b.resize(at + n);
                    std::memcpy(&b[at], &o[from], n);
                }
            }
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    uint64_t seed = std::random_device{}();
    std::vector<Bytes> corpus;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
        else if (std::strncmp(argv[i], "--seed=", 7) == 0) seed = std::strtoull(argv[i] + 7, nullptr, 10);
        else load(argv[i], corpus);
    }
    std::printf("standalone fuzz driver: %zu corpus inputs, %.0f s, seed %llu\n", corpus.size(), seconds,
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    signal(SIGALRM, on_alarm);
    for (auto& c : corpus) run(c);
    if (corpus.empty()) corpus.push_back(Bytes{});
    std::mt19937_64 rng(seed);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long long runs = 0;
    Bytes cur;
    while (std::chrono::steady_clock::now() < end) {
        for (int k = 0; k < 64; ++k, ++runs) {
            cur = corpus[rng() % corpus.size()];
            mutate(cur, rng, corpus);
            run(cur);
        }
    }
    std::printf("standalone fuzz driver: %llu runs, no failure\n", runs);
    return 0;
}
