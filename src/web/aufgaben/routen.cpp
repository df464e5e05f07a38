#include "web/aufgaben/routen.h"

#include "web/aufgaben/aufgaben.h"

namespace kh::web {

void aufgabenRouten(Routen& r) {
  const auto z = Zugang::recht("tasks");
  r.get("/tasks", z, handleTasksList);
  r.get("/tasks/new", z, handleTaskNewForm);
  r.post("/tasks/new", z, handleTaskCreate);
  r.get("/tasks/{id}", z, handleTaskView);
  r.get("/tasks/{id}/edit", z, handleTaskEditForm);
  r.post("/tasks/{id}/edit", z, handleTaskUpdate);
  r.post("/tasks/{id}/complete", z, handleTaskComplete);
  r.post("/tasks/{id}/comment", z, handleTaskComment);
  r.post("/tasks/{id}/documents/upload", z, handleTaskDocumentUpload);
  r.get("/tasks/{id}/documents/{docId}/download", z, handleTaskDocumentDownload);
  r.post("/tasks/{id}/documents/{docId}/delete", z, handleTaskDocumentDelete);
}

}  // namespace kh::web
