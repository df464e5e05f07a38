#pragma once
// Running unattended as a system service. On Linux the service is a systemd
// unit "kontorbuchhaus.service" that this program writes, enables, starts,
// stops and removes itself (-service-install, -service-start, -service-stop,
// -service-remove). A process started by that unit writes its log to a
// size-limited file "logs/kontorbuchhaus.log" beside the program.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kh::cmd {

// Looked at first, before any flag is parsed (args: the arguments after the
// program name). When a service command is among them it runs; the answer
// is then true and the caller ends with exit code 0 (a failed command has
// already printed "[FEHLER] ..." and ended the process with exit code 1).
// A process started by the unit moves to the folder of the program and
// sends the log to the log file; the answer is then false and the normal
// program entry runs, stopped by systemd through SIGTERM as on an interrupt.
bool handleServiceControl(const std::vector<std::string>& args);

// Runs one of "service-install", "service-remove", "service-start" and
// "service-stop"; args is the whole command line, from which the install
// takes -config and -workdir. Throws kh::Error with the message.
void serviceCommand(const std::string& command, const std::vector<std::string>& args);

enum class DienstZustand { laeuft, gestoppt };

// Asks systemd for the state of the unit until it is the wanted one (true)
// or the time-out has passed (false), every 300 ms.
bool waitState(DienstZustand wanted, std::chrono::milliseconds timeout);

// The log file writer: the current file and its size. When a chunk would
// take the file past 10 MiB, the file is moved aside to the name with ".1"
// appended (replacing an older one) and a new file is begun.
class rotatingLog {
 public:
  static constexpr int64_t kGrenze = 10 * 1024 * 1024;
  rotatingLog(std::string path, int fd, int64_t size) : path(std::move(path)), f(fd), size(size) {}
  ~rotatingLog();
  rotatingLog(const rotatingLog&) = delete;
  rotatingLog& operator=(const rotatingLog&) = delete;

  // Writes the chunk and answers the bytes written. When the new file of a
  // rotation cannot be opened the chunk is lost (ec set); the next write
  // tries the rotation again. Not locked: the log serialises its writes.
  size_t Write(std::string_view chunk, std::error_code& ec);

 private:
  std::string path;
  int f = -1;
  int64_t size = 0;
};

// Opens the file for appending (created with rw-r--r--); nothing when it
// cannot be opened.
std::unique_ptr<rotatingLog> openRotatingLog(const std::string& path);

}  // namespace kh::cmd
