/*
 * Checks the service commands and the log file writer against a scratch folder instead of the real
 * systemd. The fixture points the unit folder and the systemctl path at its own files through the
 * two environment variables, and a small shell script stands in for systemctl. A test runs a
 * command, then compares the printed text, the unit file and the recorded calls. Reading the calls
 * also clears them, so a test has to empty the record before the step it wants to look at. The log
 * tests at the end work without the fixture and set file sizes directly to reach the limit.
 */
#include "cmd/kontorbuchhaus/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/error.h"
#include "common/log.h"
#include "cmd/kontorbuchhaus/testlauf.h"
#include "common/strings.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::cmd;
namespace fs = std::filesystem;

namespace {

// The folder of the test program itself: serviceCommand looks there for a relative -config as its
// second place, and handleServiceControl moves there when started by the unit.
fs::path programmOrdner() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// A scratch unit folder and a fake systemctl that records every call (one
// line of arguments each) and keeps the unit's state in a file.
class Dienst : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  // Must stay declared after dir, since members are initialised in the order of their declaration
  // and this one reads dir.path().
  fs::path units = dir.path() / "units";

  void SetUp() override {
    fs::create_directories(units);
    std::string d = dir.path().string();
    // The call is recorded before the fail-<verb> check, so failing calls show up in calls() too.
    // Exit code 3 is used for failures because 127 would be read as "could not be run". For
    // is-active the script prints the state and, like systemctl, answers non-zero unless it is
    // "active".
    testutil::writeFile(dir.path() / "systemctl",
                        "#!/bin/sh\n"
                        "D='" + d + "'\n"
                        "echo \"$*\" >> \"$D/calls\"\n"
                        "if [ -f \"$D/fail-$1\" ]; then echo \"fake: $1 fails\" >&2; exit 3; fi\n"
                        "case \"$1\" in\n"
                        "  is-active) s=$(cat \"$D/state\"); echo \"$s\"; [ \"$s\" = active ]; exit $? ;;\n"
                        "  start) [ -f \"$D/stays\" ] || echo active > \"$D/state\" ;;\n"
                        "  stop) echo inactive > \"$D/state\" ;;\n"
                        "esac\n"
                        "exit 0\n");
    // Without the execute bit verbinden would refuse every command before any call is made.
    fs::permissions(dir.path() / "systemctl", fs::perms::owner_all);
    setState("inactive");
    ::setenv("KH_SYSTEMD_UNIT_DIR", units.c_str(), 1);
    ::setenv("KH_SYSTEMCTL", (dir.path() / "systemctl").c_str(), 1);
    // Commands are given in a folder with an installation's configuration.
    testutil::writeFile(dir.path() / "config.toml", "");
    // service-install resolves relative paths from the working folder, so the tests need a known
    // one that holds a config.toml.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  }
  void TearDown() override {
    ::unsetenv("KH_SYSTEMD_UNIT_DIR");
    ::unsetenv("KH_SYSTEMCTL");
    // Leaves the scratch folder before dir, a member of the fixture, is destroyed.
    ASSERT_EQ(::chdir("/"), 0);
  }

  void setState(const std::string& s) { testutil::writeFile(dir.path() / "state", s + "\n"); }
  // The script only asks whether the file exists, so the content does not matter. The verb keeps
  // failing for the rest of the test.
  void failOn(const std::string& verb) { testutil::writeFile(dir.path() / ("fail-" + verb), ""); }
  // Answers the calls since the last reading and deletes the record. No file means that systemctl
  // was not called at all. The piece after the final line feed is empty and is dropped, so the
  // list has one entry for each call.
  std::vector<std::string> calls() {
    if (!fs::exists(dir.path() / "calls")) return {};
    auto lines = split(testutil::readFile(dir.path() / "calls"), '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    fs::remove(dir.path() / "calls");
    return lines;
  }
  fs::path unitFile() { return units / "kontorbuchhaus.service"; }

  // Runs the command; answers its standard output, or "FEHLER: " + message.
  std::string run(const std::string& cmd, const std::vector<std::string>& args = {}) {
    ::testing::internal::CaptureStdout();
    // The exception is caught so that the capture of the output is ended in either case. After an
    // error the captured output is dropped and only the message is answered.
    std::string err;
    try {
      serviceCommand(cmd, args);
    } catch (const std::exception& e) {
      err = e.what();
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    return err.empty() ? out : "FEHLER: " + err;
  }
};

// Answers what follows the first "ExecStart=", which is 10 characters long, or an empty text when
// there is no such line.
std::string execStart(const std::string& unit) {
  for (const auto& l : split(unit, '\n'))
    if (startsWith(l, "ExecStart=")) return l.substr(10);
  return "";
}

}  // namespace

TEST_F(Dienst, InstallWritesAndEnablesTheUnit) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string cfg = (dir.path() / "config.toml").string();
  EXPECT_EQ(run("service-install", {"-service-install"}),
            "Dienst \"KontorBuchhaus\" angelegt (Autostart, Konfiguration " + cfg + ").\n");
  // The order matters: systemd has to reload before it is asked to enable a unit file that was
  // just written.
  EXPECT_EQ(calls(), (std::vector<std::string>{"daemon-reload", "enable kontorbuchhaus.service"}));
  std::string unit = testutil::readFile(unitFile());
  EXPECT_EQ(unit,
            "# Eingerichtet mit \"kontorbuchhaus -service-install\", entfernt mit -service-remove.\n"
            "[Unit]\n"
            "Description=KontorBuchhaus - Buchhaltung, Kontakte, Projekte und Betriebe (Webanwendung)\n"
            "Wants=network-online.target\n"
            "After=network-online.target mariadb.service\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "Environment=KH_SERVICE=1\n"
            "ExecStart=\"" + exe + "\" \"-config\" \"" + cfg + "\"\n"
            "Restart=on-failure\n"
            "RestartSec=10s\n"
            "TimeoutStopSec=30s\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  struct stat st {};
  ASSERT_EQ(::stat(unitFile().c_str(), &st), 0);
  // The file is opened with 0644 and the process umask is applied to that, so this expects a umask
  // that leaves those bits alone, such as 022.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A second install changes nothing.
  EXPECT_EQ(run("service-install", {"-service-install"}),
            "FEHLER: Dienst \"KontorBuchhaus\" existiert bereits (-service-remove zum Entfernen)");
  // The calls of the first install were consumed above; the second is refused at the existing unit
  // file, before systemctl runs.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(testutil::readFile(unitFile()), unit);
}

TEST_F(Dienst, InstallTakesConfigAndWorkdirAbsolute) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const fs::path d = dir.path();
  // Holds each character that unitArgument treats specially. "%" and "$" are doubled, quote and
  // backslash get a backslash in front: 50% becomes 50%%, "$HOME" becomes \"$$HOME\", and \x
  // becomes \\x.
  const std::string sonderbar = "50% \"$HOME\"\\x.toml";
  // service-install accepts only a configuration that is a regular file, so those the cases
  // resolve to are created first. The a.toml named below is left out on purpose: the later -config
  // replaces it.
  for (const fs::path& f : {d / "my.toml", d / "x.toml", d / "etc" / "b.toml", d / "srv" / "c.toml",
                            d / "daten" / "config.toml", d / "srv" / sonderbar}) {
    fs::create_directories(f.parent_path());
    testutil::writeFile(f, "");
  }
  // The expected text is the part of ExecStart= after the program. In the second case
  // "sub/../x.toml" is shortened as text alone, so no folder "sub" is needed.
  struct Fall {
    std::vector<std::string> args;
    std::string exec;
  } faelle[] = {
      // Relative paths count from the folder the command is given in, as
      // every command reads them.
      {{"-service-install", "-config", "my.toml"}, "\"-config\" \"" + (d / "my.toml").string() + "\""},
      {{"--config=sub/../x.toml", "--service-install"}, "\"-config\" \"" + (d / "x.toml").string() + "\""},
      {{"-config", "a.toml", "-config=" + (d / "etc/b.toml").string(), "-service-install"},
       "\"-config\" \"" + (d / "etc/b.toml").string() + "\""},
      // -config counts from -workdir, as the program reads it there.
      {{"-service-install", "-workdir", (d / "srv").string(), "-config", "c.toml"},
       "\"-config\" \"" + (d / "srv/c.toml").string() + "\" \"-workdir\" \"" + (d / "srv").string() + "\""},
      {{"-service-install", "-workdir=daten"},
       "\"-config\" \"" + (d / "daten/config.toml").string() + "\" \"-workdir\" \"" + (d / "daten").string() + "\""},
      // Characters systemd would expand or split on stay literal.
      {{"-service-install", "-config", (d / "srv" / sonderbar).string()},
       "\"-config\" \"" + (d / "srv").string() + "/50%% \\\"$$HOME\\\"\\\\x.toml\""},
  };
  for (const auto& f : faelle) {
    // An existing unit would make the next install fail, so each case starts without one.
    fs::remove(unitFile());
    std::string out = run("service-install", f.args);
    EXPECT_TRUE(startsWith(out, "Dienst \"KontorBuchhaus\" angelegt")) << out;
    EXPECT_EQ(execStart(testutil::readFile(unitFile())), "\"" + exe + "\" " + f.exec) << f.args[1];
  }
  // A configuration found nowhere: no unit, the places looked at named.
  fs::remove(unitFile());
  // Drops the calls of the cases above, so that the check below sees only the refused install.
  calls();
  // Without -workdir a relative -config has two candidates, the working folder and the program's
  // folder, and the message lists them in the order they are tried.
  EXPECT_EQ(run("service-install", {"-service-install", "-config", "fehlt.toml"}),
            "FEHLER: Dienst konnte nicht angelegt werden: Konfigurationsdatei \"fehlt.toml\" nicht gefunden (gesucht: " +
                (d / "fehlt.toml").string() + ", " + (programmOrdner() / "fehlt.toml").string() + ")");
  EXPECT_FALSE(fs::exists(unitFile()));
  EXPECT_TRUE(calls().empty());
}

// The program of an installation of its own, run as an administrator runs
// it: a -config given in the folder of a configuration is that file, also
// when the program lies elsewhere; given in a folder without one, the
// program's own beside it (where the service works).
TEST_F(Dienst, InstallInEinemOrdnerOhneDasProgramm) {
  const fs::path programm = dir.path() / "opt" / "kontorbuchhaus";
  fs::create_directories(programm.parent_path());
  // A hard link makes /proc/self/exe name the path under "opt". A symbolic link would be resolved
  // to the build folder, and the configuration beside the program would then be sought there.
  fs::create_hard_link(testutil::binaryDir() / "kontorbuchhaus", programm);
  testutil::writeFile(dir.path() / "opt" / "config.toml", "");
  const fs::path etc = dir.path() / "etc", leer = dir.path() / "leer";
  fs::create_directories(leer);
  fs::create_directories(etc);
  testutil::writeFile(etc / "config.toml", "");
  // Both files named config.toml exist when the program runs in "etc", and the one in the working
  // folder wins. In "leer" the first candidate is missing, so the one in "opt" is taken.
  for (const auto& [ordner, config] : {std::pair{etc, etc / "config.toml"}, {leer, dir.path() / "opt" / "config.toml"}}) {
    fs::remove(unitFile());
    const auto r = testlauf::lauf({"-service-install", "-config", "config.toml"}, ordner, "", programm);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Dienst \"KontorBuchhaus\" angelegt (Autostart, Konfiguration " + config.string() + ").\n");
    EXPECT_EQ(execStart(testutil::readFile(unitFile())),
              "\"" + programm.string() + "\" \"-config\" \"" + config.string() + "\"");
  }
}

TEST_F(Dienst, InstallRefusesLineBreaksAndUndoesAFailedEnable) {
  // The path is refused for its line feed before the files are looked for, so x.toml need not
  // exist. The message shows the line feed escaped as \n.
  EXPECT_EQ(run("service-install", {"-config", "x.toml\nExecStartPre=/bin/evil", "-service-install"}),
            "FEHLER: Dienst konnte nicht angelegt werden: Pfad mit Steuerzeichen \"" +
                (dir.path() / "x.toml\\nExecStartPre=/bin/evil").string() + "\"");
  EXPECT_FALSE(fs::exists(unitFile()));

  failOn("enable");
  EXPECT_EQ(run("service-install"),
            "FEHLER: Dienst konnte nicht angelegt werden: systemctl enable kontorbuchhaus.service endete mit Exit-Code 3");
  EXPECT_FALSE(fs::exists(unitFile()));
  // The second daemon-reload follows the removal of the unit file, so that systemd does not keep a
  // unit whose file is gone.
  EXPECT_EQ(calls(), (std::vector<std::string>{"daemon-reload", "enable kontorbuchhaus.service", "daemon-reload"}));
}

TEST_F(Dienst, StartStopRemove) {
  EXPECT_EQ(run("service-start"), "FEHLER: Dienst \"KontorBuchhaus\" nicht gefunden");
  EXPECT_EQ(run("service-stop"), "FEHLER: Dienst \"KontorBuchhaus\" nicht gefunden");
  EXPECT_EQ(run("service-remove"), "FEHLER: Dienst \"KontorBuchhaus\" nicht gefunden");
  // The missing unit file is noticed before systemctl is asked anything.
  EXPECT_TRUE(calls().empty());

  run("service-install");
  calls();
  EXPECT_EQ(run("service-start"), "Dienst \"KontorBuchhaus\" läuft.\n");
  // One is-active is enough, because the fake changes its state at once and waitState asks before
  // it sleeps.
  EXPECT_EQ(calls(), (std::vector<std::string>{"start kontorbuchhaus.service", "is-active kontorbuchhaus.service"}));
  EXPECT_EQ(run("service-stop"), "Dienst \"KontorBuchhaus\" gestoppt.\n");
  EXPECT_EQ(calls(), (std::vector<std::string>{"stop kontorbuchhaus.service", "is-active kontorbuchhaus.service"}));

  // A running service is stopped before it is removed.
  setState("active");
  EXPECT_EQ(run("service-remove"), "Dienst \"KontorBuchhaus\" entfernt.\n");
  // The first is-active finds the service running; the second one confirms the stop. Only then is
  // the unit disabled, deleted and forgotten by the reload.
  EXPECT_EQ(calls(), (std::vector<std::string>{"is-active kontorbuchhaus.service", "stop kontorbuchhaus.service",
                                                "is-active kontorbuchhaus.service", "disable kontorbuchhaus.service",
                                                "daemon-reload"}));
  EXPECT_FALSE(fs::exists(unitFile()));

  // A stopped one is only disabled and deleted.
  run("service-install");
  calls();
  EXPECT_EQ(run("service-remove"), "Dienst \"KontorBuchhaus\" entfernt.\n");
  EXPECT_EQ(calls(), (std::vector<std::string>{"is-active kontorbuchhaus.service", "disable kontorbuchhaus.service",
                                                "daemon-reload"}));
}

TEST_F(Dienst, FailuresOfSystemctl) {
  run("service-install");
  // The markers are set after the install, which does not use these verbs.
  failOn("start");
  failOn("stop");
  failOn("disable");
  EXPECT_EQ(run("service-start"),
            "FEHLER: Dienst konnte nicht gestartet werden: systemctl start kontorbuchhaus.service endete mit Exit-Code 3");
  EXPECT_EQ(run("service-stop"),
            "FEHLER: Dienst konnte nicht gestoppt werden: systemctl stop kontorbuchhaus.service endete mit Exit-Code 3");
  // The state is still "inactive", so the removal skips the stop, although that is marked to fail
  // too, and gets as far as disable. That call comes before the deletion, which is why the unit
  // file is still there.
  EXPECT_EQ(run("service-remove"),
            "FEHLER: Dienst konnte nicht entfernt werden: systemctl disable kontorbuchhaus.service endete mit Exit-Code 3");
  EXPECT_TRUE(fs::exists(unitFile()));
  EXPECT_EQ(run("service-pause"), "FEHLER: unbekannter Dienstbefehl \"service-pause\"");

  // Without systemctl or without the right to change units nothing runs.
  ::setenv("KH_SYSTEMD_UNIT_DIR", (dir.path() / "fehlt").c_str(), 1);
  // The fake systemctl is still in place, so the check reaches the unit folder, which does not
  // exist.
  EXPECT_EQ(run("service-stop"), "FEHLER: Dienstmanager nicht erreichbar (Administratorrechte?): " +
                                     (dir.path() / "fehlt").string() + ": No such file or directory");
  ::setenv("KH_SYSTEMD_UNIT_DIR", units.c_str(), 1);
  ::setenv("KH_SYSTEMCTL", (dir.path() / "kein-systemctl").c_str(), 1);
  // Here the program is missing while the folder is fine again; systemctl is the first of the two
  // to be checked.
  EXPECT_EQ(run("service-install"), "FEHLER: Dienstmanager nicht erreichbar (Administratorrechte?): " +
                                        (dir.path() / "kein-systemctl").string() + ": No such file or directory");
}

TEST_F(Dienst, WaitStateGivesUpAfterTheTimeOut) {
  setState("activating");
  // "activating" counts as neither running nor stopped. With a pause of 300 ms the state is asked
  // at about 0, 300, 600 and 900 ms, and the last answer comes after the 700 ms are over.
  EXPECT_FALSE(waitState(DienstZustand::laeuft, std::chrono::milliseconds(700)));
  // asked again after the first answer (how often depends on the machine's load)
  EXPECT_GE(calls().size(), 2u);
  setState("failed");
  // A time-out of 0 still asks once, since the clock is looked at only after the answer. "failed"
  // counts as stopped.
  EXPECT_TRUE(waitState(DienstZustand::gestoppt, std::chrono::milliseconds(0)));
  EXPECT_FALSE(waitState(DienstZustand::laeuft, std::chrono::milliseconds(0)));
}

TEST_F(Dienst, HandleServiceControlPicksTheLastCommand) {
  run("service-install");
  calls();
  setState("active");
  // All leading dashes are stripped, so one, two or three of them give the same command. When
  // several commands are given, the last one runs.
  struct Fall {
    std::vector<std::string> args;
    std::string call;
  } faelle[] = {
      {{"--service-stop"}, "stop kontorbuchhaus.service"},
      {{"-service-stop"}, "stop kontorbuchhaus.service"},
      {{"-config", "x.toml", "-service-start", "-service-stop"}, "stop kontorbuchhaus.service"},
      {{"-service-stop", "---service-start"}, "start kontorbuchhaus.service"},
  };
  for (const auto& f : faelle) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(handleServiceControl(f.args));
    ::testing::internal::GetCapturedStdout();
    auto c = calls();
    // Ends the test here when nothing was called, because front() on an empty list is undefined.
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.front(), f.call);
  }
  // Neither a command nor a start by the unit: the program entry runs.
  ::unsetenv("KH_SERVICE");
  // Only the exact command names count: "service-started" and "service" merely resemble them.
  EXPECT_FALSE(handleServiceControl({"-config", "x.toml", "-service-started", "service"}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(Dienst, AFailedCommandEndsWithExitCode1) {
  // The command ends the process, so it runs in a child process of the test. The anchored pattern
  // demands that the error output holds this one line and nothing else.
  EXPECT_EXIT(handleServiceControl({"-service-start"}), ::testing::ExitedWithCode(1),
              "^\\[FEHLER\\] Dienst \"KontorBuchhaus\" nicht gefunden\n$");
}

TEST(DienstLauf, StartedByTheUnitLogsToTheFileBesideTheProgram) {
  const fs::path logs = programmOrdner() / "logs";
  // Remembers whether the folder was there before, so that the cleanup at the end deletes only a
  // folder this test has made.
  const bool hatteLogs = fs::exists(logs);
  testutil::TempDir woanders;
  // The variable, the working folder and the log's new destination change only in the child
  // process. The exit codes 2, 3 and 4 tell which step failed. The "ok" alone on the error output
  // shows that the log line did not go there.
  EXPECT_EXIT(
      {
        ::setenv("KH_SERVICE", "1", 1);
        if (::chdir(woanders.path().c_str()) != 0) std::exit(2);
        if (handleServiceControl({"-config", "config.toml"})) std::exit(3);
        if (fs::current_path() != programmOrdner()) std::exit(4);
        log::line(log::kInfo, "Dienst-Probe");
        std::fprintf(stderr, "ok\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^ok\n$");
  std::string inhalt = testutil::readFile(logs / "kontorbuchhaus.log");
  // The file is opened for appending and may hold lines of earlier runs, so the line is searched
  // for rather than the whole content compared.
  EXPECT_NE(inhalt.find(" [INFO] Dienst-Probe\n"), std::string::npos) << inhalt;
  if (!hatteLogs) fs::remove_all(logs);
}

TEST(RotatingLog, MovesTheFileAsideAtTheLimit) {
  testutil::TempDir dir;
  const std::string pfad = dir.file("kontorbuchhaus.log");
  const std::string zeile(99, 'x');
  std::error_code ec;

  // A chunk that brings the file exactly to the limit still goes into it.
  {
    testutil::writeFile(pfad, "");
    // Leaves room for exactly 100 bytes: 10,485,660 + 100 = 10,485,760, which is the limit but not
    // above it, so Write does not rotate.
    fs::resize_file(pfad, rotatingLog::kGrenze - 100);
    auto log = openRotatingLog(pfad);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->Write(zeile + "\n", ec), 100u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::file_size(pfad), uintmax_t(rotatingLog::kGrenze));
    EXPECT_FALSE(fs::exists(pfad + ".1"));
  }
  // 10,485,700 bytes and a line of 100: the file is moved aside, replacing
  // an older one, and the line begins a new file.
  testutil::writeFile(pfad + ".1", "älter");
  // 10,485,700 + 100 = 10,485,800 is above 10,485,760, so the next line has to start a new file.
  fs::resize_file(pfad, 10485700);
  auto log = openRotatingLog(pfad);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Write(zeile + "\n", ec), 100u);
  EXPECT_FALSE(ec);
  // The size shows that the full file has taken the place of the older one with "älter" in it.
  EXPECT_EQ(fs::file_size(pfad + ".1"), 10485700u);
  EXPECT_EQ(testutil::readFile(pfad), zeile + "\n");
  // The counted size began again at 0 with the new file, so this line follows the first without
  // another rotation.
  EXPECT_EQ(log->Write("zwei\n", ec), 5u);
  EXPECT_EQ(testutil::readFile(pfad), zeile + "\nzwei\n");
  struct stat st {};
  ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The file is created when missing, but its folder is not, so the answer is a null pointer.
  EXPECT_FALSE(openRotatingLog(dir.file("fehlt/kontorbuchhaus.log")));
}

TEST(RotatingLog, AFailedRotationIsTriedAgain) {
  testutil::TempDir dir;
  fs::path sub = dir.path() / "logs";
  fs::create_directories(sub);
  const std::string pfad = (sub / "kontorbuchhaus.log").string();
  testutil::writeFile(pfad, "");
  // With the file exactly at the limit, even one more byte forces a rotation.
  fs::resize_file(pfad, rotatingLog::kGrenze);
  auto log = openRotatingLog(pfad);
  ASSERT_TRUE(log);
  // The folder is gone: neither the move nor the new file succeeds, and the
  // chunks are lost without harm to the program.
  fs::rename(sub, dir.path() / "weg");
  std::error_code ec;
  // Write closes the old file before it moves it, so after the failed opening there is no open
  // file left and nothing is written.
  EXPECT_EQ(log->Write("eins\n", ec), 0u);
  EXPECT_TRUE(ec);
  // With no open file, Write only tries the opening again and does not rotate.
  EXPECT_EQ(log->Write("zwei\n", ec), 0u);
  EXPECT_TRUE(ec);
  fs::create_directories(sub);
  // The opening succeeds now and the size is read from the new, empty file, so the 5 bytes fit.
  // The two lost chunks are not made up for.
  EXPECT_EQ(log->Write("drei\n", ec), 5u);
  EXPECT_FALSE(ec);
  EXPECT_EQ(testutil::readFile(pfad), "drei\n");
  // The size is unchanged, so none of the three chunks ended up in the file that was moved away
  // with its folder.
  EXPECT_EQ(fs::file_size(dir.path() / "weg" / "kontorbuchhaus.log"), uintmax_t(rotatingLog::kGrenze));
}
