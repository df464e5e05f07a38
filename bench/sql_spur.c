// Preloaded into a server process (LD_PRELOAD): while switched on by
// SIGUSR1 (and off by the next), every SQLite statement the process starts
// is written with its bound values to the file named by KH_SQL_SPUR, each
// followed by a line holding only the record separator 0x1e. The page
// benchmarks replay one request's statements as their anchor. Statements
// SQLite's full-text index runs for itself are left out.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int (*echt)(sqlite3_stmt*);
static volatile sig_atomic_t an;
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;

static void umschalten(int sig) {
  (void)sig;
  an = !an;
}

__attribute__((constructor)) static void einrichten(void) {
  echt = (int (*)(sqlite3_stmt*))dlsym(RTLD_NEXT, "sqlite3_step");
  struct sigaction sa = {0};
  sa.sa_handler = umschalten;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, NULL);
}

int sqlite3_step(sqlite3_stmt* s) {
  if (an && !sqlite3_stmt_busy(s)) {
    const char* pfad = getenv("KH_SQL_SPUR");
    char* sql = sqlite3_expanded_sql(s);
    // The full-text index steps statements of its own on its shadow tables
    // ('main'.'…_idx', a quoting our code never writes); the replayed
    // writes make them again through the triggers, so they stay out.
    if (pfad && sql && !strstr(sql, "'main'.'")) {
      pthread_mutex_lock(&mu);
      FILE* f = fopen(pfad, "a");
      if (f) {
        fprintf(f, "%s\n\x1e\n", sql);
        fclose(f);
      }
      pthread_mutex_unlock(&mu);
    }
    sqlite3_free(sql);
  }
  return echt(s);
}
