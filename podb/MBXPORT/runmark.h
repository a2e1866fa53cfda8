// The marker of a run at work in the new post office's directory, MBXPORT.$$$.
//
// It is made before the first file of the post office and held open, denying all sharing,
// until the run ends. Before the run creates a file it appends the file's name to the
// marker, so a run that was killed leaves a marker naming everything it may have made: the
// next run in that directory finds the marker free, removes those files and starts afresh.
// A directory without the marker is never cleared, so a post office that MBXPORT did not
// start is still refused; a marker held by a live run stops a second run.
//
// Marker text, one line each, CR LF ended:
//   MBXPORT unfinished post office     the signature (an empty or cut first line counts too)
//   CWD <drive>:\<directory>            the run's current directory
//   N <name>                            a file of the post office directory the run creates
//   W <name>                            a file of the current directory the run creates
//   -N <name>, -W <name>                that file was not created after all
// Only the names the program itself makes are ever removed.
#pragma once

#include <string>

namespace mbx {

constexpr const char* kRunMarker = "MBXPORT.$$$";

// Clears an unfinished run's files from `dir` (with its separator) and starts this run's
// marker there. Ends the run with code 1 when another run holds the marker or the marker
// is not MBXPORT's, with code 5 when it cannot be made.
void run_marker_start(const std::string& dir);
// Records a file (a path in the marker's directory or a bare name in the current directory)
// before it is created; `made` false records that it was not created.
void run_marker_note(const std::string& path, bool made = true);
// Ends the marker: the run is over and every file it names is either kept or removed.
void run_marker_end();
// True while the marker is held and the path lies in its directory: the run holds that file
// alone, since a post office in use is refused and the marker keeps every other run out.
bool run_marker_holds(const std::string& path);

}  // namespace mbx
