// Linked into the tests and fuzz harnesses of a LeakSanitizer build: fontconfig keeps a
// few blocks of its configuration loading until exit, which are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
