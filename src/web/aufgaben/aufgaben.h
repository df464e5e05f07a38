#pragma once
// The task pages: list, form, view, completion, comments, links and files.
#include <optional>
#include <vector>

#include "httpd/http.h"
#include "tasks/tasks.h"

namespace kh::web {

class Server;

void handleTasksList(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskView(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskComplete(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskComment(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskDocumentUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskDocumentDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleTaskDocumentDelete(Server& s, httpd::Request& r, httpd::Response& w);

// Links as the signed-in user may see and store them.
bool aufgabenLinkSichtbar(Server& s, const httpd::Request& r, const tasks::Link& l);
std::vector<tasks::Link> aufgabenLinksSichtbar(Server& s, const httpd::Request& r, const std::vector<tasks::Link>& l);
std::vector<tasks::Link> aufgabenLinksPruefen(Server& s, const httpd::Request& r, const std::vector<tasks::Link>& l);
std::vector<tasks::Link> aufgabenLinksAusFormular(httpd::Request& r);

// The uploads of the form field "dokumente" as files of the task; failures
// as one error flash. Answers the number stored.
int aufgabenDateienSpeichern(Server& s, httpd::Response& w, httpd::Request& r, int64_t taskID, int64_t userID);
// The same in the steps of a save that writes the task, its links and its
// files in one transaction: the uploads checked and written (refusals as
// one error flash), their rows on the transaction, after commit or
// rollback their names or their removal.
std::vector<tasks::DateiEntwurf> aufgabenDateienVorbereiten(Server& s, httpd::Response& w, httpd::Request& r);
void aufgabenDateienEintragenTx(Server& s, db::Session& tx, int64_t taskID, int64_t userID,
                                std::vector<tasks::DateiEntwurf>& dateien);
void aufgabenDateienAbschliessen(Server& s, const std::vector<tasks::DateiEntwurf>& dateien, bool gespeichert);
// The task of the path's "id"; 404 and nullopt when there is none.
std::optional<tasks::Task> aufgabeAusAdresse(Server& s, httpd::Response& w, httpd::Request& r);

}  // namespace kh::web
