// How small a buffer SQLGetData may be given for a column, by its SQL type:
// the plugin's rule, which the benchmark's plain ODBC loop follows too.
#ifndef ORVI_ODBC_COLUMNKIND_H
#define ORVI_ODBC_COLUMNKIND_H

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

// What a column's SQL type allows for the buffer length SQLGetData is given.
// The text that reaches the host must be what a read into the whole column
// buffer gives, so only a type whose text a driver can only cut may have a
// buffer sized to the room left in the row.
enum ColumnKind : unsigned char {
    // Character and binary data: a driver cuts the value to the buffer and
    // reports its full length, so a value that fits the room fits a buffer
    // of room + 1 and comes whole, and one that does not is left out either
    // way.
    kCutToFit,
    // Numbers, dates, times, intervals and GUIDs of a fixed size. A driver
    // may reshape these to the buffer it is given instead of cutting them:
    // MariaDB's writes CAST(1.5 AS DOUBLE) as "2" into 2 bytes, and
    // 2.5e-10 as "3e-10" into 6, both with SQL_SUCCESS, while it writes
    // "0.00000000025" when it has room. So they get at least
    // kFixedFormBytes: more than the longest character form any of them
    // has (a double in printf's %f notation, the longest, takes 317 bytes;
    // ODBC's display sizes for these types are at most 36), so their text
    // never depends on the buffer. The SQLite driver fills every buffer it
    // is given to the end, so the whole column buffer for every number
    // would cost more than reading the row.
    kFixedForm,
    // Exact decimals, whose text has no bound (PostgreSQL's numeric has up
    // to 147,455 digits before the point), and every type not named here,
    // including driver-specific ones: the whole column buffer.
    kWholeBuffer,
};

// The least buffer length for a kFixedForm column.
const std::uint32_t kFixedFormBytes = 512;

inline ColumnKind KindOf(SQLSMALLINT type) {
    switch (type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return kCutToFit;
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        // The ODBC 2 names that the driver manager reports to this plugin,
        // which sets no ODBC version, and the ODBC 3 ones.
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
        case SQL_GUID:
        case SQL_INTERVAL_YEAR:
        case SQL_INTERVAL_MONTH:
        case SQL_INTERVAL_DAY:
        case SQL_INTERVAL_HOUR:
        case SQL_INTERVAL_MINUTE:
        case SQL_INTERVAL_SECOND:
        case SQL_INTERVAL_YEAR_TO_MONTH:
        case SQL_INTERVAL_DAY_TO_HOUR:
        case SQL_INTERVAL_DAY_TO_MINUTE:
        case SQL_INTERVAL_DAY_TO_SECOND:
        case SQL_INTERVAL_HOUR_TO_MINUTE:
        case SQL_INTERVAL_HOUR_TO_SECOND:
        case SQL_INTERVAL_MINUTE_TO_SECOND:
            return kFixedForm;
        default:
            return kWholeBuffer;
    }
}

#endif
