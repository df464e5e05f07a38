// Process start to a listening socket on a fresh SQLite database, and
// `-check` on a database with every table.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/db.h"
#include "pruefung/pruefung.h"

namespace fs = std::filesystem;

namespace {

// Both benchmarks build one Setup before their timed loop, so creating the directory, the config
// and the tables isn't measured. The destructor deletes the directory, so each child must have
// been waited for by then.
struct Setup {
  fs::path dir;
  int port = 0;
  Setup() {
    char tmpl[] = "/tmp/kh-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    // A free port: bind to 0 and read it back.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Released so that the spawned process can bind the same port, which reaches it through the
    // config.
    close(s);
    std::ofstream(dir / "c.toml") << "[app]\nencryption_key = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
                                  << "open_browser = false\nbind = \"127.0.0.1:" << port << "\"\n"
                                  << "[db.sqlite]\npath = \"k.db\"\n[paths]\nuploads = \"up\"\n";
    kh::db::DB db = kh::db::OpenSQLiteScratch((dir / "k.db").string());
    kh::pruefung::Install(db);
    db.close();
  }
  ~Setup() { fs::remove_all(dir); }
};

// Returns the child's pid, which the caller must wait for. The child changes into dir first
// because the callers pass c.toml as a relative path.
pid_t spawn(const fs::path& dir, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(99);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> argv{const_cast<char*>(KH_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KH_BINARY, argv.data());
    // Reached only when execv fails. _exit keeps the forked copy from running the benchmark
    // process's exit handlers or flushing its buffers.
    _exit(98);
  }
  return pid;
}

bool connects(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// The time runs from fork to the first accepted connection, give or take the 200 µs pause between
// tries.
void BM_StartToListening(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    pid_t pid = spawn(s.dir, {"-config", "c.toml"});
    while (!connects(s.port)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.PauseTiming();
    kill(pid, SIGTERM);
    // Without this wait the next round's connects could reach the old process and stop the clock
    // too early.
    waitpid(pid, nullptr, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToListening)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Check(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    pid_t pid = spawn(s.dir, {"-config", "c.toml", "-check"});
    int st = 0;
    waitpid(pid, &st, 0);
    // Also catches spawn's own exit codes 98 and 99, and death by a signal.
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("-check failed");
  }
}
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
