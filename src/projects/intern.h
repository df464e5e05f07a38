#pragma once
// Helpers shared by the files of the projects package; not for other packages.
#include <optional>
#include <string>

#include "common/log.h"
#include "db/db.h"
#include "money/money.h"
#include "projects/projects.h"

namespace kh::projects {

using money::RoundN;

std::optional<std::string> datumOpt(const db::Value& v);
// NULL for 0, an empty text, an amount of 0: the project tables' "not given".
db::Value idOderNull(int64_t id);
db::Value textOderNull(const std::string& s);
db::Value betragOderNull(double v);
// " AND (col IS NULL OR col IN (?,…))" for a restricted caller, "" for all;
// the ids are appended to p.
std::string betriebBedingung(const Betriebsauswahl& erlaubt, const std::string& spalte, db::Params& p);
// " FOR UPDATE" on MariaDB; SQLite's transaction holds the one write lock.
inline std::string sperre(const db::Dialect& d) { return d == db::kMariaDB ? " FOR UPDATE" : ""; }

// The net an entry e is billed with on its billing document: the invoice
// lines it carries there, so that an offer billed with some of its lines
// left out counts only what was billed; its own amount when it shares a
// line with other entries (grouped travel) or its lines are gone; NULL
// when it has no billing document.
inline constexpr const char* kRechnungswert =
    "CASE WHEN e.`billed_document_id` IS NULL THEN NULL WHEN EXISTS (SELECT 1 FROM `project_invoice_items` x JOIN "
    "`project_invoice_items` y ON y.`document_item_id` = x.`document_item_id` AND y.`project_entry_id` <> "
    "x.`project_entry_id` WHERE x.`project_entry_id` = e.`id` AND x.`document_id` = e.`billed_document_id`) THEN "
    "e.`amount` ELSE COALESCE((SELECT SUM(di.`line_net`) FROM `project_invoice_items` x JOIN `document_items` di ON "
    "di.`id` = x.`document_item_id` WHERE x.`project_entry_id` = e.`id` AND x.`document_id` = "
    "e.`billed_document_id`), e.`amount`) END";

// The entry e is billed by a finalised document: its value counts through
// that document, for the project the document names (AbgerechnetNettoSQL),
// not here.
inline constexpr const char* kImAbgerechnetenBeleg =
    "EXISTS (SELECT 1 FROM `documents` bx WHERE bx.`id` = e.`billed_document_id` AND COALESCE(bx.`is_locked`, 0) = 1)";

}  // namespace kh::projects
