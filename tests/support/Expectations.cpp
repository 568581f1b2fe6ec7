/*
 * Supplies the SQL and diagnostic texts that differ by driver, chosen on each call from
 * support::CurrentBackend(). The message functions handle PostgreSQL and MariaDB inside a switch,
 * and SQLite breaks out to the return below it. MariaDB texts start with a prefix read from a live
 * failure, so the data source must be set up before they are requested.
 */
#include "Expectations.h"

#include "DataSource.h"

namespace expect {
namespace {

using support::Backend;

// MariaDB's driver puts its own version and the server's in front of every
// message ("[ma-3.1.15][10.11.19-MariaDB-...]"); they change with every
// package update, so they are taken from a message of the driver itself.
std::string MariadbPrefix() {
    const std::string message = support::FailureOf(kSyntaxErrorSql);
    const std::size_t first = message.find(']');
    // A missing first bracket stays npos here, because npos + 1 would wrap to 0 and search from
    // the start again. For "[a][b]text", first is 2 and second is 5, so the prefix is the six
    // characters "[a][b]"; with fewer than two brackets it is empty.
    const std::size_t second = first == std::string::npos ? first : message.find(']', first + 1);
    return second == std::string::npos ? std::string() : message.substr(0, second + 1);
}

}  // namespace

const char* MissingTableSql() {
    return support::CurrentBackend() == Backend::kMariadb ? "SELECT * FROM vuk.orvi_no_such_table"
                                                          : "SELECT * FROM orvi_no_such_table";
}

// The table name here must match the one in MissingTableSql, including the "vuk." qualifier on
// MariaDB.
std::string MissingTableMessage() {
    switch (support::CurrentBackend()) {
        case Backend::kPostgres:
            return "ERROR: relation \"orvi_no_such_table\" does not exist;\n"
                   "Error while executing the query";
        case Backend::kMariadb:
            return MariadbPrefix() + "Table 'vuk.orvi_no_such_table' doesn't exist";
        case Backend::kSqlite:
            break;
    }
    return "[SQLite]no such table: orvi_no_such_table (1)";
}

// These texts quote kSyntaxErrorSql, so changing that statement means changing all three.
std::string SyntaxErrorMessage() {
    switch (support::CurrentBackend()) {
        case Backend::kPostgres:
            return "ERROR: syntax error at or near \"SELEC\";\n"
                   "Error while executing the query";
        case Backend::kMariadb:
            return MariadbPrefix() +
                   "You have an error in your SQL syntax; check the manual that corresponds to "
                   "your MariaDB server version for the right syntax to use near 'SELEC 1' at "
                   "line 1";
        case Backend::kSqlite:
            break;
    }
    return "[SQLite]near \"SELEC\": syntax error (1)";
}

// The table needs a key column named a and an unnamed primary key, since PostgreSQL then names the
// constraint itself: table "t" gives "t_pkey". MariaDB's text uses neither name.
std::string DuplicateKeyMessage(const std::string& table) {
    switch (support::CurrentBackend()) {
        case Backend::kPostgres:
            return "ERROR: duplicate key value violates unique constraint \"" + table +
                   "_pkey\"\nDETAIL: Key (a)=(1) already exists.;\nError while executing the query";
        case Backend::kMariadb:
            return MariadbPrefix() + "Duplicate entry '1' for key 'PRIMARY'";
        case Backend::kSqlite:
            break;
    }
    return "[SQLite]UNIQUE constraint failed: " + table + ".a (19)";
}

const char* LongTextType() {
    // MariaDB's TEXT holds at most 65,535 bytes.
    return support::CurrentBackend() == Backend::kMariadb ? "LONGTEXT" : "TEXT";
}

}  // namespace expect
