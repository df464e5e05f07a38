#pragma once
// A seam for the kill tests of the program as a whole: a test starts the
// program with KH_HALTEPUNKT naming one point of its work and
// KH_HALTEPUNKT_DATEI a file. When the work reaches that point, the process
// writes the file and waits there until it is killed, so that the test kills
// it exactly between two steps (after a commit, before a file gets its
// name). Without the variable a point costs one comparison.
#include <functional>
#include <string>
#include <string_view>

namespace kh {

void haltepunkt(std::string_view name);

// Tests that fork a child of their own process: the point and the file for
// this process from now on, in place of the environment's.
void haltepunktSetzen(const std::string& name, const std::string& datei);

// Tests that make something fail in the middle of a run of their own
// process (the disk full, the database connection cut): f is called each
// time the work reaches the point, on the working thread, and the work goes
// on; an empty f ends it. In place of a point chosen as above.
void haltepunktAusloesen(const std::string& name, std::function<void()> f);

}  // namespace kh
