// The break and termination handlers of the run. They are installed once, however many
// steps ask for them, and restored once by the exit routine. Ctrl-C and termination
// signals do not kill the run: they request the same orderly abort as Esc.
#pragma once

namespace mbx {

void handlers_install();
void handlers_restore();
bool handlers_installed();
bool abort_requested();

}  // namespace mbx
