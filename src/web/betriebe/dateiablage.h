#pragma once
// Storing the logo and letterhead files of a business below the uploads
// directory. The content decides what a file is: images are sniffed and
// their header checked before anything is written, PDFs must carry
// "%PDF-" near the start. A replaced file is removed only after the new
// path is recorded, so the business never names a missing file.
#include <cstdint>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::web {

class Server;

inline constexpr int64_t kLogoGrenze = 10 << 20;
inline constexpr int64_t kBriefpapierGrenze = 20 << 20;
inline constexpr int64_t kSchriftGrenze = 8 << 20;

// The extension of an uploaded file name after the last "." of its last
// segment ("/" or "\"), lower-cased, without the dot; "" when none.
std::string uploadEndung(std::string_view name);
// The bytes of an uploaded file; throws "Datei ist größer als %d MB" past
// the limit, "Datei konnte nicht gelesen werden: …" when unreadable.
std::string readMultipartFile(const httpd::FileHeader& f, int64_t limit);
// The extension to store a logo under, from its content: "png", "jpg",
// "gif", "webp" or "pdf". Throws the German reason.
std::string logoArtPruefen(std::string_view bytes);
// Writes the bytes (mode 0644) to the stored path, creating the folder.
void uploadSchreiben(Server& s, const std::string& stored, std::string_view bytes);
// Removes a stored file; a failure is ignored (the file may be gone).
void uploadEntfernen(Server& s, const std::string& stored);

// The business form's logo upload: checks, writes, records the path with
// the sizes, then removes the previous file. Throws the German reason.
void storeBetriebLogoUpload(Server& s, int64_t betriebID, const httpd::FileHeader& f, double widthMM,
                            double heightMM);
void deleteBetriebLogoFile(Server& s, int64_t betriebID);
// The business form's letterhead upload (first page or all pages).
void storeBetriebLetterheadPdfUpload(Server& s, int64_t betriebID, const httpd::FileHeader& f, bool backgroundOnly);
// Checks and writes a letterhead PDF of the kind ("letterhead" or
// "letterhead_followup"); returns the stored path, which the caller
// records before it removes the replaced file.
std::string briefpapierDateiSpeichern(Server& s, int64_t betriebID, const httpd::FileHeader& f,
                                      const std::string& kind);
// The follow-page letterhead (pages 2 on): stored and recorded, the
// replaced file removed afterwards; or removed and its path cleared.
void storeFolgeseitenBriefpapier(Server& s, int64_t betriebID, const httpd::FileHeader& f);
void deleteFolgeseitenBriefpapier(Server& s, int64_t betriebID);

}  // namespace kh::web
