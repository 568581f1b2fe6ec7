#include "FetchRowCase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "FakeOdbc.h"
#include "OdbcLink.h"

namespace fuzz {
namespace {

const char kQuery[] = "SELECT fuzz";
const std::size_t kGuardBytes = 64;
const unsigned char kUntouched = 0x5A;
const std::uint64_t kPieceBytes = 65535;  // what one SQLGetData call fits in the link's buffer

// Reads the input as a stream of numbers; past the end every number is 0, so
// any input, even an empty one, makes a complete case.
class Input {
public:
    Input(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count), at(0) {}
    std::uint32_t Byte() { return at < size ? data[at++] : 0u; }
    std::uint32_t Word() { return Byte() | Byte() << 8; }
    std::uint32_t Long() { return Word() | Word() << 16; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

std::uint32_t PickCapacity(Input& in) {
    switch (in.Byte() % 7) {
        case 0:
            return in.Byte() % 8;
        case 1:
            return in.Byte();
        case 2:
            return in.Word() % 4096;
        case 3:
            return 65533 + in.Byte() % 6;
        case 4:
            return 131068 + in.Byte() % 8;
        case 5:
            return 196601 + in.Byte() % 8;
        default:
            return in.Long() % 300000;
    }
}

std::size_t PickSize(Input& in) {
    switch (in.Byte() % 8) {
        case 0:
            return 0;
        case 1:
        case 2:
        case 3:
            return in.Byte() % 32;
        case 4:
            return in.Word() % 1024;
        case 5:
            return 65533 + in.Byte() % 6;
        case 6:
            return 131068 + in.Byte() % 8;
        default:
            return in.Long() % 200000;
    }
}

SQLLEN PickReportedLength(Input& in, std::size_t size) {
    const SQLLEN actual = static_cast<SQLLEN>(size);
    switch (in.Byte() % 12) {
        case 0:
            return SQL_NO_TOTAL;
        case 1:
            return SQL_NULL_DATA;
        case 2:
            return -2 - static_cast<SQLLEN>(in.Word());
        case 3:
            return actual + 1;
        case 4:
            return actual > 0 ? actual - 1 : 0;
        case 5:
            return actual + static_cast<SQLLEN>(in.Word());
        case 6:
            return actual / 2;
        case 7:
            return 0;
        case 8:
            return 65535 + static_cast<SQLLEN>(in.Byte() % 3);
        case 9:
            return INT32_MAX;
        case 10:
            return static_cast<SQLLEN>(in.Long());
        default:
            return static_cast<SQLLEN>(static_cast<std::uint64_t>(1) << 40);
    }
}

fake::Value PickValue(Input& in) {
    const std::uint32_t kind = in.Byte();
    if (kind % 8 == 0) {
        return fake::Null();
    }
    if (kind % 8 == 1) {
        static const SQLRETURN failures[] = {SQL_ERROR, SQL_NO_DATA, SQL_INVALID_HANDLE};
        return fake::Failing(failures[in.Byte() % 3]);
    }
    fake::Value value;
    const std::size_t size = PickSize(in);
    const std::uint32_t seed = in.Byte() | 1u;
    value.bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        value.bytes[i] = static_cast<char>('a' + (i * seed) % 26);
    }
    // A few bytes that a text copy could trip on: NUL, the separator, a
    // line feed, and a byte with the high bit set.
    static const char special[] = {'\0', static_cast<char>(0xAC), '\n', static_cast<char>(0xFF)};
    for (std::uint32_t n = in.Byte() % 4; n > 0 && size > 0; --n) {
        const std::size_t at = in.Long() % size;
        value.bytes[at] = special[in.Byte() % 4];
    }
    if (kind & 0x10) {
        value.overrideLength = true;
        value.reportedLength = PickReportedLength(in, size);
    }
    if (kind & 0x20) {
        // A read that succeeds but reports the other success result than a
        // well-behaved driver would.
        value.overrideResult = true;
        value.result = (kind & 0x40) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    // A driver that fits the value to a buffer too small for it, as MariaDB's
    // does with numbers. Which columns may hold one is settled with the
    // column types (KeepFittingWhereTheTypeAllows).
    if ((kind & 0x08) != 0 && size < kPieceBytes) {
        value.fitsToBuffer = true;
    }
    return value;
}

// The SQL types SQLDescribeCol reports: text and binary, which drivers cut;
// fixed-size numbers and times; exact decimals; a type of the driver's own.
const SQLSMALLINT kColumnTypes[] = {
    SQL_VARCHAR, SQL_LONGVARCHAR,    SQL_WVARCHAR, SQL_VARBINARY, SQL_INTEGER,
    SQL_DOUBLE,  SQL_TYPE_TIMESTAMP, SQL_DECIMAL,  SQL_NUMERIC,   -150};
bool Fixed(SQLSMALLINT type) {
    return type == SQL_INTEGER || type == SQL_DOUBLE || type == SQL_TYPE_TIMESTAMP;
}
bool CutToFit(SQLSMALLINT type) {
    return type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WVARCHAR ||
           type == SQL_VARBINARY;
}

// What the link relies on, and so all a fitting driver may do: text and
// binary values are cut, never fitted, and a fixed-size type's character form
// is shorter than the link's least buffer for it (512 bytes). Exact decimals
// and unknown types may be fitted at any length.
void KeepFittingWhereTheTypeAllows(fake::Statement& statement) {
    for (fake::Row& row : statement.rows) {
        for (std::size_t k = 0; k < row.values.size(); ++k) {
            fake::Value& value = row.values[k];
            const SQLSMALLINT type =
                k < statement.columnTypes.size() ? statement.columnTypes[k] : SQL_VARCHAR;
            const bool fixed = Fixed(type);
            if (statement.describeColResult != SQL_SUCCESS) {
                continue;  // every column gets the whole buffer
            }
            if (CutToFit(type) || (fixed && value.bytes.size() >= 511)) {
                value.fitsToBuffer = false;
            }
        }
    }
}

fake::Row PickRow(Input& in) {
    static const SQLRETURN results[] = {SQL_SUCCESS,           SQL_SUCCESS, SQL_SUCCESS,
                                        SQL_SUCCESS_WITH_INFO, SQL_NO_DATA, SQL_ERROR};
    fake::Row row;
    row.fetchResult = results[in.Byte() % 6];
    const std::uint32_t columns = in.Byte();
    if (columns == 255) {
        // A wide row of short values, mostly to run the separator logic many
        // times against the capacity.
        for (std::size_t k = 0; k < 1600; ++k) {
            row.values.push_back(k % 5 == 4 ? fake::Null() : fake::Text(std::string(k % 4, 'w')));
        }
    } else {
        for (std::uint32_t k = columns % 12; k > 0; --k) {
            row.values.push_back(PickValue(in));
        }
    }
    return row;
}

// The row rules, written from the driver's side: what one fetch must give.
// Not the rules on plain values of tests/support/Text.h: this model also
// follows what a driver reports apart from what it hands over (lengths,
// pieces, NULs, failed reads), and the libFuzzer build compiles this file on
// its own.
struct Expected {
    std::int32_t count = -1;
    std::string text;
    bool failed = false;  // FetchFailed() after the fetch
    // A failed fetch ends the result: every later fetch finds no row.
    bool endsResult = false;
};

// The columns the link binds, by column number, with their buffer lengths
// (0: not bound): when the driver binds at all, reports SQL_GD_BOUND and
// every column could be described, the fixed-size ones with 512 bytes and
// text and binary with 64, as long as the link's slots and bytes for them
// last; where SQLGetData may not read a column before a bound one, only the
// leading run.
std::vector<SQLLEN> BoundColumns(const fake::Statement& statement, std::uint64_t columns) {
    std::vector<SQLLEN> bound(columns + 1, 0);
    const SQLUINTEGER extensions = fake::script().getDataExtensions;
    if (!fake::script().bindsColumns || (extensions & SQL_GD_BOUND) == 0 ||
        statement.describeColResult != SQL_SUCCESS) {
        return bound;
    }
    const bool anyColumn = (extensions & SQL_GD_ANY_COLUMN) != 0;
    int slots = 0;
    SQLLEN used = 0;
    for (std::uint64_t k = 1; k <= columns && k <= OdbcLink::kTypedColumns; ++k) {
        const SQLSMALLINT type =
            k <= statement.columnTypes.size() ? statement.columnTypes[k - 1] : SQL_VARCHAR;
        const SQLLEN bytes = Fixed(type) ? 512 : CutToFit(type) ? 64 : 0;
        if (bytes != 0 && slots < RowReader::kBoundColumns &&
            used + bytes <= SQLLEN{RowReader::kBindingBytes}) {
            bound[k] = bytes;
            ++slots;
            used += bytes;
        } else if (!anyColumn) {
            break;
        }
    }
    return bound;
}

Expected Model(const fake::Statement& statement, std::size_t rowIndex, std::uint32_t capacity) {
    Expected expected;
    if (rowIndex >= statement.rows.size()) {
        return expected;
    }
    std::uint64_t columns = 0;
    if (statement.numResultColsResult == SQL_SUCCESS) {
        columns = statement.columnCount >= 0 ? static_cast<std::uint64_t>(statement.columnCount)
                                             : statement.rows[0].values.size();
        // No columns: a statement without rows, which no fetch reads from.
        if (columns == 0) {
            return expected;
        }
    }
    const std::vector<SQLLEN> bound = BoundColumns(statement, columns);
    const fake::Row& row = statement.rows[rowIndex];
    if (!SQL_SUCCEEDED(row.fetchResult)) {
        expected.failed = row.fetchResult != SQL_NO_DATA;
        expected.endsResult = expected.failed;
        return expected;
    }
    std::uint64_t count = 0;
    for (std::uint64_t k = 1; k <= columns; ++k) {
        const fake::Value* value = k <= row.values.size() ? &row.values[k - 1] : nullptr;
        const bool readable = value != nullptr && !value->isNull &&
                              !(value->overrideResult && !SQL_SUCCEEDED(value->result));
        const SQLLEN reported = !readable               ? SQL_NULL_DATA
                                : value->overrideLength ? value->reportedLength
                                                        : static_cast<SQLLEN>(value->bytes.size());
        // A bound value that SQLFetch did not cut (its length below its
        // buffer's) is taken as it is; one that it cut is read again like an
        // unbound one, unless its length shows that it cannot fit. SQLFetch
        // ignores a failure to fill a bound column, as a driver that leaves
        // the column's length unwritten: the value is left out unread.
        const bool readAgain =
            bound[k] != 0 && readable && reported != SQL_NULL_DATA &&
            (reported < 0 || reported >= bound[k]) &&
            (reported < 0 || count + static_cast<std::uint64_t>(reported) <= capacity);
        // A column past the values of the row fails to read in the fake, as
        // a failing value does (SQL_NO_DATA is no failure).
        if ((bound[k] == 0 || readAgain) &&
            (value == nullptr || (value->overrideResult && !SQL_SUCCEEDED(value->result) &&
                                  value->result != SQL_NO_DATA))) {
            expected.failed = true;
        }
        if (readable) {
            const std::uint64_t size = value->bytes.size();
            if (reported >= 0 && count + static_cast<std::uint64_t>(reported) <= capacity) {
                const std::uint64_t length = static_cast<std::uint64_t>(reported);
                // What the driver hands over: up to the reported length, or
                // only the first piece when it says SQL_SUCCESS (the value is
                // complete) after that piece.
                std::uint64_t delivered = size < length ? size : length;
                if (value->overrideResult && value->result == SQL_SUCCESS && length > kPieceBytes &&
                    delivered > kPieceBytes) {
                    delivered = kPieceBytes;
                }
                const std::size_t bytes = static_cast<std::size_t>(delivered);
                const void* nul = std::memchr(value->bytes.data(), '\0', bytes);
                expected.text.append(value->bytes.data(),
                                     nul != nullptr
                                         ? static_cast<std::size_t>(static_cast<const char*>(nul) -
                                                                    value->bytes.data())
                                         : bytes);
                count += length;
            }
        }
        if (k != columns && count < capacity) {
            expected.text.push_back(static_cast<char>(0xAC));
            ++count;
        }
    }
    expected.count = static_cast<std::int32_t>(count);
    return expected;
}

std::string Describe(std::size_t fetch, std::uint32_t capacity, const char* what) {
    char line[160];
    std::snprintf(line, sizeof line, "fetch %zu, capacity %u: %s", fetch, capacity, what);
    return line;
}

}  // namespace

std::string RunFetchRowCase(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    fake::Reset();
    fake::Statement statement;
    statement.sql = kQuery;
    statement.hasResult = true;
    const std::uint32_t shape = in.Byte();
    if (shape & 0x80) {
        statement.columnCount = static_cast<int>(shape % 16);
    }
    if (shape % 32 == 1) {
        statement.numResultColsResult = SQL_ERROR;
    }
    if (shape % 32 == 2) {
        statement.describeColResult = SQL_ERROR;
    }
    for (std::uint32_t rows = 1 + in.Byte() % 4; rows > 0; --rows) {
        statement.rows.push_back(PickRow(in));
    }
    // Drawn last, so that the corpus keeps its meaning; mixed with the shape,
    // so that an input used up by then still gets types of every kind.
    for (std::uint32_t k = 0; k < 12; ++k) {
        statement.columnTypes.push_back(
            kColumnTypes[(in.Byte() + shape + 3 * k) % std::size(kColumnTypes)]);
    }
    KeepFittingWhereTheTypeAllows(statement);
    // How the driver binds, from bits of the shape that nothing else reads,
    // so that the corpus keeps its meaning: not at all, or SQLFetch filling
    // the bound columns, with SQLGetData allowed for a bound column and
    // before one, for a bound column only, or for neither.
    const std::uint32_t binding = (shape >> 5) % 4;
    fake::script().bindsColumns = binding != 0;
    // 1: every rule a driver here reports; 2: SQLGetData for bound columns
    // only after the last one; 3: not for bound columns, so nothing is bound.
    static const SQLUINTEGER kExtensions[] = {0,
                                              SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND,
                                              SQL_GD_BOUND, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER};
    fake::script().getDataExtensions = kExtensions[binding];
    fake::script().statements.push_back(statement);
    const fake::Statement& scripted = fake::script().statements.back();

    static OdbcLink link;
    if (link.Connect("vuk", 10) != 1 || link.Execute(kQuery) != 1) {
        return "the fake did not connect or execute";
    }
    // ORVI_FUZZ_TRACE=1 prints every fetch, for looking into a saved input.
    static const bool trace = std::getenv("ORVI_FUZZ_TRACE") != nullptr;
    std::string failure;
    std::vector<unsigned char> buffer;
    bool ended = false;
    for (std::size_t fetch = 0; fetch <= scripted.rows.size() && failure.empty(); ++fetch) {
        const std::uint32_t capacity = PickCapacity(in);
        buffer.assign(capacity + 1 + kGuardBytes, kUntouched);
        char* text = reinterpret_cast<char*>(buffer.data());
        const std::int32_t count = link.FetchRow(text, capacity);
        const Expected expected = ended ? Expected() : Model(scripted, fetch, capacity);
        ended = ended || expected.endsResult;
        if (trace) {
            std::fprintf(stderr, "fetch %zu, capacity %u: %d (expected %d, text of %zu bytes)\n",
                         fetch, capacity, static_cast<int>(count), static_cast<int>(expected.count),
                         expected.text.size());
        }

        const void* nul = std::memchr(text, '\0', capacity + 1);
        if (nul == nullptr) {
            failure = Describe(fetch, capacity, "no NUL within capacity + 1 bytes");
            break;
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
        for (std::size_t i = length + 1; i < buffer.size(); ++i) {
            if (buffer[i] != kUntouched) {
                failure = Describe(fetch, capacity,
                                   i > capacity ? "a guard byte past capacity + 1 was written"
                                                : "a byte after the text's NUL was written");
                break;
            }
        }
        if (!failure.empty()) {
            break;
        }
        if (count != expected.count) {
            char what[96];
            std::snprintf(what, sizeof what, "byte count %d, expected %d", static_cast<int>(count),
                          static_cast<int>(expected.count));
            failure = Describe(fetch, capacity, what);
        } else if (std::string(text, length) != expected.text) {
            char what[96];
            std::snprintf(what, sizeof what, "text of %zu bytes differs from the expected %zu",
                          length, expected.text.size());
            failure = Describe(fetch, capacity, what);
        } else if (link.FetchFailed() != expected.failed) {
            failure = Describe(fetch, capacity,
                               expected.failed ? "a failed read went unreported"
                                               : "a failure was reported where none was");
        }
    }
    link.Disconnect();
    if (failure.empty() && fake::calls().columnOutOfRange) {
        failure = "a column past the count, or one already read, was asked for";
    }
    if (failure.empty() && fake::calls().openHandles != 0) {
        failure = "handles left open after Disconnect";
    }
    return failure;
}

}  // namespace fuzz
