#pragma once
// Statements that MariaDB gets as text every time, never as a prepared
// statement. MariaDB (10.11) loses the index-only read of an index that
// holds a generated column when it runs a prepared statement again after
// the connection read a column of that table the index lacks, as every
// page does: each entry the statement passes then reads its row too, about
// eight times the time (the open invoices' 25,000 entries 40 ms instead of
// 4). Sent as text the statement is planned afresh each time and reads the
// index alone. A statement that passes many entries of such an index (a
// page asked by its number) begins with this comment; its values are bound
// into the text as every statement without a prepared form is. SQLite
// ignores it.
#include <string_view>

namespace kh::db {

inline constexpr std::string_view kAlsText = "/* als Text */ ";

inline bool alsText(std::string_view sql) { return sql.substr(0, kAlsText.size()) == kAlsText; }

}  // namespace kh::db
