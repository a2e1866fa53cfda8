// MBXPORT's main flow: arguments, the old mailbox and its password, the new post office, the
// export and the import, and the one exit routine. Returns the exit code.
#pragma once

namespace mbx {

int mbxport_main(int argc, char** argv);

}  // namespace mbx
