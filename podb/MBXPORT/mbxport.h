// MBXPORT's main flow: arguments, the old mailbox and its password, the new post office, the
// export and the import, and the one exit routine. Returns the exit code.
#pragma once

namespace mbx {

int mbxport_main(int argc, char** argv);
// Sets up the database library for a run: fatal and print handlers, page cache, key slots.
void library_setup();

}  // namespace mbx
