#pragma once
// The document archive of the installation: documents with a category,
// tags and a history of versions, their files below uploads/documents.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::documents {

struct Document {
  int64_t ID = 0;
  std::string Title;
  std::optional<std::string> Description;
  std::optional<int64_t> CategoryID;
  std::optional<std::string> CategoryName;
  std::string FileName, FilePath, FileType;
  int64_t FileSize = 0;
  int64_t Version = 1;
  std::optional<std::string> Tags;
  std::optional<int64_t> UploadedBy;
  std::optional<std::string> UploadedByName;
  std::string CreatedAt, UpdatedAt;
  // None: the document belongs to every business.
  std::optional<int64_t> BetriebID;
  std::optional<std::string> BetriebName;

  int64_t SizeKB() const { return FileSize / 1024; }
  bool IsPDF() const;
  // Shown in the page only as raster images and plain text: a drawing or
  // page of the upload could carry script.
  bool IsPreviewableImage() const;
  bool IsPreviewableText() const;
};
BOOST_DESCRIBE_STRUCT(Document, (),
                      (ID, Title, Description, CategoryID, CategoryName, FileName, FilePath, FileType, FileSize,
                       Version, Tags, UploadedBy, UploadedByName, CreatedAt, UpdatedAt, BetriebID, BetriebName, SizeKB, IsPDF,
                       IsPreviewableImage, IsPreviewableText))

struct Version {
  int64_t ID = 0;
  int64_t Version = 0;
  std::string FilePath;
  int64_t FileSize = 0;
  std::optional<std::string> ChangeNotes, UploadedByName;
  std::string CreatedAt;
};
BOOST_DESCRIBE_STRUCT(Version, (), (ID, Version, FilePath, FileSize, ChangeNotes, UploadedByName, CreatedAt))

struct Category {
  int64_t ID = 0;
  std::string Name;
  std::optional<int64_t> ParentID;
  std::optional<std::string> ParentName;
  int64_t SortOrder = 0;
  int64_t DocCount = 0;
};
BOOST_DESCRIBE_STRUCT(Category, (), (ID, Name, ParentID, ParentName, SortOrder, DocCount))

struct UploadedFile {
  std::string OriginalName, Ext;
  int64_t Size = 0;
  std::string SavedPath;
};

struct ListResult {
  std::vector<Document> Documents;
  int64_t Total = 0;
  int64_t Page = 1, PerPage = 25, TotalPages = 1;
};
BOOST_DESCRIBE_STRUCT(ListResult, (), (Documents, Total, Page, PerPage, TotalPages))

struct NewDocument {
  std::string Title, Description;
  int64_t CategoryID = 0;
  std::string Tags;
  UploadedFile File;
  int64_t UserID = 0;
  int64_t BetriebID = 0;  // 0: every business
};

inline constexpr int64_t kMaxUpload = 52428800;

std::string MimeType(std::string_view ext);
bool ExtensionAllowed(std::string_view ext);
// The extension of an uploaded name: after the last dot, lower case; empty
// when a "/" or "\\" follows the dot or there is none.
std::string Extension(std::string_view name);
// Checks and stores one upload below uploads/documents under a new name of
// its own (seconds, a random part, the cleaned name; created exclusively,
// 0640). The size stored is what arrived.
UploadedFile SaveUploadedFile(const std::filesystem::path& uploadsDir, const std::string& name, int64_t declared,
                              std::istream& in);
// The stored JSON of a tags text; nullopt for none.
std::optional<std::string> tagsJSON(const std::string& text);

class Repository {
 public:
  Repository(const db::DB& db, std::filesystem::path uploadsDir)
      : DB(db), UploadsDir(std::move(uploadsDir)), Dialect(db.dialect()) {}

  // The businesses whose documents a user sees besides those of every
  // business; nullopt: all documents.
  using Betriebe = std::optional<std::vector<int64_t>>;

  ListResult List(const std::string& search, const std::string& categoryID, int64_t page,
                  const Betriebe& erlaubt = std::nullopt) const;
  std::vector<Document> Search(const std::string& query, const Betriebe& erlaubt = std::nullopt) const;
  Document Get(int64_t id) const;  // db::NoRows when missing
  std::vector<Version> Versions(int64_t id) const;
  struct Datei {
    std::string FilePath, FileName, FileType;
  };
  Datei VersionFile(int64_t id, int64_t version) const;
  // Document and version 1 in one transaction; on failure the stored file is removed.
  int64_t Create(const NewDocument& in) const;
  // With a file: the next version under the document's row lock, in one
  // transaction; on failure the new file is removed. Without one, only the
  // fields. A missing document with a file is an error (NotFound).
  // betriebID: below 0 keeps the stored business, 0 gives the document to
  // every business.
  void Update(int64_t id, const std::string& title, const std::string& description, int64_t categoryID,
              const std::string& tags, const std::optional<UploadedFile>& file, const std::string& changeNotes,
              int64_t userID, int64_t betriebID = -1) const;
  // The rows go in one transaction; the files of every version after the commit.
  void Delete(int64_t id) const;
  std::vector<Category> Categories() const;
  void SaveCategory(int64_t id, const std::string& name, int64_t parentID, int64_t sortOrder) const;
  void DeleteCategory(int64_t id) const;

  const db::DB& DB;
  std::filesystem::path UploadsDir;
  std::string Dialect;
};

}  // namespace kh::documents
