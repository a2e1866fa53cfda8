// Graphic filter runs: results, the temporary output file, the format buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "entries.h"
#include "registry_fixture.h"
#include "stream.h"

using namespace fwtest;

namespace {

// Points TMPDIR at a private directory for the life of the box, so TempFiles counts only what a
// filter run leaves behind.
struct FilterBox : RegistrySandbox {
    FilterBox() {
        Install("TESTFLT.DLL", "TESTFLT.DLL");
        Install("TESTNOMR.DLL", "TESTNOMR.DLL");
        const char* old = getenv("TMPDIR");
        // Copied before setenv, which may invalidate the pointer from getenv. An empty string
        // stands for a variable that was not set, and the destructor then removes TMPDIR again.
        oldTmp = old ? old : "";
        setenv("TMPDIR", temp.path.c_str(), 1);
        input = dir.File("picture.cnv");
        WriteFile(input, "input bytes");
    }
    ~FilterBox() {
        if (oldTmp.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", oldTmp.c_str(), 1);
    }
    size_t TempFiles() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(temp.path), {}));
    }
    // Runs the filter of library `library`; the stream (NULL on failure) and the error.
    std::pair<AFileStream*, WORD> Run(ASession* s, const char* library, char* format) {
        ADllGraphicFilter filter(s, library);
        AFileStream* out = nullptr;
        VelkFilterRecord record{};
        // A raise inside Run unwinds to this frame, which then answers false. That is how ok tells
        // a failed run from one that came to its end.
        bool ok = InFrame<bool>(s, false, [&] {
            out = filter.Run(input.c_str(), reinterpret_cast<HANDLE>(0x11), reinterpret_cast<HDC>(0x22), &record, format);
            return true;
        });
        return {ok ? out : nullptr, s->error};
    }
    TempDir temp;
    std::string oldTmp, input;
};

TEST(GraphicFilter, ResultsMapAndTheTemporaryFileGoesAfterAFailure) {
    struct Case {
        WORD result;
        WORD error;
    } cases[] = {{1, VERR_NOMEMORY}, {2, VERR_BADDATA}, {3, VERR_OPEN}, {4, VERR_READ}, {5, VERR_OPEN},
                 {6, VERR_WRITE},    {7, VERR_BADDATA}, {8, VERR_FAILED}, {9, VERR_FILTER9}, {10, VERR_FAILED},
                 {13, VERR_FAILED},  {42, VERR_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        FilterBox box;
        // The script writes some output before the filter reports its failure, so there is a file
        // whose removal can be checked.
        box.Script("* result " + std::to_string(c.result) + "\n* output partial\n");
        SessionHolder h;
        char format[kVelkFilterFormatSize];
        auto [out, error] = box.Run(h.s, "TESTFLT.DLL", format);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(box.TempFiles(), 0u) << "the output file is removed";
        auto log = box.TakeLog();
        // Stops the test on a shorter log, which the indexing below could not survive.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[1], "TESTFLT.DLL MainRoutine " + box.input + " 1 1 1");  // an empty output, an empty format
        EXPECT_EQ(log[2], "TESTFLT.DLL unload");
    }
}

TEST(GraphicFilter, ASuccessfulRunHandsOverTheConvertedFileAndItsFormat) {
    FilterBox box;
    box.Script("* output converted\n* format .pic\n");
    SessionHolder h;
    char format[kVelkFilterFormatSize];
    auto [out, error] = box.Run(h.s, "TESTFLT.DLL", format);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(error, VERR_NONE);
    EXPECT_STREQ(format, ".pic");
    EXPECT_EQ(ReadFile(out->GetName()), "converted");
    EXPECT_TRUE(out->IsTemporary());
    // Checked while the stream is still alive: the converted file does not depend on the library
    // staying loaded.
    EXPECT_EQ(box.TakeLog().back(), "TESTFLT.DLL unload") << "the library is freed after the run";
    // The file belongs to the stream, so its contents are read before this and the directory is
    // empty after it.
    delete out;
    EXPECT_EQ(box.TempFiles(), 0u);
}

TEST(GraphicFilter, AFormatBufferFilledToTheEndIsTerminated) {
    FilterBox box;
    box.Script("* formatfill\n");
    SessionHolder h;
    char format[kVelkFilterFormatSize + 1];
    // A marker just past the size the filter is told about. If the last byte were not a
    // terminator, the text would run on into the marker and be longer than the expected
    // kVelkFilterFormatSize - 1 characters.
    format[kVelkFilterFormatSize] = '#';
    auto [out, error] = box.Run(h.s, "TESTFLT.DLL", format);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(format), std::string(kVelkFilterFormatSize - 1, 'x'));
    delete out;
}

TEST(GraphicFilter, NoMainRoutineOrNoLibraryFailsBeforeAnyFileIsMade) {
    // The first library lacks the routine and the second does not exist. The third puts a path in
    // front of the name of an installed library, and must fail in the same way.
    for (const char* library : {"TESTNOMR.DLL", "MISSING.DLL", "../fw/TESTFLT.DLL"}) {
        SCOPED_TRACE(library);
        FilterBox box;
        SessionHolder h;
        char format[kVelkFilterFormatSize];
        auto [out, error] = box.Run(h.s, library, format);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(error, VERR_FAILED);
        EXPECT_EQ(box.TempFiles(), 0u);
        // Loading and unloading may be logged; only a call of MainRoutine is ruled out.
        for (const std::string& line : box.TakeLog()) EXPECT_EQ(line.find("MainRoutine"), std::string::npos);
    }
}

}  // namespace
