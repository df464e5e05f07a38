#pragma once
// Program entry: the choice of mode and the start-up sequence.
#include <string>
#include <vector>

namespace kh::cmd {

// Runs the whole program for the arguments after the program name and
// returns the exit code (fatal start-up failures end the process directly).
int appMain(const std::vector<std::string>& args);

// Ends the process after one "[FEHLER] ..." log line with exit code 1.
[[noreturn]] void fatal(const std::string& msg);

// Closes the process-wide stop signal (once); wakes waitForShutdown.
void requestServiceStop();

}  // namespace kh::cmd
