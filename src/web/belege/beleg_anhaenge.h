#pragma once
// Files of their own on sales documents: the attachment box of the document
// page, upload, delivery and deletion, and the hand-over of the chosen
// attachments to a document mail (as files or embedded in the e-invoice).
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "betriebe/belege/beleg_anhang.h"
#include "httpd/http.h"
#include "mail/mime.h"
#include "projects/projects.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

// A project document offered in the take-over dialog.
struct projektDokWahl {
  projects::ProjectDocument Dok;
  bool Angehaengt = false;  // one of the document's attachments came from it
  bool ZuGross = false;     // above the size limit of one attachment
  bool TypFremd = false;    // its extension is not allowed for attachments
  bool Waehlbar() const { return !Angehaengt && !ZuGross && !TypFremd; }
};

// The view model of the attachment box; the document page puts it under
// the key "Anhaenge" (templates "beleg_anhaenge" and "beleg_anhaenge_forms").
struct anhangBox {
  bool Aktiv = false;
  int64_t DocumentID = 0;
  std::vector<betriebe::BelegAnhang> Anhaenge;
  double GesamtMB = 0;
  double RestMB = 0;
  bool Darf = false;
  std::string Accept;
  int64_t MaxDateiMB = 0;
  int64_t MaxGesamMB = 0;
  int64_t RestBytes = 0;
  // The project's documents offered for taking over (only with "projects.view").
  int64_t ProjektID = 0;
  std::string ProjektLabel;
  std::vector<projektDokWahl> ProjektDokumente;
  std::vector<projects::DokKategorie> ProjektKategorien;
};
// The box as the page's view data under "Anhaenge".
tmpl::Value anhangBoxWert(const anhangBox& box);

inline constexpr const char* kAnhangAccept =
    ".pdf,.png,.jpg,.jpeg,.gif,.webp,.csv,.txt,.xml,.xlsx,.xls,.ods,.docx,.doc,.odt,.zip";

// The permission that guards the attachments of a document type.
const char* anhangArtRecht(const std::string& art);

// The box of the document (none: the empty box); reads only. anhaenge
// false: the caller knows the document has none, and they are not read.
anhangBox anhangBoxDaten(Server& s, const httpd::Request& r, const betriebe::Document* d, bool anhaenge = true);

// The chosen attachments (auswahl null: all) for a mail. Mode "ohne":
// nothing; "einbetten" with an XML-carrying format: the embeddable ones
// become the document's e-invoice attachments and the rest mail files;
// any other mode: all as mail files. The document's e-invoice attachments
// are set anew in every case. Throws kh::Error when the list or a file
// cannot be read.
struct BelegAnhaengeVersand {
  std::vector<mail::Attachment> Anhaenge;
  std::string Hinweis;
};
BelegAnhaengeVersand belegAnhaengeFuerVersand(Server& s, betriebe::Document& d, const std::set<int64_t>* auswahl,
                                              const std::string& modus, bool mitXML);

void handleBelegAnhangUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegAnhangAusProjekt(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegAnhangDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegAnhangDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBelegAnhangDownload(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
