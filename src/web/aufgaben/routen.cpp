#include "web/aufgaben/routen.h"

#include "web/aufgaben/aufgaben.h"

namespace kh::web {

void aufgabenRouten(Routen& r) {
  const auto z = Zugang::recht("tasks");
  // A task of a business the user may not see is refused before the
  // handler runs; tasks without a business only pass for users who see
  // every business.
  const auto t = Zugang::recht("tasks").datensatzVon("task", "id");
  r.get("/tasks", z, handleTasksList);
  r.get("/tasks/new", z, handleTaskNewForm);
  r.post("/tasks/new", z, handleTaskCreate);
  r.get("/tasks/{id}", t, handleTaskView);
  r.get("/tasks/{id}/edit", t, handleTaskEditForm);
  r.post("/tasks/{id}/edit", t, handleTaskUpdate);
  r.post("/tasks/{id}/complete", t, handleTaskComplete);
  r.post("/tasks/{id}/comment", t, handleTaskComment);
  r.post("/tasks/{id}/documents/upload", t, handleTaskDocumentUpload);
  r.get("/tasks/{id}/documents/{docId}/download", t, handleTaskDocumentDownload);
  r.post("/tasks/{id}/documents/{docId}/delete", t, handleTaskDocumentDelete);
}

}  // namespace kh::web
