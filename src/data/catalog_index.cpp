#include "data/catalog_index.h"

#include "db/background.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace talmir::data {

struct CatalogWatch;

namespace {

constexpr char kEndOfSegment = '\x1e';
constexpr char kBetweenValues = '\x1f';
// Changed products read on the screen's thread at the next search; past this the index is built anew.
constexpr std::size_t kMaxNoted = 5'000;
// Products kept beside the built index before a new build folds them in (off the screen's thread).
constexpr std::size_t kMaxChanged = 20'000;
constexpr int kMaxLimit = 1000; // larger pages go to the statement
constexpr int kMaxTextBytes = 2000; // so is text long enough to hit SQLite's LIKE limits
constexpr int kIdsPerStatement = 500;
constexpr std::size_t kStockCaches = 4;
constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;

const char* const kTouchFunction = "talmir_catalogo_tocado";

// Kept in step with the columns the index reads: updates that leave them as they were, or touch other
// columns, do not concern it. A replacing insert deletes the row it collides with without firing delete
// triggers (recursive_triggers is off), so the owner of that row is noted before the insert.
const char* const kTriggers = R"sql(
CREATE TEMP TRIGGER talmir_idx_products_ai AFTER INSERT ON main.products
BEGIN SELECT talmir_catalogo_tocado(0, NEW.id); END;
CREATE TEMP TRIGGER talmir_idx_products_au AFTER UPDATE OF id, description, search_text, short_name,
  internal_code, brand_name, active_ingredients, therapeutic_uses, is_active, current_price_usd, product_type
  ON main.products
  WHEN OLD.id IS NOT NEW.id OR OLD.description IS NOT NEW.description OR OLD.search_text IS NOT NEW.search_text
    OR OLD.short_name IS NOT NEW.short_name OR OLD.internal_code IS NOT NEW.internal_code
    OR OLD.brand_name IS NOT NEW.brand_name OR OLD.active_ingredients IS NOT NEW.active_ingredients
    OR OLD.therapeutic_uses IS NOT NEW.therapeutic_uses OR OLD.is_active IS NOT NEW.is_active
    OR (OLD.current_price_usd IS NULL) <> (NEW.current_price_usd IS NULL) OR OLD.product_type IS NOT NEW.product_type
BEGIN SELECT talmir_catalogo_tocado(0, OLD.id); SELECT talmir_catalogo_tocado(0, NEW.id); END;
CREATE TEMP TRIGGER talmir_idx_products_ad AFTER DELETE ON main.products
BEGIN SELECT talmir_catalogo_tocado(0, OLD.id); END;
CREATE TEMP TRIGGER talmir_idx_barcodes_bi BEFORE INSERT ON main.product_barcodes
BEGIN SELECT talmir_catalogo_tocado(0, product_id) FROM main.product_barcodes WHERE id = NEW.id; END;
CREATE TEMP TRIGGER talmir_idx_barcodes_ai AFTER INSERT ON main.product_barcodes
BEGIN SELECT talmir_catalogo_tocado(0, NEW.product_id); END;
CREATE TEMP TRIGGER talmir_idx_barcodes_au AFTER UPDATE ON main.product_barcodes
BEGIN SELECT talmir_catalogo_tocado(0, OLD.product_id); SELECT talmir_catalogo_tocado(0, NEW.product_id); END;
CREATE TEMP TRIGGER talmir_idx_barcodes_ad AFTER DELETE ON main.product_barcodes
BEGIN SELECT talmir_catalogo_tocado(0, OLD.product_id); END;
CREATE TEMP TRIGGER talmir_idx_lots_bi BEFORE INSERT ON main.inventory_lots
BEGIN SELECT talmir_catalogo_tocado(1, product_id) FROM main.inventory_lots WHERE id = NEW.id; END;
CREATE TEMP TRIGGER talmir_idx_lots_ai AFTER INSERT ON main.inventory_lots
BEGIN SELECT talmir_catalogo_tocado(1, NEW.product_id); END;
CREATE TEMP TRIGGER talmir_idx_lots_au AFTER UPDATE OF id, product_id, branch_id, status, quantity_available,
  expiration_date, expiry_signal ON main.inventory_lots
  WHEN OLD.id IS NOT NEW.id OR OLD.product_id IS NOT NEW.product_id OR OLD.branch_id IS NOT NEW.branch_id
    OR OLD.status IS NOT NEW.status OR (OLD.quantity_available > 0) IS NOT (NEW.quantity_available > 0)
    OR OLD.expiration_date IS NOT NEW.expiration_date OR OLD.expiry_signal IS NOT NEW.expiry_signal
BEGIN SELECT talmir_catalogo_tocado(1, OLD.product_id); SELECT talmir_catalogo_tocado(1, NEW.product_id); END;
CREATE TEMP TRIGGER talmir_idx_lots_ad AFTER DELETE ON main.inventory_lots
BEGIN SELECT talmir_catalogo_tocado(1, OLD.product_id); END;
)sql";

// The expressions are SQLite's own, so the flags mean exactly what the search statement tests.
const char* const kProducts = "SELECT id, description, search_text, short_name, internal_code, brand_name,"
                              " active_ingredients, therapeutic_uses, is_active = 1, current_price_usd IS NOT NULL,"
                              " product_type = 'service' FROM products";
const char* const kBarcodes = "SELECT product_id, barcode FROM product_barcodes";
// Lots that count as stock whatever the hour; the expiry is compared with "now" at search time.
const char* const kLots = "SELECT l.product_id, l.branch_id, julianday(l.expiration_date) FROM inventory_lots l"
                          " WHERE l.status = 'available' AND l.quantity_available > 0"
                          " AND (l.expiry_signal IS NULL OR l.expiry_signal <> 'EXPIRED')";

// SQLite's julianday() of an instant: integer milliseconds from the Julian epoch, divided the same way.
double julianDayOf(const QDateTime& instant)
{
    return static_cast<double>(instant.toMSecsSinceEpoch() + 210866760000000LL) / 86400000.0;
}

// LIKE without ICU folds ASCII letters only; folding both sides the same way keeps its answers.
void foldInto(std::string& out, std::string_view text)
{
    const std::size_t at = out.size();
    out.resize(at + text.size());
    char* write = out.data() + at;
    for (const char c : text)
        *write++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string folded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    foldInto(out, text);
    return out;
}

inline void prefetch(const void* address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// The first four bytes of `text` as one number, the first byte highest, zero past its end.
std::uint32_t headOf(std::string_view text)
{
    std::uint32_t head = 0;
    for (std::size_t i = 0; i < 4; ++i)
        head = (head << 8) | (i < text.size() ? std::uint8_t(text[i]) : 0u);
    return head;
}

// A TEXT value, or nothing for NULL (and for BLOBs, which LIKE does not match).
std::optional<std::string_view> textAt(sqlite3_stmt* statement, int column)
{
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_NULL || type == SQLITE_BLOB)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

class Statement
{
public:
    Statement(sqlite3* handle, const std::string& sql)
        : m_handle(handle)
    {
        if (sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &m_statement, nullptr) != SQLITE_OK)
            fail();
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const std::string& text)
    {
        if (sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT)
            != SQLITE_OK)
            fail();
    }
    bool step()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    sqlite3_stmt* get() const { return m_statement; }

private:
    [[noreturn]] void fail() const { throw db::DbError(sqlite3_extended_errcode(m_handle), sqlite3_errmsg(m_handle)); }
    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
};

qint64 pragmaValue(sqlite3* handle, const char* sql)
{
    Statement statement(handle, sql);
    return statement.step() ? sqlite3_column_int64(statement.get(), 0) : 0;
}

// Runs `sql` + " WHERE|AND <column> IN (...)" over the ids, a slice at a time.
template <typename OnRow>
void forIds(
    sqlite3* handle, const std::string& sql, const char* column, const std::vector<std::string>& ids, OnRow onRow)
{
    const bool hasWhere = sql.find(" WHERE ") != std::string::npos;
    for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
        const std::size_t count = std::min<std::size_t>(kIdsPerStatement, ids.size() - first);
        std::string text = sql + (hasWhere ? " AND " : " WHERE ") + column + " IN (";
        for (std::size_t i = 0; i < count; ++i)
            text += i ? ",?" : "?";
        text += ")";
        Statement statement(handle, text);
        for (std::size_t i = 0; i < count; ++i)
            statement.bind(static_cast<int>(i + 1), ids[first + i]);
        while (statement.step())
            onRow(statement.get());
    }
}

std::uint32_t varintSize(std::uint32_t value)
{
    std::uint32_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// Posting lists of the byte pairs and triples of an area's segments, so that a search reads the ranks
// that can hold the text instead of every byte of the catalogue. Pairs are exact; triples are hashed into
// buckets, and a bucket that received two different triples is marked so, since its ranks must then be
// checked. Ranks are stored ascending, as varint gaps. The loops work on plain pointers: they run on
// every keystroke and must stay quick in unoptimised builds too.
class GramIndex
{
public:
    static constexpr std::uint32_t kPairs = 1u << 16;

    // Lists every pair and triple of the segments [start[r], start[r + 1] - 1) of `bytes`.
    void build(const std::string& bytes, const std::vector<std::uint32_t>& start)
    {
        m_tripleBits = bytes.size() > (8u << 20) ? 20 : bytes.size() > (1u << 20) ? 18 : 16;
        const std::uint32_t buckets = kPairs + (1u << m_tripleBits);
        m_tripleKey.assign(std::size_t(1) << m_tripleBits, kEmpty);
        std::vector<std::uint32_t> last(buckets, kNone);
        std::vector<std::uint32_t> size(buckets, 0);
        walk(bytes, start, last.data(), size.data(), nullptr);
        m_offset.assign(buckets + 1, 0);
        for (std::uint32_t b = 0; b < buckets; ++b)
            m_offset[b + 1] = m_offset[b] + size[b];
        m_bytes.assign(m_offset[buckets], 0);
        std::vector<std::uint8_t*> cursor(buckets);
        for (std::uint32_t b = 0; b < buckets; ++b)
            cursor[b] = m_bytes.data() + m_offset[b];
        std::fill(last.begin(), last.end(), kNone);
        walk(bytes, start, last.data(), nullptr, cursor.data());
    }

    // The ranks whose segment may hold `needle` (three bytes or more), ascending, into `out`. Returns
    // whether every one of them does hold it.
    bool candidates(std::string_view needle, std::vector<std::uint32_t>& out) const
    {
        std::uint32_t buckets[64] = {};
        std::size_t count = 0;
        for (std::size_t i = 0; i + 2 < needle.size() && count < 64; ++i) {
            const std::uint32_t bucket = tripleBucket(tripleKey(needle.data() + i));
            if (std::find(buckets, buckets + count, bucket) == buckets + count)
                buckets[count++] = bucket;
        }
        std::sort(
            buckets, buckets + count, [this](std::uint32_t a, std::uint32_t b) { return listBytes(a) < listBytes(b); });
        decode(buckets[0], out);
        // Another list narrows the candidates only while it is not much longer than they are, and while
        // the last one did narrow them; past that, checking each candidate costs less than reading lists.
        std::vector<std::uint32_t> other;
        std::size_t before = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 1;
             i < count && !out.empty() && listBytes(buckets[i]) <= 4 * out.size() && out.size() < before - before / 10;
             ++i) {
            before = out.size();
            decode(buckets[i], other);
            std::uint32_t* kept = out.data();
            const std::uint32_t* a = out.data();
            const std::uint32_t* const aEnd = a + out.size();
            const std::uint32_t* b = other.data();
            const std::uint32_t* const bEnd = b + other.size();
            while (a < aEnd && b < bEnd) {
                if (*a < *b) {
                    ++a;
                } else if (*b < *a) {
                    ++b;
                } else {
                    *kept++ = *a++;
                    ++b;
                }
            }
            out.resize(std::size_t(kept - out.data()));
        }
        return needle.size() == 3 && m_tripleKey[buckets[0] - kPairs] == tripleKey(needle.data());
    }

    // The ranks whose segment holds the two bytes of `needle`.
    void pairRanks(std::string_view needle, std::vector<std::uint32_t>& out) const
    {
        decode((std::uint32_t(std::uint8_t(needle[0])) << 8) | std::uint8_t(needle[1]), out);
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFEu;
    static constexpr std::uint32_t kMixed = 0xFFFFFFFFu;

    static std::uint32_t tripleKey(const char* three)
    {
        return (std::uint32_t(std::uint8_t(three[0])) << 16) | (std::uint32_t(std::uint8_t(three[1])) << 8)
            | std::uint8_t(three[2]);
    }

    std::uint32_t tripleBucket(std::uint32_t key) const
    {
        return kPairs + ((key * 2654435761u) >> (32 - m_tripleBits));
    }

    // One pass over every gram of every segment. The first pass (`size` given) measures each list and
    // notes which triple each bucket holds; the second (`cursor` given) writes the lists.
    void walk(const std::string& bytes, const std::vector<std::uint32_t>& start, std::uint32_t* last,
        std::uint32_t* size, std::uint8_t** cursor)
    {
        const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const std::uint32_t* starts = start.data();
        const auto ranks = static_cast<std::uint32_t>(start.size() - 1);
        const unsigned shift = 32 - m_tripleBits;
        std::uint32_t* keys = m_tripleKey.data();
        const auto add = [&](std::uint32_t bucket, std::uint32_t rank) {
            if (last[bucket] == rank)
                return;
            const std::uint32_t gap = last[bucket] == kNone ? rank : rank - last[bucket] - 1;
            last[bucket] = rank;
            if (size) {
                size[bucket] += varintSize(gap);
            } else {
                std::uint8_t*& out = cursor[bucket];
                std::uint32_t value = gap;
                while (value >= 0x80) {
                    *out++ = static_cast<std::uint8_t>(value | 0x80);
                    value >>= 7;
                }
                *out++ = static_cast<std::uint8_t>(value);
            }
        };
        for (std::uint32_t rank = 0; rank < ranks; ++rank) {
            const std::uint8_t* p = base + starts[rank];
            const std::uint8_t* const end = base + starts[rank + 1] - 1; // the segment without its end mark
            for (; p + 1 < end; ++p) {
                add((std::uint32_t(p[0]) << 8) | p[1], rank);
                if (p + 2 < end) {
                    const std::uint32_t key = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
                    const std::uint32_t slot = (key * 2654435761u) >> shift;
                    if (size)
                        keys[slot] = keys[slot] == kEmpty || keys[slot] == key ? key : kMixed;
                    add(kPairs + slot, rank);
                }
            }
        }
    }

    std::size_t listBytes(std::uint32_t bucket) const { return m_offset[bucket + 1] - m_offset[bucket]; }

    void decode(std::uint32_t bucket, std::vector<std::uint32_t>& out) const
    {
        out.resize(listBytes(bucket)); // at most one rank per byte
        std::uint32_t* write = out.data();
        const std::uint8_t* in = m_bytes.data() + m_offset[bucket];
        const std::uint8_t* const end = m_bytes.data() + m_offset[bucket + 1];
        std::uint32_t next = 0;
        while (in < end) {
            std::uint32_t value = *in & 0x7F;
            int shift = 7;
            while (*in++ & 0x80) {
                value |= std::uint32_t(*in & 0x7F) << shift;
                shift += 7;
            }
            next += value;
            *write++ = next++;
        }
        out.resize(std::size_t(write - out.data()));
    }

    unsigned m_tripleBits = 16;
    std::vector<std::uint32_t> m_offset;
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::uint32_t> m_tripleKey;
};

// One kind of text of every product, in rank order; segment r is [start[r], start[r+1]) and ends in
// kEndOfSegment, so no match runs from one product into the next.
struct Area
{
    std::string bytes;
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> heads; // the first four bytes of each segment, zero-padded
    GramIndex grams;
    std::uint32_t frequency[256] = {};
    // For each byte the area holds, the ranks whose segment holds it, one bit each: a single letter typed
    // in the box is then answered without reading the area (at 200,000 products it holds some 20 MiB).
    std::vector<std::uint64_t> byteRanks[256];

    std::string_view segment(std::uint32_t rank) const
    {
        return std::string_view(bytes).substr(start[rank], start[rank + 1] - start[rank] - 1);
    }

    // `withHeads`: the area whose starts are compared ("begins with") keeps each segment's first bytes.
    void index(bool withHeads)
    {
        heads.clear();
        if (withHeads) {
            heads.resize(start.size() - 1);
            for (std::size_t rank = 0; rank + 1 < start.size(); ++rank)
                heads[rank] = headOf(segment(std::uint32_t(rank)));
        }
        grams.build(bytes, start);
        std::fill(std::begin(frequency), std::end(frequency), 0);
        for (const char c : bytes)
            ++frequency[std::uint8_t(c)];
        indexBytes();
    }

    void indexBytes()
    {
        const std::size_t ranks = start.size() - 1;
        const std::size_t words = (ranks + 63) / 64;
        for (int c = 0; c < 256; ++c) {
            byteRanks[c].clear();
            if (frequency[c] > 0 && c != std::uint8_t(kEndOfSegment))
                byteRanks[c].assign(words, 0);
        }
        const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
        for (std::size_t rank = 0; rank < ranks; ++rank) {
            const std::uint64_t bit = std::uint64_t(1) << (rank % 64);
            const std::size_t word = rank / 64;
            const std::uint8_t* p = base + start[rank];
            const std::uint8_t* const end = base + start[rank + 1] - 1;
            for (; p < end; ++p)
                byteRanks[*p][word] |= bit;
        }
        for (auto& ranksOfByte : byteRanks)
            ranksOfByte.shrink_to_fit();
    }

    // Marks every rank whose segment holds `needle` (not empty).
    void match(std::string_view needle, std::vector<std::uint8_t>& matched) const
    {
        std::uint8_t* const hit = matched.data();
        if (needle.size() == 1) {
            const std::vector<std::uint64_t>& ranks = byteRanks[std::uint8_t(needle[0])];
            const std::uint64_t* const words = ranks.data();
            for (std::size_t w = 0; w < ranks.size(); ++w) {
                for (std::uint64_t bits = words[w]; bits; bits &= bits - 1)
                    hit[w * 64 + std::size_t(std::countr_zero(bits))] = 1;
            }
            return;
        }
        std::vector<std::uint32_t> ranks;
        const auto markAll = [&] {
            const std::uint32_t* rank = ranks.data();
            for (const std::uint32_t* const end = rank + ranks.size(); rank < end; ++rank)
                hit[*rank] = 1;
        };
        if (needle.size() == 2) {
            grams.pairRanks(needle, ranks);
            markAll();
            return;
        }
        if (grams.candidates(needle, ranks)) {
            markAll();
            return;
        }
        // Each candidate is checked around the needle's rarest byte: segments are short, and a rare byte
        // stops the search far less often than the first one would.
        std::size_t anchor = 0;
        for (std::size_t i = 1; i < needle.size(); ++i)
            if (frequency[std::uint8_t(needle[i])] < frequency[std::uint8_t(needle[anchor])])
                anchor = i;
        const char* const base = bytes.data();
        const std::uint32_t* const starts = start.data();
        const char* const text = needle.data();
        const std::size_t length = needle.size();
        const char wanted = needle[anchor];
        const std::uint32_t* const candidate = ranks.data();
        const std::size_t candidates = ranks.size();
        constexpr std::size_t kAhead = 8; // segments are scattered: ask for the next ones while checking this
        for (std::size_t i = 0; i < candidates; ++i) {
            if (i + kAhead < candidates)
                prefetch(base + starts[candidate[i + kAhead]] + anchor);
            const std::uint32_t rank = candidate[i];
            if (hit[rank])
                continue;
            const char* const begin = base + starts[rank];
            const char* const end = base + starts[rank + 1] - 1;
            if (std::size_t(end - begin) < length)
                continue;
            const char* p = begin + anchor;
            const char* const last = end - (length - anchor); // last place the anchor byte can sit
            while (p <= last) {
                p = static_cast<const char*>(std::memchr(p, wanted, std::size_t(last - p) + 1));
                if (!p)
                    break;
                if (std::memcmp(p - anchor, text, length) == 0) {
                    hit[rank] = 1;
                    break;
                }
                ++p;
            }
        }
    }
};

struct Lot
{
    int branch;
    double expiry; // julian day; NaN for none
};

enum Flag : std::uint8_t {
    Active = 1,
    HasPrice = 2,
    Service = 4,
    HasSearchText = 8,
    HasInternalCode = 16,
};

// Many short texts in one block, by number.
struct Strings
{
    std::string bytes;
    std::vector<std::uint32_t> start { 0 };

    void add(std::string_view text)
    {
        bytes.append(text);
        start.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    std::string_view at(std::uint32_t i) const
    {
        return std::string_view(bytes).substr(start[i], start[i + 1] - start[i]);
    }
    void shrink()
    {
        bytes.shrink_to_fit();
        start.shrink_to_fit();
    }
};

std::size_t hashOf(std::string_view text)
{
    return std::hash<std::string_view> {}(text);
}

// The columns of a product that the index reads, folded as they go into the areas.
struct ProductTexts
{
    std::string id;
    std::string description;
    std::string search; // search_text
    std::string raw; // the raw columns, only for rows without search_text
    std::string internalCode;
    std::uint8_t flags = 0;
};

void readProduct(sqlite3_stmt* row, ProductTexts& out)
{
    out.id.assign(textAt(row, 0).value_or(std::string_view()));
    out.description.assign(textAt(row, 1).value_or(std::string_view()));
    out.search.clear();
    out.raw.clear();
    out.internalCode.clear();
    const auto searchText = textAt(row, 2);
    if (searchText) {
        foldInto(out.search, *searchText);
    } else {
        // description, short_name, internal_code, brand_name, active_ingredients, therapeutic_uses
        for (const int column : { 1, 3, 4, 5, 6, 7 }) {
            if (column != 1)
                out.raw.push_back(kBetweenValues);
            foldInto(out.raw, textAt(row, column).value_or(std::string_view()));
        }
    }
    const auto internalCode = textAt(row, 4);
    if (internalCode)
        foldInto(out.internalCode, *internalCode);
    out.flags = (sqlite3_column_int(row, 8) ? Active : 0) | (sqlite3_column_int(row, 9) ? HasPrice : 0)
        | (sqlite3_column_int(row, 10) ? Service : 0) | (searchText ? HasSearchText : 0)
        | (internalCode ? HasInternalCode : 0);
}

void addCode(std::string& codes, std::string_view barcode)
{
    if (!codes.empty())
        codes.push_back(kBetweenValues);
    foldInto(codes, barcode);
}

// ORDER BY description, id under SQLite's BINARY collation: bytes compared unsigned.
bool before(
    std::string_view description, std::string_view id, std::string_view otherDescription, std::string_view otherId)
{
    const int byDescription = description.compare(otherDescription);
    return byDescription != 0 ? byDescription < 0 : id < otherId;
}

struct StockCache
{
    int branch = -2; // -1: every branch
    double computedAt = 0; // the instant the flags were worked out for
    double validFrom = 0; // they hold for every instant in [validFrom, validUntil)
    double validUntil = 0;
    std::vector<std::uint8_t> byRank;
};

// Whether any of the lots is usable in `branch` (-1: any) at `now`; narrows [validFrom, validUntil) to the
// expiries it met.
std::uint8_t usableLot(const Lot* lot, const Lot* end, int branch, double now, double& validFrom, double& validUntil)
{
    std::uint8_t found = 0;
    for (; lot < end; ++lot) {
        if (branch != -1 && lot->branch != branch)
            continue;
        if (std::isnan(lot->expiry)) {
            found = 1;
        } else if (lot->expiry > now) {
            found = 1;
            validUntil = std::min(validUntil, lot->expiry);
        } else {
            validFrom = std::max(validFrom, lot->expiry);
        }
    }
    return found;
}

// The catalogue as one snapshot of the file gave it; never changed once built. Products are numbered by
// slot (the order they were read in) and ranked in description order; the areas are laid out by rank.
struct Base
{
    Strings ids; // by slot
    Strings descriptions; // by slot
    Strings internalCodes; // by slot, folded; empty without HasInternalCode
    std::vector<std::uint8_t> slotFlags; // by slot
    std::vector<std::uint32_t> rankOf; // by slot; kNoRank for a row that repeats an id
    std::vector<std::uint32_t> order; // rank -> slot
    std::vector<std::uint8_t> flags; // by rank
    Area search; // by rank
    Area raw;
    Area codes;
    std::vector<std::uint32_t> idTable; // slot + 1 at the hash of its id (open addressing); 0: empty
    std::vector<std::uint32_t> byInternalCode; // slotTotal with an internal code, ordered by it
    std::vector<std::uint32_t> lotStart; // by slot, into `lots`
    std::vector<Lot> lots;
    std::vector<std::string> branchNames; // by the number the lots carry
    // Which products have a usable lot, in every branch and in each branch, as of the build: so the first
    // search after a build does not work it out on the screen's thread.
    std::vector<StockCache> stock;

    std::uint32_t slotCount() const { return static_cast<std::uint32_t>(rankOf.size()); }

    std::optional<std::uint32_t> slotOf(std::string_view id) const
    {
        if (idTable.empty())
            return std::nullopt;
        const std::size_t mask = idTable.size() - 1;
        for (std::size_t at = hashOf(id) & mask;; at = (at + 1) & mask) {
            const std::uint32_t entry = idTable[at];
            if (entry == 0)
                return std::nullopt;
            if (ids.at(entry - 1) == id)
                return entry - 1;
        }
    }

    const Lot* lotsBegin(std::uint32_t slot) const { return lots.data() + lotStart[slot]; }
    const Lot* lotsEnd(std::uint32_t slot) const { return lots.data() + lotStart[slot + 1]; }

    // The slotTotal whose internal code is `code` (folded).
    std::pair<const std::uint32_t*, const std::uint32_t*> withInternalCode(std::string_view code) const
    {
        const auto range = std::equal_range(byInternalCode.begin(), byInternalCode.end(), code,
            [this](const auto& a, const auto& b) { return codeOf(a) < codeOf(b); });
        return { byInternalCode.data() + (range.first - byInternalCode.begin()),
            byInternalCode.data() + (range.second - byInternalCode.begin()) };
    }

private:
    std::string_view codeOf(std::uint32_t slot) const { return internalCodes.at(slot); }
    static std::string_view codeOf(std::string_view code) { return code; }
};

// Reads the catalogue from `handle` (inside one read transaction) into a new base.
std::shared_ptr<const Base> buildBase(sqlite3* handle)
{
    auto built = std::make_shared<Base>();
    Base& b = *built;
    Strings search; // by slot, until laid out by rank
    Strings raw;
    {
        Statement statement(handle, kProducts);
        ProductTexts texts;
        while (statement.step()) {
            readProduct(statement.get(), texts);
            b.ids.add(texts.id);
            b.descriptions.add(texts.description);
            b.internalCodes.add(texts.internalCode);
            b.slotFlags.push_back(texts.flags);
            search.add(texts.search);
            raw.add(texts.raw);
        }
    }
    const std::uint32_t slotTotal = static_cast<std::uint32_t>(b.slotFlags.size());
    b.rankOf.assign(slotTotal, 0);

    std::size_t tableSize = 16;
    while (tableSize < 2 * std::size_t(slotTotal))
        tableSize *= 2;
    b.idTable.assign(tableSize, 0);
    for (std::uint32_t s = 0; s < slotTotal; ++s) {
        const std::string_view id = b.ids.at(s);
        for (std::size_t at = hashOf(id) & (tableSize - 1);; at = (at + 1) & (tableSize - 1)) {
            if (b.idTable[at] == 0) {
                b.idTable[at] = s + 1;
                break;
            }
            if (b.ids.at(b.idTable[at] - 1) == id) {
                b.rankOf[s] = kNoRank; // the first row of an id stands for it
                break;
            }
        }
    }

    // Barcodes, gathered by product in the order they were read.
    Strings codesBySlot;
    {
        Strings read;
        std::vector<std::uint32_t> owner;
        Statement statement(handle, kBarcodes);
        while (statement.step()) {
            const auto product = textAt(statement.get(), 0);
            const auto barcode = textAt(statement.get(), 1);
            if (!product || !barcode)
                continue;
            const auto slot = b.slotOf(*product);
            if (!slot)
                continue;
            read.add(*barcode);
            owner.push_back(*slot);
        }
        std::vector<std::uint32_t> first(slotTotal + 1, 0);
        for (const std::uint32_t s : owner)
            ++first[s + 1];
        for (std::uint32_t s = 0; s < slotTotal; ++s)
            first[s + 1] += first[s];
        std::vector<std::uint32_t> byOwner(owner.size());
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        for (std::uint32_t i = 0; i < owner.size(); ++i)
            byOwner[next[owner[i]]++] = i;
        std::string joined;
        for (std::uint32_t s = 0; s < slotTotal; ++s) {
            joined.clear();
            for (std::uint32_t k = first[s]; k < first[s + 1]; ++k)
                addCode(joined, read.at(byOwner[k]));
            codesBySlot.add(joined);
        }
    }

    // Ranks: description order, the first eight bytes as one number settling most comparisons.
    {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        keyed.reserve(slotTotal);
        for (std::uint32_t s = 0; s < slotTotal; ++s) {
            if (b.rankOf[s] == kNoRank)
                continue;
            const std::string_view d = b.descriptions.at(s);
            std::uint64_t key = 0;
            for (std::size_t i = 0; i < 8; ++i)
                key = (key << 8) | (i < d.size() ? std::uint8_t(d[i]) : 0u);
            keyed.emplace_back(key, s);
        }
        std::sort(keyed.begin(), keyed.end(), [&b](const auto& x, const auto& y) {
            if (x.first != y.first)
                return x.first < y.first;
            return before(
                b.descriptions.at(x.second), b.ids.at(x.second), b.descriptions.at(y.second), b.ids.at(y.second));
        });
        b.order.resize(keyed.size());
        for (std::size_t r = 0; r < keyed.size(); ++r) {
            b.order[r] = keyed[r].second;
            b.rankOf[keyed[r].second] = static_cast<std::uint32_t>(r);
        }
    }

    // The areas, laid out by rank.
    {
        Area* const areas[3] = { &b.search, &b.raw, &b.codes };
        const Strings* const sources[3] = { &search, &raw, &codesBySlot };
        for (int a = 0; a < 3; ++a) {
            Area& area = *areas[a];
            area.bytes.reserve(sources[a]->bytes.size() + b.order.size());
            area.start.reserve(b.order.size() + 1);
            area.start.push_back(0);
            for (const std::uint32_t slot : b.order) {
                area.bytes.append(sources[a]->at(slot));
                area.bytes.push_back(kEndOfSegment);
                area.start.push_back(static_cast<std::uint32_t>(area.bytes.size()));
            }
            if (area.bytes.size() > std::numeric_limits<std::uint32_t>::max() / 2)
                throw db::DbError(SQLITE_TOOBIG, "catalogue too large for the search index");
            area.index(a == 0);
        }
        b.flags.resize(b.order.size());
        for (std::size_t r = 0; r < b.order.size(); ++r)
            b.flags[r] = b.slotFlags[b.order[r]];
    }
    search = Strings();
    raw = Strings();
    codesBySlot = Strings();

    for (std::uint32_t s = 0; s < slotTotal; ++s)
        if (b.rankOf[s] != kNoRank && (b.slotFlags[s] & HasInternalCode))
            b.byInternalCode.push_back(s);
    std::sort(b.byInternalCode.begin(), b.byInternalCode.end(),
        [&b](std::uint32_t x, std::uint32_t y) { return b.internalCodes.at(x) < b.internalCodes.at(y); });

    // Lots, gathered by product.
    {
        std::unordered_map<std::string, int> branches;
        std::vector<std::pair<std::uint32_t, Lot>> read;
        Statement statement(handle, kLots);
        while (statement.step()) {
            sqlite3_stmt* row = statement.get();
            const auto product = textAt(row, 0);
            const auto slot = product ? b.slotOf(*product) : std::nullopt;
            if (!slot || b.rankOf[*slot] == kNoRank)
                continue;
            int branch = -3; // a lot without a branch belongs to none that can be asked for
            if (const auto name = textAt(row, 1)) {
                const auto [it, added] = branches.try_emplace(std::string(*name), static_cast<int>(branches.size()));
                if (added)
                    b.branchNames.push_back(it->first);
                branch = it->second;
            }
            const double expiry
                = sqlite3_column_type(row, 2) == SQLITE_NULL ? std::nan("") : sqlite3_column_double(row, 2);
            read.push_back({ *slot, { branch, expiry } });
        }
        b.lotStart.assign(slotTotal + 1, 0);
        for (const auto& entry : read)
            ++b.lotStart[entry.first + 1];
        for (std::uint32_t s = 0; s < slotTotal; ++s)
            b.lotStart[s + 1] += b.lotStart[s];
        b.lots.resize(read.size());
        std::vector<std::uint32_t> next(b.lotStart.begin(), b.lotStart.end() - 1);
        for (const auto& entry : read)
            b.lots[next[entry.first]++] = entry.second;
    }
    b.ids.shrink();
    b.descriptions.shrink();
    b.internalCodes.shrink();

    const double now = julianDayOf(QDateTime::currentDateTimeUtc());
    for (int branch = -1; branch < static_cast<int>(std::min(b.branchNames.size(), kStockCaches - 1)); ++branch) {
        StockCache cache;
        cache.branch = branch;
        cache.computedAt = now;
        cache.validFrom = -std::numeric_limits<double>::infinity();
        cache.validUntil = std::numeric_limits<double>::infinity();
        cache.byRank.resize(b.order.size());
        for (std::size_t rank = 0; rank < b.order.size(); ++rank)
            cache.byRank[rank] = usableLot(
                b.lotsBegin(b.order[rank]), b.lotsEnd(b.order[rank]), branch, now, cache.validFrom, cache.validUntil);
        b.stock.push_back(std::move(cache));
    }
    return built;
}

// A build from a connection of its own, inside one read transaction so that products, barcodes and lots
// are of one moment. Null when it failed (logged).
std::shared_ptr<const Base> buildFromFile(const QByteArray& path)
{
    sqlite3* handle = nullptr;
    std::shared_ptr<const Base> built;
    try {
        if (sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw db::DbError(handle ? sqlite3_extended_errcode(handle) : SQLITE_CANTOPEN,
                handle ? sqlite3_errmsg(handle) : "cannot open");
        sqlite3_busy_timeout(handle, 5000);
        if (sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw db::DbError(sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
        built = buildBase(handle);
    } catch (const std::exception& error) {
        qWarning().noquote() << "[catalogo] no se pudo armar el índice en memoria:" << error.what();
        built.reset();
    }
    if (handle) {
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(handle);
    }
    return built;
}

// A product as read since the base was built (or added since).
struct Changed
{
    bool alive = true; // false: deleted
    ProductTexts texts;
    std::string codes;
};

// Products and lots noted by the triggers, not yet read.
struct Notes
{
    std::unordered_set<std::string> products;
    std::unordered_set<std::string> lots;
    bool overflow = false; // more than could be kept: everything is to be read again

    std::size_t size() const { return products.size() + lots.size(); }
    void add(const Notes& other)
    {
        overflow = overflow || other.overflow;
        if (overflow) {
            products.clear();
            lots.clear();
            return;
        }
        products.insert(other.products.begin(), other.products.end());
        lots.insert(other.lots.begin(), other.lots.end());
        if (size() > kMaxNoted) {
            overflow = true;
            products.clear();
            lots.clear();
        }
    }
    void note(int kind, const char* id)
    {
        if (overflow)
            return;
        (kind == 0 ? products : lots).insert(id);
        if (size() > kMaxNoted) {
            overflow = true;
            products.clear();
            lots.clear();
        }
    }
};

// Connections are closed on whatever thread owns them, so the watches and the indexes that follow them
// are found under one lock; recursive because SQLite may destroy a watch while it is being installed.
std::recursive_mutex g_registryMutex;
std::unordered_map<sqlite3*, CatalogWatch*> g_watches;
std::unordered_set<CatalogIndex*> g_liveIndexes;

void touchedFromSql(sqlite3_context* context, int argc, sqlite3_value** argv);
int beforeCommit(void* data);

} // namespace

// One per connection that writes the catalogue (the till's own and its background connection). Its
// temporary triggers call its function, which hands each product noted to the indexes that follow the
// connection: at once to the connection's own index, which reads its own writes, and once committed to
// the others, which cannot see them before. Owned by the function: it goes when the connection closes.
struct CatalogWatch
{
    struct Follower
    {
        CatalogIndex* index = nullptr;
        bool atOnce = false;
        bool counted = false; // its count of commits under way holds this connection's
        Notes pending; // until the commit
    };

    // The followers change from other threads; the notes and the hooks run on the connection's own.
    std::mutex mutex;
    std::vector<Follower> followers;
    bool committing = false;
    CatalogIndex* own = nullptr; // the connection's own index, freed with the watch

    // Between the commit hook and the commit's end: what it wrote may show to the other connections
    // before it is handed over.
    void commitBegins();
    void commitEnds(bool committed);

    // `index` follows what this connection writes (under the registry's lock).
    void add(CatalogIndex* index, bool atOnce);
    // SQLite's destructor of the function's data: the connection is closing.
    static void destroy(void* data);
};

namespace {

void touchedFromSql(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    const auto* id = argc == 2 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[1])) : nullptr;
    if (id) {
        auto* watch = static_cast<CatalogWatch*>(sqlite3_user_data(context));
        const int kind = sqlite3_value_int(argv[0]);
        std::lock_guard lock(watch->mutex);
        for (auto& follower : watch->followers) {
            if (follower.atOnce)
                follower.index->touched(kind, id);
            else
                follower.pending.note(kind, id);
        }
    }
    sqlite3_result_null(context);
}

int beforeCommit(void* data)
{
    static_cast<CatalogWatch*>(data)->commitBegins();
    return 0;
}

// The function and the triggers, all or none: a trigger left without its function would make every write
// fail. `watch` becomes the function's, freed when the connection closes (or at once on failure).
bool installTriggers(sqlite3* handle, CatalogWatch* watch)
{
    if (sqlite3_create_function_v2(handle, kTouchFunction, 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, watch, touchedFromSql,
            nullptr, nullptr, &CatalogWatch::destroy)
        != SQLITE_OK) {
        qWarning().noquote() << "[catalogo] índice en memoria no disponible:" << sqlite3_errmsg(handle);
        return false;
    }
    const std::string install = std::string("SAVEPOINT talmir_idx;") + kTriggers + "RELEASE talmir_idx;";
    char* error = nullptr;
    if (sqlite3_exec(handle, install.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        qWarning().noquote() << "[catalogo] índice en memoria no disponible:" << (error ? error : "");
        sqlite3_free(error);
        sqlite3_exec(handle, "ROLLBACK TO talmir_idx; RELEASE talmir_idx;", nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(handle, kTouchFunction, 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

// The watch of a connection, installed on first use (on the connection's thread, outside a transaction, under
// the registry's lock). Null when it cannot be installed.
CatalogWatch* watchOf(db::Database& connection)
{
    sqlite3* handle = connection.handle();
    if (const auto it = g_watches.find(handle); it != g_watches.end())
        return it->second;
    if (!sqlite3_get_autocommit(handle))
        return nullptr; // a rollback of the caller's transaction would take the triggers with it
    auto* watch = new CatalogWatch;
    if (!installTriggers(handle, watch))
        return nullptr; // freed by SQLite
    g_watches.emplace(handle, watch);
    sqlite3_commit_hook(handle, beforeCommit, watch);
    connection.setCommitListener([watch](bool committed) { watch->commitEnds(committed); });
    return watch;
}

} // namespace

struct CatalogIndex::State
{
    QByteArray path; // empty: no file to build from off this thread

    // Notes of the triggers: those of the connection the index reads through at once, the others' once
    // committed, each such commit counted after it shows and marked while it is under way.
    std::mutex mutex;
    Notes notes;
    quint64 commitsHandedOver = 0;
    int commitsUnderWay = 0;
    std::atomic_bool invalidated = false;
    std::vector<CatalogWatch*> watched; // under the registry's lock

    std::shared_ptr<const Base> base;
    quint64 baseBuild = 0; // the number of the build it came from
    QFuture<std::shared_ptr<const Base>> building;
    quint64 builds = 0; // builds started
    quint64 runningBuild = 0;
    quint64 usableFrom = 1; // only a base from this build on answers: what came before missed something
    Notes sinceBuild; // noted after the running build started: its snapshot may not hold them
    Notes unread; // noted, not yet read beside the current base
    struct
    {
        quint64 commitsBefore = 0; // handed over before the data version was read
        qint64 data = -1;
        qint64 schema = -1;
    } known;
    bool versionsKnown = false;

    // Beside the base: what was read since it was built.
    std::unordered_map<std::uint32_t, Changed> changed; // by slot
    std::unordered_map<std::string, std::uint32_t> added; // ids the base does not have, with their slotTotal
    std::vector<std::uint8_t> masked; // by base rank: read again or deleted since
    std::unordered_map<std::uint32_t, std::vector<Lot>> changedLots; // by slot
    std::vector<std::string> branchNames;
    std::unordered_map<std::string, int> branchOf;
    std::vector<StockCache> stock;

    ~State()
    {
        if (building.isValid())
            building.waitForFinished();
    }

    bool usable() const { return base && baseBuild >= usableFrom; }
    void markStale() { usableFrom = builds + 1; }

    // --- builds

    void startBuild(sqlite3* handle)
    {
        ++builds;
        runningBuild = builds;
        sinceBuild = Notes();
        if (path.isEmpty()) {
            // Nothing to open beside this connection: built here.
            building = QtFuture::makeReadyFuture(buildBase(handle));
            return;
        }
        const QByteArray file = path;
        building = QtConcurrent::run([file] { return buildFromFile(file); });
    }

    // A build able to make the index usable is running, or is started.
    void ensureBuild(sqlite3* handle)
    {
        if (!building.isValid() || runningBuild < usableFrom)
            startBuild(handle);
    }

    // Takes the running build when it has ended.
    void takeBuild()
    {
        if (!building.isValid() || !building.isFinished())
            return;
        std::shared_ptr<const Base> built;
        try {
            built = building.result();
        } catch (...) { }
        building = {};
        if (!built) {
            sinceBuild = Notes();
            return; // logged; the base in hand stays (if it is usable)
        }
        // The old base is freed first: two catalogues at once are what memory can least afford.
        base.reset();
        changed.clear();
        added.clear();
        changedLots.clear();
        stock.clear();
        base = std::move(built);
        baseBuild = runningBuild;
        stock = base->stock;
        masked.assign(base->order.size(), 0);
        branchNames = base->branchNames;
        branchOf.clear();
        for (std::size_t i = 0; i < branchNames.size(); ++i)
            branchOf.emplace(branchNames[i], static_cast<int>(i));
        unread = std::move(sinceBuild);
        sinceBuild = Notes();
    }

    // --- what changed

    void checkVersions(sqlite3* handle)
    {
        if (invalidated.exchange(false))
            markStale();
        quint64 before = 0;
        {
            std::lock_guard lock(mutex);
            before = commitsHandedOver;
        }
        const qint64 data = pragmaValue(handle, "PRAGMA data_version");
        const qint64 schema = pragmaValue(handle, "PRAGMA schema_version");
        quint64 after = 0;
        bool underWay = false;
        {
            std::lock_guard lock(mutex);
            after = commitsHandedOver;
            underWay = commitsUnderWay > 0;
        }
        // Another program wrote (or the schema changed): what it wrote was noted by no trigger. A commit of a
        // followed connection that showed since the last check was handed over since it began (it is
        // counted after it shows), or is still under way.
        if (versionsKnown
            && (schema != known.schema || (data != known.data && after == known.commitsBefore && !underWay)))
            markStale();
        known = { before, data, schema };
        versionsKnown = true;
    }

    void takeNotes()
    {
        Notes fresh;
        {
            std::lock_guard lock(mutex);
            std::swap(fresh, notes);
        }
        if (building.isValid())
            sinceBuild.add(fresh);
        unread.add(fresh);
        if (unread.overflow)
            markStale();
    }

    int branchIndex(std::string_view name)
    {
        const auto [it, added] = branchOf.try_emplace(std::string(name), static_cast<int>(branchNames.size()));
        if (added)
            branchNames.emplace_back(name);
        return it->second;
    }

    // The slot of a product the index holds (in the base, or added since), deleted or not.
    std::optional<std::uint32_t> slotOf(std::string_view id) const
    {
        if (const auto slot = base->slotOf(id))
            return slot;
        const auto it = added.find(std::string(id));
        if (it == added.end())
            return std::nullopt;
        return it->second;
    }

    bool alive(std::uint32_t slot) const
    {
        if (const auto it = changed.find(slot); it != changed.end())
            return it->second.alive;
        return slot < base->slotCount() && base->rankOf[slot] != kNoRank;
    }

    void mask(std::uint32_t slot)
    {
        if (slot < base->slotCount() && base->rankOf[slot] != kNoRank)
            masked[base->rankOf[slot]] = 1;
    }

    void readProducts(sqlite3* handle, const std::unordered_set<std::string>& noted)
    {
        const std::vector<std::string> ids(noted.begin(), noted.end());
        std::unordered_set<std::string> present;
        forIds(handle, kProducts, "id", ids, [&](sqlite3_stmt* row) {
            ProductTexts texts;
            readProduct(row, texts);
            if (!present.insert(texts.id).second)
                return;
            std::uint32_t slot;
            if (const auto known = slotOf(texts.id)) {
                slot = *known;
            } else {
                slot = base->slotCount() + static_cast<std::uint32_t>(added.size());
                added.emplace(texts.id, slot);
            }
            mask(slot);
            Changed& entry = changed[slot];
            entry.alive = true;
            entry.texts = std::move(texts);
            entry.codes.clear();
        });
        for (const auto& id : ids) {
            if (present.contains(id))
                continue;
            if (const auto slot = slotOf(id)) {
                mask(*slot);
                Changed& entry = changed[*slot];
                entry = Changed();
                entry.alive = false;
                changedLots[*slot].clear();
            }
        }
        forIds(handle, kBarcodes, "product_id", ids, [&](sqlite3_stmt* row) {
            const auto owner = textAt(row, 0);
            const auto barcode = textAt(row, 1);
            if (!owner || !barcode || !present.contains(std::string(*owner)))
                return;
            addCode(changed[*slotOf(*owner)].codes, *barcode);
        });
    }

    void readLots(sqlite3* handle, const std::unordered_set<std::string>& noted)
    {
        const std::vector<std::string> ids(noted.begin(), noted.end());
        std::vector<std::uint32_t> touchedSlots;
        for (const auto& id : ids) {
            if (const auto slot = slotOf(id); slot && alive(*slot)) {
                changedLots[*slot].clear();
                touchedSlots.push_back(*slot);
            }
        }
        forIds(handle, kLots, "l.product_id", ids, [&](sqlite3_stmt* row) {
            const auto product = textAt(row, 0);
            const auto slot = product ? slotOf(*product) : std::nullopt;
            if (!slot || !alive(*slot))
                return;
            const auto branch = textAt(row, 1);
            const double expiry
                = sqlite3_column_type(row, 2) == SQLITE_NULL ? std::nan("") : sqlite3_column_double(row, 2);
            changedLots[*slot].push_back({ branch ? branchIndex(*branch) : -3, expiry });
        });
        // The flags of the other products still hold; only these are worked out again.
        for (auto& cache : stock)
            for (const std::uint32_t slot : touchedSlots)
                if (slot < base->slotCount() && base->rankOf[slot] != kNoRank)
                    cache.byRank[base->rankOf[slot]] = inStock(cache, slot);
    }

    void readUnread(sqlite3* handle)
    {
        if (unread.size() == 0)
            return;
        Notes reading = std::move(unread);
        unread = Notes();
        if (!reading.products.empty()) {
            readProducts(handle, reading.products);
            // A product written again may have had its lots replaced by cascade as well.
            reading.lots.insert(reading.products.begin(), reading.products.end());
        }
        if (!reading.lots.empty())
            readLots(handle, reading.lots);
    }

    // Whether the index can answer; `wait`: waiting for a build when that is what it takes.
    bool refresh(sqlite3* handle, bool wait)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            takeBuild();
            checkVersions(handle);
            takeNotes();
            if (usable())
                break;
            ensureBuild(handle);
            if (!wait)
                return false;
            building.waitForFinished();
        }
        if (!usable())
            return false;
        readUnread(handle);
        // Too much beside the base slows every search a little: folded into a new base, off this thread.
        if (changed.size() > kMaxChanged && !building.isValid())
            startBuild(handle);
        return true;
    }

    // --- stock

    std::pair<const Lot*, const Lot*> lotsOf(std::uint32_t slot) const
    {
        if (const auto it = changedLots.find(slot); it != changedLots.end())
            return { it->second.data(), it->second.data() + it->second.size() };
        if (slot < base->slotCount())
            return { base->lotsBegin(slot), base->lotsEnd(slot) };
        return { nullptr, nullptr };
    }

    std::uint8_t inStock(StockCache& cache, std::uint32_t slot) const
    {
        const auto [first, last] = lotsOf(slot);
        return usableLot(first, last, cache.branch, cache.computedAt, cache.validFrom, cache.validUntil);
    }

    // Which products of the base (by rank) have a usable lot in the branch (-1: any) at `now`. Kept for as
    // long as no lot crosses its expiry.
    const std::vector<std::uint8_t>& inStockByRank(int branch, double now)
    {
        for (auto& cache : stock)
            if (cache.branch == branch && cache.validFrom <= now && now < cache.validUntil)
                return cache.byRank;
        StockCache cache;
        cache.branch = branch;
        cache.computedAt = now;
        cache.validFrom = -std::numeric_limits<double>::infinity();
        cache.validUntil = std::numeric_limits<double>::infinity();
        cache.byRank.assign(base->order.size(), 0);
        for (std::uint32_t rank = 0; rank < base->order.size(); ++rank)
            cache.byRank[rank] = inStock(cache, base->order[rank]);
        if (stock.size() >= kStockCaches)
            stock.erase(stock.begin());
        stock.push_back(std::move(cache));
        return stock.back().byRank;
    }

    bool inStockNow(std::uint32_t slot, int branch, double now) const
    {
        const auto [first, last] = lotsOf(slot);
        double from = 0;
        double until = 0;
        return usableLot(first, last, branch, now, from, until);
    }
};

void CatalogWatch::commitBegins()
{
    if (committing)
        return;
    committing = true;
    std::lock_guard lock(mutex);
    for (auto& follower : followers) {
        if (follower.atOnce)
            continue;
        follower.counted = true;
        std::lock_guard counting(follower.index->m_state->mutex);
        ++follower.index->m_state->commitsUnderWay;
    }
}

void CatalogWatch::commitEnds(bool committed)
{
    committing = false;
    std::lock_guard lock(mutex);
    for (auto& follower : followers) {
        if (follower.atOnce)
            continue;
        CatalogIndex::State& state = *follower.index->m_state;
        {
            std::lock_guard handing(state.mutex);
            if (committed) {
                state.notes.add(follower.pending);
                ++state.commitsHandedOver;
            }
            if (follower.counted)
                --state.commitsUnderWay;
        }
        follower.counted = false;
        follower.pending = Notes();
    }
}

void CatalogWatch::destroy(void* data)
{
    auto* watch = static_cast<CatalogWatch*>(data);
    CatalogIndex* own = nullptr;
    {
        std::lock_guard lock(g_registryMutex);
        std::erase_if(g_watches, [watch](const auto& entry) { return entry.second == watch; });
        std::lock_guard followers(watch->mutex);
        for (auto& follower : watch->followers) {
            CatalogIndex::State& state = *follower.index->m_state;
            std::erase(state.watched, watch);
            if (follower.counted) {
                std::lock_guard counting(state.mutex);
                --state.commitsUnderWay;
            }
        }
        watch->followers.clear();
        own = std::exchange(watch->own, nullptr);
    }
    delete own;
    delete watch;
}

void CatalogWatch::add(CatalogIndex* index, bool atOnce)
{
    std::lock_guard lock(mutex);
    for (const auto& follower : followers)
        if (follower.index == index)
            return;
    followers.push_back({ index, atOnce, false, {} });
    index->m_state->watched.push_back(this);
}

namespace {

// The background connection's writes are followed as well, once committed; the watch is installed on its
// thread. Should this fail, its commits look like another program's and the index is built again after each.
void followBackground(db::Database& till, CatalogIndex* index)
{
    auto* background = till.background();
    if (!background)
        return;
    auto installed = background->run([index](db::Database& connection) {
        std::lock_guard lock(g_registryMutex);
        if (!g_liveIndexes.contains(index))
            return; // gone before this thread came to it
        if (auto* watch = watchOf(connection))
            watch->add(index, false);
    });
    Q_UNUSED(installed);
}

} // namespace

CatalogIndex::CatalogIndex(QByteArray path)
    : m_state(new State)
{
    m_state->path = std::move(path);
    std::lock_guard lock(g_registryMutex);
    g_liveIndexes.insert(this);
}

CatalogIndex::~CatalogIndex()
{
    {
        std::lock_guard lock(g_registryMutex);
        g_liveIndexes.erase(this);
        for (CatalogWatch* watch : m_state->watched) {
            std::lock_guard followers(watch->mutex);
            std::erase_if(watch->followers, [this](const auto& follower) { return follower.index == this; });
        }
        m_state->watched.clear();
    }
    delete m_state;
}

CatalogIndex* CatalogIndex::of(db::Database& db)
{
    std::lock_guard lock(g_registryMutex);
    auto* watch = watchOf(db);
    if (!watch)
        return nullptr;
    if (watch->own)
        return watch->own;
    if (!sqlite3_get_autocommit(db.handle()))
        return nullptr; // it could not answer before the transaction ends anyway
    // The watch owns the index: it goes when the connection closes.
    auto* index = new CatalogIndex(db.background() ? QFile::encodeName(db.filePath()) : QByteArray());
    watch->own = index;
    watch->add(index, true);
    followBackground(db, index);
    return index;
}

std::unique_ptr<CatalogIndex> CatalogIndex::following(db::Database& till)
{
    if (!till.background())
        return nullptr;
    std::lock_guard lock(g_registryMutex);
    auto* watch = watchOf(till);
    if (!watch)
        return nullptr;
    std::unique_ptr<CatalogIndex> index(new CatalogIndex(QFile::encodeName(till.filePath())));
    watch->add(index.get(), false);
    followBackground(till, index.get());
    return index;
}

void CatalogIndex::invalidate()
{
    m_state->invalidated = true;
}

void CatalogIndex::touched(int kind, const char* productId)
{
    std::lock_guard lock(m_state->mutex);
    m_state->notes.note(kind, productId);
}

bool CatalogIndex::refreshed(db::Database& db)
{
    sqlite3* handle = db.handle();
    if (!sqlite3_get_autocommit(handle))
        return false;
    try {
        return m_state->refresh(handle, true);
    } catch (const db::DbError& error) {
        m_state->markStale();
        qWarning().noquote() << "[catalogo] no se pudo cargar el índice en memoria:" << error.what();
        return false;
    }
}

QFuture<void> CatalogIndex::prepare(db::Database& db)
{
    sqlite3* handle = db.handle();
    State& s = *m_state;
    if (sqlite3_get_autocommit(handle)) {
        try {
            s.takeBuild();
            s.checkVersions(handle);
            s.takeNotes();
            // What a catch-up would read on this thread is better read by a build off it.
            if (!s.usable() || s.unread.size() + s.changed.size() > kMaxChanged / 4)
                s.ensureBuild(handle);
        } catch (const db::DbError& error) {
            qWarning().noquote() << "[catalogo] no se pudo preparar el índice en memoria:" << error.what();
        }
    }
    if (!s.building.isValid())
        return QtFuture::makeReadyFuture();
    return s.building.then([](const std::shared_ptr<const Base>&) {});
}

void CatalogIndex::catchUp(db::Database& db)
{
    refreshed(db);
}

std::optional<CatalogIndex::Selection> CatalogIndex::select(db::Database& db, const QString& text,
    const QString& normalized, const QString& branchId, int limit, const QDateTime& now)
{
    const QByteArray rawBytes = text.toUtf8();
    const QByteArray normalizedBytes = normalized.toUtf8();
    if (limit < 0 || limit > kMaxLimit || rawBytes.size() > kMaxTextBytes || normalizedBytes.size() > kMaxTextBytes)
        return std::nullopt;
    for (const QByteArray* bytes : { &rawBytes, &normalizedBytes })
        if (bytes->contains(kEndOfSegment) || bytes->contains(kBetweenValues) || bytes->contains('\0'))
            return std::nullopt;
    State& s = *m_state;
    if (!refreshed(db))
        return std::nullopt;
    const Base& b = *s.base;

    int branch = -1;
    if (!branchId.isEmpty()) {
        const auto it = s.branchOf.find(branchId.toStdString());
        branch = it == s.branchOf.end() ? -4 : it->second; // a branch without lots
    }
    const double instant = julianDayOf(now);
    const auto& inStock = s.inStockByRank(branch, instant);
    const auto count = static_cast<std::uint32_t>(b.order.size());
    const auto cap = static_cast<std::size_t>(limit);

    // Ranks run in description order, so each group fills in the statement's order.
    std::vector<std::uint32_t> picked[4];
    for (auto& group : picked)
        group.reserve(std::min<std::size_t>(cap, count));
    // Products read since the base was built, in the same groups, put in order at the end.
    std::vector<const Changed*> beside[4];
    Selection selection;
    const std::uint8_t* const flags = b.flags.data();
    const std::uint8_t* const stocked = inStock.data();
    const std::uint8_t* const masked = s.masked.data();
    if (text.isEmpty()) {
        for (std::uint32_t rank = 0; rank < count; ++rank) {
            const std::uint8_t f = flags[rank];
            if ((f & Active) && (f & HasPrice) && ((f & Service) || stocked[rank]) && !masked[rank]) {
                ++selection.total;
                if (picked[0].size() < cap)
                    picked[0].push_back(rank);
            }
        }
        for (const auto& [slot, entry] : s.changed) {
            const std::uint8_t f = entry.texts.flags;
            if (entry.alive && (f & Active) && (f & HasPrice)
                && ((f & Service) || s.inStockNow(slot, branch, instant))) {
                ++selection.total;
                beside[0].push_back(&entry);
            }
        }
    } else {
        const std::string needle = folded(std::string_view(normalizedBytes.constData(), normalizedBytes.size()));
        const std::string rawNeedle = folded(std::string_view(rawBytes.constData(), rawBytes.size()));
        std::vector<std::uint8_t> matched(count, 0);
        if (needle.empty()) {
            for (std::uint32_t rank = 0; rank < count; ++rank)
                matched[rank] = (flags[rank] & HasSearchText) ? 1 : 0;
        } else {
            b.search.match(needle, matched);
        }
        b.raw.match(rawNeedle, matched);
        b.codes.match(rawNeedle, matched);
        const std::uint8_t* const hit = matched.data();
        const char* const searchBytes = b.search.bytes.data();
        const std::uint32_t* const searchStart = b.search.start.data();
        const std::uint32_t* const heads = b.search.heads.data();
        const std::size_t length = needle.size();
        // The first bytes of the search text decide "starts with" for most products without reading it.
        const std::uint32_t headMask = length >= 4 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (8 * length));
        const std::uint32_t needleHead = headOf(needle) & headMask;
        std::size_t room[4] = { cap, cap, cap, cap };
        for (std::uint32_t rank = 0; rank < count; ++rank) {
            if (!hit[rank] || !(flags[rank] & Active) || masked[rank])
                continue;
            ++selection.total;
            const int group = stocked[rank] ? 0 : 2;
            if (!room[group] && !room[group + 1])
                continue; // both of its groups are full: only counted
            const bool startsWith = (flags[rank] & HasSearchText) && (heads[rank] & headMask) == needleHead
                && (length <= 4 ? searchStart[rank + 1] - searchStart[rank] - 1 >= length
                                : searchStart[rank + 1] - searchStart[rank] - 1 >= length
                            && std::memcmp(searchBytes + searchStart[rank], needle.data(), length) == 0);
            const int into = group + (startsWith ? 0 : 1);
            if (room[into]) {
                --room[into];
                picked[into].push_back(rank);
            }
        }
        for (const auto& [slot, entry] : s.changed) {
            const ProductTexts& t = entry.texts;
            if (!entry.alive || !(t.flags & Active))
                continue;
            const bool found
                = (needle.empty() ? (t.flags & HasSearchText) != 0 : t.search.find(needle) != std::string::npos)
                || t.raw.find(rawNeedle) != std::string::npos || entry.codes.find(rawNeedle) != std::string::npos;
            if (!found)
                continue;
            ++selection.total;
            const bool startsWith = (t.flags & HasSearchText) && std::string_view(t.search).starts_with(needle);
            beside[(s.inStockNow(slot, branch, instant) ? 0 : 2) + (startsWith ? 0 : 1)].push_back(&entry);
        }
    }

    const auto byOrder = [](const Changed* x, const Changed* y) {
        return before(x->texts.description, x->texts.id, y->texts.description, y->texts.id);
    };
    for (int group = 0; group < 4 && static_cast<std::size_t>(selection.ids.size()) < cap; ++group) {
        std::sort(beside[group].begin(), beside[group].end(), byOrder);
        auto fromBase = picked[group].cbegin();
        auto fromBeside = beside[group].cbegin();
        while (static_cast<std::size_t>(selection.ids.size()) < cap
            && (fromBase != picked[group].cend() || fromBeside != beside[group].cend())) {
            bool takeBase = fromBeside == beside[group].cend();
            if (!takeBase && fromBase != picked[group].cend()) {
                const std::uint32_t slot = b.order[*fromBase];
                takeBase = before(
                    b.descriptions.at(slot), b.ids.at(slot), (*fromBeside)->texts.description, (*fromBeside)->texts.id);
            }
            if (takeBase) {
                const std::string_view id = b.ids.at(b.order[*fromBase++]);
                selection.ids << QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
            } else {
                selection.ids << QString::fromStdString((*fromBeside++)->texts.id);
            }
        }
    }
    return selection;
}

std::optional<QStringList> CatalogIndex::productsWithInternalCode(db::Database& db, const QString& code)
{
    if (!refreshed(db))
        return std::nullopt;
    const State& s = *m_state;
    const QByteArray bytes = code.toUtf8();
    const std::string wanted = folded(std::string_view(bytes.constData(), bytes.size()));
    QStringList ids;
    const auto [first, last] = s.base->withInternalCode(wanted);
    for (const std::uint32_t* slot = first; slot < last; ++slot) {
        if (s.masked[s.base->rankOf[*slot]])
            continue;
        const std::string_view id = s.base->ids.at(*slot);
        ids << QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
    }
    for (const auto& [slot, entry] : s.changed)
        if (entry.alive && (entry.texts.flags & HasInternalCode) && entry.texts.internalCode == wanted)
            ids << QString::fromStdString(entry.texts.id);
    return ids;
}

CatalogIndex* CatalogIndex::attached(db::Database& db)
{
    if (!db.isOpen())
        return nullptr;
    std::lock_guard lock(g_registryMutex);
    const auto it = g_watches.find(db.handle());
    return it == g_watches.end() ? nullptr : it->second->own;
}

} // namespace talmir::data
