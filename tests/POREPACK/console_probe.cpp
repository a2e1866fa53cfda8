// A field of the console on its own: console_probe <width> <max> <masked 0|1>.
// Prints the prompt "Field: ", reads the field, then one line with the result.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const unsigned width = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned max = static_cast<unsigned>(std::atoi(argv[2]));
    const bool masked = std::atoi(argv[3]) != 0;
    porepack::con_write("Field: ");
    std::string text;
    const int r = porepack::con_read_line(text, width, max, masked);
    // The result line shows the text only for unmasked fields, as the program would.
    porepack::con_printf("result=%d len=%zu text=[%s]\n", r, text.size(), masked ? "*" : text.c_str());
    porepack::con_flush();
    return 0;
}
