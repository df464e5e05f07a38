#pragma once
// The to-do items of the installation: tasks with comments, links to
// customers, customer groups, articles, article categories and projects, and
// attached files. Every task belongs to one business: that of its project
// (linked or the one it was made from), else the one its author chose;
// tasks of older versions without one are seen only by users without a
// business restriction.
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::tasks {

struct Task {
  int64_t ID = 0;
  std::string Title;
  std::optional<std::string> Description;
  std::string Priority;
  std::string Status;
  std::optional<int64_t> AssignedTo;
  std::optional<std::string> AssignedName;
  std::optional<int64_t> CreatedBy;
  std::optional<std::string> CreatedByName;
  std::optional<std::string> DueDate;
  std::optional<std::string> ReminderDate;
  std::optional<std::string> CompletedAt;
  std::optional<std::string> RelatedEntityType;
  std::optional<int64_t> RelatedEntityID;
  std::optional<int64_t> BetriebID;

  // Due before today and neither completed nor cancelled.
  bool IsOverdue() const;
};
BOOST_DESCRIBE_STRUCT(Task, (),
                      (ID, Title, Description, Priority, Status, AssignedTo, AssignedName, CreatedBy, CreatedByName,
                       DueDate, ReminderDate, CompletedAt, RelatedEntityType, RelatedEntityID, BetriebID, IsOverdue))

struct Comment {
  int64_t ID = 0;
  std::optional<std::string> UserName;
  std::string Comment;
  std::string CreatedAt;
};
BOOST_DESCRIBE_STRUCT(Comment, (), (ID, UserName, Comment, CreatedAt))

// What the task form delivers.
struct Input {
  std::string Title, Description, Priority, Status;
  int64_t AssignedTo = 0;
  std::string DueDate, ReminderDate;
  int64_t BetriebID = 0;  // 0: none
};

// A reference from a task to one record.
struct Link {
  std::string Art;
  int64_t ID = 0;
  std::string Name;
  std::string Nummer;
  int64_t BetriebID = 0;

  std::string Schluessel() const;  // "project:12"
  std::string ArtName() const;
  std::string URL() const;
  std::string Anzeige() const;  // number, blank, name
};
BOOST_DESCRIBE_STRUCT(Link, (), (Art, ID, Name, Nummer, BetriebID, Schluessel, ArtName, URL, Anzeige))

// The five kinds in their fixed order.
const std::vector<std::string>& LinkArten();
// "kind:id" with a known kind and an id above 0; nullopt otherwise.
std::optional<Link> LinkAusSchluessel(std::string_view key);
// Stable: by kind, then by display text in lower case.
void sortiereLinks(std::vector<Link>& links);

// One page of the task list.
struct TaskSeite {
  std::vector<Task> Tasks;
  int64_t Total = 0;
  int Page = 1;
  int PerPage = 50;
  int TotalPages = 1;
};

// A file of a task.
struct Dokument {
  int64_t ID = 0, TaskID = 0;
  std::string Title, FileName, FilePath;
  int64_t FileSize = 0;
  std::optional<std::string> UploadedBy;
  std::string CreatedAt;

  int64_t GroesseKB() const;
  bool IstBild() const;
};
BOOST_DESCRIBE_STRUCT(Dokument, (), (ID, TaskID, Title, FileName, FilePath, FileSize, UploadedBy, CreatedAt, GroesseKB, IstBild))

// An upload checked and written before the transaction that stores its
// row: the file lies under Pfad plus the unfinished suffix until
// DokumentAbschliessen.
struct DateiEntwurf {
  std::string Name, Titel, Pfad;
  std::string Datei;  // the stored name after "task<id>"
  int64_t Groesse = 0;
};

inline constexpr int64_t kDokumentMax = 52428800;
// The file fields' accept list.
inline constexpr const char* kDokumentAccept =
    ".pdf,.png,.jpg,.jpeg,.gif,.webp,.doc,.docx,.xls,.xlsx,.odt,.ods,.odp,.ppt,.pptx,.txt,.csv,.zip,.xml,.eml,.msg,"
    ".rtf,.dwg,.dxf";
bool DokumentErlaubt(std::string_view fileName);

class Repository {
 public:
  explicit Repository(const db::DB& db) : DB(db) {}

  // The businesses whose tasks a user sees; nullopt: every task, those
  // without a business included.
  using Betriebe = std::optional<std::vector<int64_t>>;

  // One page (50 tasks) of the list with its four filters; the page is
  // clamped to the last one.
  TaskSeite List(const std::string& status, const std::string& assignee, const std::string& priority,
                 const std::string& link, int page = 1, const Betriebe& erlaubt = std::nullopt) const;
  // Open and in-progress tasks due up to the date, earliest first.
  std::vector<Task> DueSoon(const std::string& bis, int limit, const Betriebe& erlaubt = std::nullopt) const;
  // db::NoRows when there is none.
  Task Get(int64_t id) const;
  int64_t Create(int64_t createdBy, const Input& in) const;
  void Update(int64_t id, const Input& in) const;
  // The same inside the caller's transaction (a save with its links).
  int64_t CreateTx(db::Session& tx, int64_t createdBy, const Input& in) const;
  void UpdateTx(db::Session& tx, int64_t id, const Input& in) const;
  void Complete(int64_t id) const;
  std::vector<Comment> Comments(int64_t taskID) const;
  void AddComment(int64_t taskID, int64_t userID, const std::string& text) const;

  // Links. Aufloesen: nullopt when the record is gone.
  std::optional<Link> Aufloesen(const Link& l) const;
  std::vector<Link> Links(int64_t taskID) const;
  // Replaces the links of the task in one transaction: the given ones plus
  // the stored ones that keep answers yes for.
  void LinksSetzen(int64_t taskID, const std::vector<Link>& links,
                   const std::function<bool(const Link&)>& keep = nullptr) const;
  void LinksSetzenTx(db::Session& tx, int64_t taskID, const std::vector<Link>& links,
                     const std::function<bool(const Link&)>& keep = nullptr) const;
  std::vector<Link> rohLinks(int64_t taskID) const;
  // The resolved, sorted links of many tasks: one query for the rows and one
  // per kind for the records.
  std::map<int64_t, std::vector<Link>> LinksFuerListe(const std::vector<int64_t>& taskIDs) const;

  // The choices of a kind for the task form (id, name, number), bounded;
  // projects active or paused, of the given businesses and those without
  // one when nurBetriebe is set.
  std::vector<Link> Auswahl(const std::string& art, const std::optional<std::vector<int64_t>>& nurBetriebe) const;

  // Files.
  int64_t DokumentHochladen(const std::filesystem::path& uploadsDir, int64_t taskID, const std::string& title,
                            const std::string& fileName, int64_t userID, std::istream& in) const;
  // The same in three steps for a save that stores the task and its files
  // in one transaction: the checks and the file first (Invalid for type and
  // size), the row on the transaction (the file takes the task's name),
  // after commit or rollback the file's name or its removal.
  DateiEntwurf DokumentVorbereiten(const std::filesystem::path& uploadsDir, const std::string& title,
                                   const std::string& fileName, std::istream& in) const;
  int64_t DokumentEintragenTx(db::Session& tx, const std::filesystem::path& uploadsDir, int64_t taskID,
                              int64_t userID, DateiEntwurf& d) const;
  void DokumentAbschliessen(const std::filesystem::path& uploadsDir, const DateiEntwurf& d, bool gespeichert) const;
  // What saves cut off at any moment left: files of committed rows get their
  // name, the others go once older than mindestAlter.
  void UnfertigeDateienAufraeumen(const std::filesystem::path& uploadsDir, std::chrono::seconds mindestAlter) const;
  std::vector<Dokument> Dokumente(int64_t taskID) const;
  Dokument DokumentHolen(int64_t taskID, int64_t id) const;
  void DokumentLoeschen(const std::filesystem::path& uploadsDir, int64_t taskID, int64_t id) const;
  // Files per task, of the given tasks only.
  std::map<int64_t, int64_t> AnzahlDokumente(const std::vector<int64_t>& taskIDs) const;
  // Removes the stored files of tasks deleted elsewhere; a file that cannot
  // be removed is logged and stays queued.
  void DateienAufraeumen(const std::filesystem::path& uploadsDir) const;

  const db::DB& DB;
};

}  // namespace kh::tasks
