// kqid: prints, for each file named on the command line, its format id and name:
//     path<TAB>id<TAB>name
// A file that cannot be opened or read gets "-" as its id and the reason, on standard error;
// the exit code is 1 when any file could not be opened or read.
#include <cstdio>
#include <cstring>

#include "kq/fiformat.h"
#include "kq/kqlocal.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kqid FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strlen(argv[i]) >= IOPATHMAX) {
            std::fprintf(stderr, "%s\t-\tpath too long\n", argv[i]);
            status = 1;
            continue;
        }
        WORD id = 0;
        WORD r = _FIIDFILE(IOTYPE_HOSTPATH, argv[i], IOF_READ, &id);
        if (r != 0) {
            std::fprintf(stderr, "%s\t-\t%s\n", argv[i], r == WORD(-2) ? "cannot be read" : "cannot open");
            status = 1;
            continue;
        }
        char name[128];
        LOGETSTRING(MAKELOID(id, LOID_STRING), name, sizeof name, 0);
        std::printf("%s\t%u\t%s\n", argv[i], unsigned(id), name);
    }
    return status;
}
