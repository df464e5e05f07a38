# Shared pieces of the page benchmarks, sourced by them after they set
# `root`, `build` and `secs`: the bench build, a scratch folder removed on exit, nginx serving
# our app.css as the anchor, the check of an answer before anything is timed,
# wrk runs, and the start of web_bench_server.

work=$(mktemp -d)
# nginx's workers run as an unprivileged user: without this they answer 403.
chmod 755 "$work"
srv=""; ngx=""; mdb=""
bench_cleanup() {
  [ -n "$srv" ] && kill "$srv" 2>/dev/null || true
  [ -n "$ngx" ] && kill "$ngx" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "$mdb" ] && bash "$root/scripts/mariadb-test-server.sh" stop "$mdb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap bench_cleanup EXIT
mkdir -p "$work/static/css" "$work/tmp"
css_size=0

# Configures the release build of the benchmarks in $build once (a folder
# named by KH_BENCH_BUILD keeps its own configuration: it needs
# -DKH_BENCH=ON) and builds what the run needs (cmake --build arguments).
bench_bauen() {
  if [ -z "${KH_BENCH_BUILD:-}" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" "$@" >/dev/null
}

# The build folder of the program of COMMIT, built once in
# VORRAT/programm-COMMIT: its own source tree from git (the files EXTRA names,
# a list of paths below the root, copied into its bench/ folder), a Release
# build of its benchmarks with the jobs of KH_BENCH_JOBS (default 6). A
# target already there is not built again.
bench_programm() {  # VORRAT COMMIT EXTRA TARGET...
  local dir="$1/programm-$2" c=$2 extra=$3 fehlt=0 t f
  shift 3
  for t in "$@"; do [ -x "$dir/build/$t" ] || [ -x "$dir/build/bench/$t" ] || fehlt=1; done
  if [ "$fehlt" = 1 ]; then
    if [ ! -d "$dir/src" ]; then
      mkdir -p "$dir/src.tmp"
      git -C "$root" archive "$c" | tar -x -C "$dir/src.tmp"
      mv "$dir/src.tmp" "$dir/src"
    fi
    for f in $extra; do cp "$root"/$f "$dir/src/bench/"; done
    [ -d "$dir/src/web/node_modules" ] || cp -a "$root/web/node_modules" "$dir/src/web/"
    cmake -S "$dir/src" -B "$dir/build" -G Ninja -DKH_BENCH=ON -DKH_TESTS=OFF -DKH_PACKAGES="" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir/build" -j "${KH_BENCH_JOBS:-6}" --target "$@" >/dev/null
  fi
  echo "$dir/build"
}

# The program's configuration c.toml in DIR over its database (SQLite:
# DIR/bench.db; MariaDB: the server of MARIADB-LINE, host:port:user:password
# as scripts/mariadb-test-server.sh prints it, and the database DBNAME),
# serving on 127.0.0.1:$port, its uploads and backups in DIR.
bench_konfiguration() {  # DIR ENGINE [MARIADB-LINE DBNAME]
  local dir=$1 h p u pw
  {
    if [ "$2" = sqlite ]; then
      printf '[db]\ndriver = "sqlite"\n[db.sqlite]\npath = "%s/bench.db"\n' "$dir"
    else
      IFS=: read -r h p u pw <<< "${3#KH_TEST_MARIADB=}"
      printf '[db]\ndriver = "mariadb"\n[db.mariadb]\nhost = "%s"\nport = %s\nname = "%s"\nuser = "%s"\npassword = "%s"\n' \
        "$h" "$p" "$4" "$u" "$pw"
    fi
    printf '[app]\nbase_url = "http://127.0.0.1:%s"\nbind = "127.0.0.1:%s"\nencryption_key = "%s"\n' "$port" "$port" \
      "5e0b2c7a9d1f4e8b3a6c0d9f2e7b1a4c8d3f6e0b9a2c5d8f1e4b7a0c3d6f9e2b"
    printf 'open_browser = false\ntimezone = "Europe/Berlin"\n[paths]\nuploads = "%s/uploads"\nbackups = "%s/backups"\n' \
      "$dir" "$dir"
    printf 'temp = "%s/uploads/temp"\n[tls]\nenabled = false\n' "$dir"
  } > "$dir/c.toml"
}

# The program BIN started in DIR with its configuration c.toml, as a server
# would be (its output in DIR/srv.out and DIR/srv.err, its pid in `srv`);
# returns once PORT answers, at most after TRIES tries 20 ms apart. A taken
# port, and a program that ends before, end the run.
bench_programm_starten() {  # BIN DIR PORT TRIES LABEL
  local bin=$1 dir=$2 p=$3 versuche=$4 label=$5
  if curl -s -o /dev/null -m 1 "http://127.0.0.1:$p/login"; then echo "Port $p ist belegt"; exit 1; fi
  (cd "$dir" && exec "$bin" -config c.toml > srv.out 2> srv.err) &
  srv=$!
  for _ in $(seq 1 "$versuche"); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$p/login" && return 0
    kill -0 "$srv" 2>/dev/null || { echo "$label: der Server endete"; cat "$dir/srv.err"; exit 1; }
    sleep 0.02
  done
}

# Signs USER in at PORT with the benchmarks' password, the cookies in JAR
# (emptied first); ends the run when the sign-in fails.
bench_anmelden() {  # PORT JAR USER LABEL
  local csrf
  rm -f "$2"
  curl -s -c "$2" -o /dev/null "http://127.0.0.1:$1/login"
  csrf=$(awk '$6 == "kh_csrf" { print $7 }' "$2" | tail -1)
  [ "$(curl -s -b "$2" -c "$2" -o /dev/null -w '%{http_code}' --data \
    "csrf_token=$csrf&username=$3&password=Benchmark-Passwort-1" "http://127.0.0.1:$1/login")" = 303 ] ||
    { echo "$4: Anmeldung fehlgeschlagen"; exit 1; }
}

# nginx serving $work on 127.0.0.1:PORT, with our app.css (its size in
# `css_size`); its pid in `ngx`.
bench_nginx() {  # PORT
  cp "$build/src/web/archiv/static/css/app.css" "$work/static/css/app.css"
  chmod 644 "$work/static/css/app.css"
  css_size=$(stat -c %s "$work/static/css/app.css")
  cat > "$work/nginx.conf" <<NGX
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  types { text/css css; }
  server {
    listen 127.0.0.1:$1;
    root $work;
    location /static/ { add_header Cache-Control "no-store"; }
  }
}
NGX
  nginx -c "$work/nginx.conf" -p "$work" &
  ngx=$!
}

# The anchor: nginx on PORT, its answer checked, its static rate at one
# connection in `nginx_rate`, printed with the load.
bench_nginx_anker() {  # PORT
  bench_nginx "$1"
  bench_check "nginx app.css" "http://127.0.0.1:$1/static/css/app.css" "$css_size" "$css_size" "."
  nginx_rate=$(bench_rps 1 "http://127.0.0.1:$1/static/css/app.css")
  echo "nginx, app.css ($css_size bytes), 1 connection: $nginx_rate req/s (load $(cut -d' ' -f1-3 /proc/loadavg))"
}

# Status, size and content of one answer (kept in $work/answer); stops the
# run when any is not as expected.
bench_check() {  # NAME URL MIN_SIZE MAX_SIZE MUST_CONTAIN [curl args...]
  local name=$1 url=$2 min=$3 max=$4 muss=$5; shift 5
  local out
  for _ in $(seq 1 50); do
    out=$(curl -s -o "$work/answer" -w '%{http_code} %{size_download}' "$@" "$url") && break
    sleep 0.1
  done
  local code=${out% *} size=${out#* }
  if [ "$code" != 200 ] || [ "$size" -lt "$min" ] || [ "$size" -gt "$max" ] || ! grep -Eq "$muss" "$work/answer"; then
    echo "$name: $url antwortet $code mit $size Bytes (erwartet 200, $min bis $max Bytes, mit »$muss«)"
    exit 1
  fi
  echo "  checked $name: 200, $size bytes"
}

# "req/s p50 p99" of one wrk run; stops the run on any answer without 2xx.
bench_wrk() {  # CONNECTIONS wrk-args...
  local c=$1; shift
  local t=$((c < 4 ? c : 4))
  local out
  out=$(wrk -t"$t" -c"$c" -d"${secs}s" --latency "$@")
  echo "$out" >> "$work/wrk.log"
  if echo "$out" | grep -q 'Non-2xx'; then echo "wrk: Antworten ohne 2xx: $*" >&2; echo "$out" >&2; exit 1; fi
  echo "$(echo "$out" | awk '/Requests\/sec/ {print $2}') $(echo "$out" | awk '$1 == "50%" {print $2}') $(echo "$out" | awk '$1 == "99%" {print $2}')"
}

# Requests per second of one wrk run.
bench_rps() {  # CONNECTIONS wrk-args...
  local r
  r=$(bench_wrk "$@")
  echo "${r%% *}"
}

# web_bench_server on 127.0.0.1:PORT over $work; waits for its sign-in and
# sets `srv` and `cookie` (the last value of each cookie name).
bench_server() {  # PORT CUSTOMERS [mariadb DSN]
  local port=$1; shift
  "$build/bench/web_bench_server" "127.0.0.1:$port" "$work" "$@" > "$work/srv.out" 2> "$work/srv.log" &
  srv=$!
  # KH_BENCH_START_VERSUCHE: tries of 0.2 s (default 600) for servers that fill much data first.
  for _ in $(seq 1 "${KH_BENCH_START_VERSUCHE:-600}"); do
    grep -q '^Cookie: ' "$work/srv.out" 2>/dev/null && break
    kill -0 "$srv" 2>/dev/null || break
    sleep 0.2
  done
  cookie=$(sed -n 's/^Cookie: //p' "$work/srv.out")
  [ -n "$cookie" ] || { echo "web_bench_server startete nicht"; cat "$work/srv.log"; exit 1; }
  cookie=$(echo "$cookie" | tr ';' '\n' | sed 's/^ *//' | awk -F= '{ v[$1] = $0; if (!($1 in o)) { o[$1] = n++ } }
    END { for (k in v) printf "%d %s\n", o[k], v[k] }' | sort -n | cut -d' ' -f2- | paste -sd';' | sed 's/;/; /g')
}

# The database of one engine's run: SQLite in $work/bench.db, or a MariaDB
# test server started in $work/mariadb on PORT. Sets `extra` (the database
# arguments of bench_server), `anker` (the anchor's connection; for MariaDB
# completed by bench_anker once the server named its database), `mdb` and
# `line`. Fails with a note when the engine cannot run here.
bench_datenbank() {  # ENGINE PORT
  extra=()
  anker=(sqlite "$work/bench.db")
  [ "$1" = mariadb ] || return 0
  command -v mariadbd >/dev/null || { echo "mariadb: mariadbd fehlt, übersprungen"; return 1; }
  mdb="$work/mariadb"
  line=$(bash "$root/scripts/mariadb-test-server.sh" start "$mdb" "$2") ||
    { echo "mariadb: der Testserver startete nicht"; exit 1; }
  extra=(mariadb "${line#KH_TEST_MARIADB=}")
}
# The anchor's MariaDB connection to the database the bench server filled.
bench_anker() {  # ENGINE
  [ "$1" = mariadb ] || return 0
  anker=(mariadb "${line#KH_TEST_MARIADB=}:$(sed -n 's/^Datenbank: //p' "$work/srv.out")")
}

# Renders PATH V times inside web_bench_server under callgrind (no sockets;
# the fill is steered by the caller's KH_BENCH_* variables) and prints the
# server's output; the count of the views is then read with
# bench_callgrind_summe ansichten seite.
bench_callgrind_seite() {  # PATH VIEWS
  KH_BENCH_ANSICHTEN=$2 KH_BENCH_PFAD=$1 \
    valgrind --tool=callgrind --callgrind-out-file="$work/seite.%p" \
    "$build/bench/web_bench_server" 127.0.0.1:0 "$work" 1 >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
  cat "$work/out"
}

# The instructions callgrind counted between the client requests named
# TRIGGER in the files $work/PREFIX.*.
bench_callgrind_summe() {  # TRIGGER PREFIX
  awk '/^summary:/ {print $2}' "$(grep -l "^desc: Trigger: Client Request: $1" "$work"/"$2".* | head -1)"
}
