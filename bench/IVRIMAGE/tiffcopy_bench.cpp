// Decoding an LZW TIFF and writing it uncompressed, whole process against whole process:
// `iprun '"IN" file source' --tiff OUT` beside `tiffcp -c none IN OUT` on the same file.
//   Photo: a 6000 x 6000 gray photograph, LZW with the horizontal predictor (160-row strips).
//   Page: a 10000 x 14000 gray page of text, LZW (tiffcp's default strips of one row).
// Each case runs the two in turn, seven times each, and reports the medians: wall and CPU
// seconds, peak memory, and ratio = tiffcp's wall time over ours (target: at least 1). The
// /new cases write a new file, the /replace cases write over an existing one.
// The pictures are made once in the temp directory with ImageMagick and tiffcp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string tmp(const std::string& name) { return (fs::temp_directory_path() / name).string(); }

std::string magick() {
    for (const char* c : {"/usr/bin/magick", "/usr/bin/convert"})
        if (fs::exists(c)) return c;
    return "convert";
}

bool shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return false;
}

const std::string& photo() {
    static std::string path = [] {
        std::string raw = tmp("ivrcopy_photo_raw.tif"), p = tmp("ivrcopy_photo.tif");
        if (!fs::exists(p)) {
            shell(magick() + " rose: -colorspace gray -resize 6000x6000! -attenuate 0.3 +noise Uniform -depth 8 "
                             "-compress none '" + raw + "'") &&
                shell("tiffcp -c lzw:2 -r 160 '" + raw + "' '" + p + "'");
            fs::remove(raw);
        }
        return p;
    }();
    return path;
}

// Lines of text drawn by ImageMagick on a 2000 x 700 tile, repeated over the page.
const std::string& page() {
    static std::string path = [] {
        const int W = 10000, H = 14000, TW = 2000, TH = 700;
        std::string tile = tmp("ivrcopy_tile.gray"), raw = tmp("ivrcopy_page_raw.tif"), p = tmp("ivrcopy_page.tif");
        if (fs::exists(p)) return p;
        std::string cmd = magick() + " -size " + std::to_string(TW) + "x" + std::to_string(TH) +
                          " xc:white -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -fill black -pointsize 40";
        const char* lines[] = {"The quick brown fox jumps over the lazy dog 0123456789",
                               "Lorem ipsum dolor sit amet, consectetur adipiscing elit",
                               "sed do eiusmod tempor incididunt ut labore et dolore",
                               "magna aliqua. Ut enim ad minim veniam, quis nostrud",
                               "exercitation ullamco laboris nisi ut aliquip ex ea"};
        for (int i = 0; i < 5; ++i) cmd += " -annotate +40+" + std::to_string(60 + 100 * i) + " '" + lines[i] + "'";
        cmd += " -colorspace gray -depth 8 gray:'" + tile + "'";
        if (!shell(cmd)) return p;
        std::vector<char> t(size_t(TW) * TH);
        std::ifstream(tile, std::ios::binary).read(t.data(), std::streamsize(t.size()));
        fs::remove(tile);
        // An uncompressed little-endian TIFF of one strip, for tiffcp to compress.
        std::vector<uint8_t> head = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto u16 = [&](unsigned v) { head.push_back(uint8_t(v)), head.push_back(uint8_t(v >> 8)); };
        auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) head.push_back(uint8_t(v >> (8 * k))); };
        const uint32_t data = 8 + 2 + 9 * 12 + 4;
        const uint32_t entries[9][4] = {{256, 4, 1, W}, {257, 4, 1, H}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                        {273, 4, 1, data}, {277, 3, 1, 1}, {278, 4, 1, H}, {279, 4, 1, uint32_t(W) * H}};
        u16(9);
        for (auto& e : entries) {
            u16(e[0]), u16(e[1]), u32(e[2]);
            if (e[1] == 3) u16(e[3]), u16(0);
            else u32(e[3]);
        }
        u32(0);
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        std::vector<char> row(W);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; x += TW) std::copy_n(t.data() + size_t(y % TH) * TW, TW, row.data() + x);
            out.write(row.data(), W);
        }
        out.close();
        shell("tiffcp -c lzw '" + raw + "' '" + p + "'");
        fs::remove(raw);
        return p;
    }();
    return path;
}

struct Run {
    double wall = 0, cpu = 0, megabytes = 0;
};

// One process, its output to /dev/null; wall time, CPU time and peak memory from wait4.
Run spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    Run r;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return r;
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&fa);
    auto sec = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    r.cpu = sec(ru.ru_utime) + sec(ru.ru_stime);
    r.megabytes = double(ru.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.wall = -1;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Copy(benchmark::State& state, const std::string& (*picture)(), bool replace) {
    const std::string in = picture();
    if (!fs::exists(in)) {
        state.SkipWithError("no picture");
        return;
    }
    const std::string ours = tmp("ivrcopy_ours.tif"), theirs = tmp("ivrcopy_tiffcp.tif");
    const std::vector<std::string> a = {std::string(PELLORA_BIN) + "/iprun", " \"" + in + "\" file source ", "--tiff", ours};
    const std::vector<std::string> b = {"tiffcp", "-c", "none", in, theirs};
    std::vector<double> wall[2], cpu[2], mb[2];
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            for (int k = 0; k < 2; ++k) {
                const std::string& out = k == 0 ? ours : theirs;
                if (!replace) fs::remove(out);
                Run r = spawn(k == 0 ? a : b);
                if (r.wall < 0) {
                    state.SkipWithError(k == 0 ? "iprun failed" : "tiffcp failed");
                    return;
                }
                if (i == 0) continue;  // warm-up
                wall[k].push_back(r.wall);
                cpu[k].push_back(r.cpu);
                mb[k].push_back(r.megabytes);
            }
        }
    }
    state.counters["ours_s"] = median(wall[0]);
    state.counters["tiffcp_s"] = median(wall[1]);
    state.counters["ratio"] = median(wall[1]) / median(wall[0]);
    state.counters["ours_cpu_s"] = median(cpu[0]);
    state.counters["tiffcp_cpu_s"] = median(cpu[1]);
    state.counters["ours_MB"] = median(mb[0]);
    state.counters["tiffcp_MB"] = median(mb[1]);
    fs::remove(ours);
    fs::remove(theirs);
}

BENCHMARK_CAPTURE(Copy, photo_new, &photo, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Copy, page_new, &page, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Copy, photo_replace, &photo, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Copy, page_replace, &page, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
