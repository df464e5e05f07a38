// The server under the wrk benchmark: the real router with the global
// middlewares, a static file delivered like stored files, a tiny handler.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "httpd/files.h"
#include "httpd/router.h"
#include "httpd/server.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDR FILE\n", argv[0]);
    return 2;
  }
  std::string file = argv[2];
  kh::httpd::Router rt;
  kh::httpd::globaleMiddlewares(rt, {});
  // The handler copies the path in `file`, so every request delivers the same file whatever
  // follows /static/.
  rt.prefix("/static/", [file](kh::httpd::Request& r, kh::httpd::Response& w) {
    kh::httpd::gespeicherteDateiAusliefern(w, r, file, "app.css", true);
  });
  rt.get("/tiny", [](kh::httpd::Request&, kh::httpd::Response& w) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.write("ok\n");
  });
  kh::httpd::ServerOptions o;
  o.addr = argv[1];
  o.handler = rt.handler();
  kh::httpd::Server srv(o);
  srv.listen();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Threads inherit the mask of the thread that starts them, so it is set before `waiter` exists.
  // With both signals blocked here, SIGTERM or SIGINT stays pending until sigwait takes it,
  // instead of ending the process at once.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread waiter([&] {
    int sig;
    sigwait(&set, &sig);
    srv.shutdown(std::chrono::seconds(5));
  });
  std::printf("listening on %s\n", srv.address().c_str());
  // Into a pipe or a file stdout is buffered in blocks; without the flush a script waiting for
  // this line would not see it while serve() runs.
  std::fflush(stdout);
  srv.serve();
  waiter.join();
  return 0;
}
