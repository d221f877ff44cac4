#include "data/catalog_index.h"

#include <QtDebug>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace talmir::data {

namespace {

constexpr char kEndOfSegment = '\x1e';
constexpr char kBetweenValues = '\x1f';
constexpr std::size_t kMaxDirty = 4000; // beyond this a full reload is cheaper than a patch
constexpr int kMaxLimit = 1000; // larger pages go to the statement
constexpr int kMaxTextBytes = 2000; // so is text long enough to hit SQLite's LIKE limits
constexpr int kIdsPerStatement = 500;
constexpr std::size_t kStockCaches = 4;

const char* const kTouchFunction = "talmir_catalogo_tocado";

// Kept in step with the columns the index reads; updates of other columns do not concern it. A replacing
// insert deletes the row it collides with without firing delete triggers (recursive_triggers is off), so
// the owner of that row is noted before the insert.
const char* const kTriggers = R"sql(
CREATE TEMP TRIGGER talmir_idx_products_ai AFTER INSERT ON main.products
BEGIN SELECT talmir_catalogo_tocado(0, NEW.id); END;
CREATE TEMP TRIGGER talmir_idx_products_au AFTER UPDATE OF id, description, search_text, short_name,
  internal_code, brand_name, active_ingredients, therapeutic_uses, is_active, current_price_usd, product_type
  ON main.products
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

struct Lot
{
    int branch;
    double expiry; // julian day; NaN for none
};

enum RankFlag : std::uint8_t {
    Active = 1,
    HasPrice = 2,
    Service = 4,
    HasSearchText = 8,
};

struct Slot
{
    std::string id;
    std::string description;
    std::string internalCode; // folded; valid when hasInternalCode
    std::uint8_t flags = 0;
    bool hasInternalCode = false;
    bool alive = true;
    std::uint32_t rank = 0;
};

// Texts of one product, folded, as they go into the areas.
struct Texts
{
    std::string search; // search_text
    std::string raw; // the raw columns, only for rows without search_text
    std::string codes; // barcodes
};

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

    std::string_view segment(std::uint32_t rank) const
    {
        return std::string_view(bytes).substr(start[rank], start[rank + 1] - start[rank] - 1);
    }

    void index()
    {
        heads.resize(start.size() - 1);
        for (std::size_t rank = 0; rank + 1 < start.size(); ++rank)
            heads[rank] = headOf(segment(std::uint32_t(rank)));
        grams.build(bytes, start);
        std::fill(std::begin(frequency), std::end(frequency), 0);
        for (const char c : bytes)
            ++frequency[std::uint8_t(c)];
    }

    // Marks every rank whose segment holds `needle` (not empty).
    void match(std::string_view needle, std::vector<std::uint8_t>& matched) const
    {
        std::uint8_t* const hit = matched.data();
        if (needle.size() == 1) {
            scan(needle[0], hit);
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

    // A one-byte needle: every segment that has the byte.
    void scan(char wanted, std::uint8_t* hit) const
    {
        const char* const base = bytes.data();
        const char* const end = base + bytes.size();
        const std::uint32_t* const starts = start.data();
        const std::uint32_t* const startsEnd = starts + start.size();
        const char* p = base;
        std::uint32_t rank = 0;
        while (p < end) {
            p = static_cast<const char*>(std::memchr(p, wanted, std::size_t(end - p)));
            if (!p)
                break;
            const auto at = static_cast<std::uint32_t>(p - base);
            rank = static_cast<std::uint32_t>(std::upper_bound(starts + rank, startsEnd, at) - starts - 1);
            hit[rank] = 1;
            p = base + starts[rank + 1];
        }
    }
};

struct StockCache
{
    int branch = -2; // -1: every branch
    double computedAt = 0; // the instant the flags were worked out for
    double validFrom = 0; // they hold for every instant in [validFrom, validUntil)
    double validUntil = 0;
    std::vector<std::uint8_t> byRank;
};

// Connections are closed on whatever thread owns them, so the map of indexes is guarded; recursive
// because SQLite may destroy an index while it is being attached.
std::recursive_mutex g_registryMutex;
std::unordered_map<sqlite3*, CatalogIndex*> g_registry;

void destroyIndex(void* data)
{
    auto* dying = static_cast<CatalogIndex*>(data);
    std::lock_guard lock(g_registryMutex);
    std::erase_if(g_registry, [dying](const auto& entry) { return entry.second == dying; });
    delete dying;
}

void touchedFromSql(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    const auto* id = argc == 2 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[1])) : nullptr;
    if (id)
        static_cast<CatalogIndex*>(sqlite3_user_data(context))->touched(sqlite3_value_int(argv[0]), id);
    sqlite3_result_null(context);
}

} // namespace

struct CatalogIndex::State
{
    bool loaded = false;
    bool reloadProducts = true;
    bool reloadLots = true;
    std::unordered_set<std::string> dirtyProducts;
    std::unordered_set<std::string> dirtyLots;
    qint64 dataVersion = -1;
    qint64 schemaVersion = -1;

    std::vector<Slot> entries; // stable slots; a deleted product leaves a dead one
    std::unordered_map<std::string, std::uint32_t> slotOf;
    std::vector<std::uint32_t> order; // rank -> slot, ranks in description order
    std::vector<std::uint8_t> flags; // by rank
    Area search;
    Area raw;
    Area codes;
    std::unordered_map<std::string, std::vector<std::uint32_t>> byInternalCode;
    std::vector<std::vector<Lot>> lots; // by slot
    std::unordered_map<std::string, int> branches;
    std::vector<StockCache> stock;

    void markAll()
    {
        reloadProducts = true;
        reloadLots = true;
        dirtyProducts.clear();
        dirtyLots.clear();
    }

    void note(std::unordered_set<std::string>& dirty, bool& reloadAll, const char* id)
    {
        if (reloadAll)
            return;
        dirty.insert(id);
        if (dirty.size() > kMaxDirty) {
            reloadAll = true;
            dirty.clear();
        }
    }

    int branchIndex(std::string_view name)
    {
        const auto [it, added] = branches.try_emplace(std::string(name), static_cast<int>(branches.size()));
        return it->second;
    }

    std::optional<std::uint32_t> liveSlot(std::string_view id) const
    {
        const auto it = slotOf.find(std::string(id));
        if (it == slotOf.end() || !entries[it->second].alive)
            return std::nullopt;
        return it->second;
    }

    // --- products

    static void readProduct(sqlite3_stmt* row, Slot& slot, Texts& texts)
    {
        slot.description = std::string(textAt(row, 1).value_or(std::string_view()));
        const auto searchText = textAt(row, 2);
        texts.search.clear();
        texts.raw.clear();
        if (searchText) {
            foldInto(texts.search, *searchText);
        } else {
            // description, short_name, internal_code, brand_name, active_ingredients, therapeutic_uses
            for (const int column : { 1, 3, 4, 5, 6, 7 }) {
                if (column != 1)
                    texts.raw.push_back(kBetweenValues);
                foldInto(texts.raw, textAt(row, column).value_or(std::string_view()));
            }
        }
        const auto internalCode = textAt(row, 4);
        slot.hasInternalCode = internalCode.has_value();
        slot.internalCode = internalCode ? folded(*internalCode) : std::string();
        slot.flags = (sqlite3_column_int(row, 8) ? Active : 0) | (sqlite3_column_int(row, 9) ? HasPrice : 0)
            | (sqlite3_column_int(row, 10) ? Service : 0) | (searchText ? HasSearchText : 0);
        slot.alive = true;
    }

    static void addCode(Texts& texts, std::string_view barcode)
    {
        if (!texts.codes.empty())
            texts.codes.push_back(kBetweenValues);
        foldInto(texts.codes, barcode);
    }

    void sortOrder()
    {
        // ORDER BY description, id under SQLite's BINARY collation: bytes compared unsigned. The first eight
        // bytes, as one number, settle most comparisons.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        keyed.reserve(entries.size());
        for (std::uint32_t s = 0; s < entries.size(); ++s) {
            if (!entries[s].alive)
                continue;
            const std::string& d = entries[s].description;
            std::uint64_t key = 0;
            for (std::size_t i = 0; i < 8; ++i)
                key = (key << 8) | (i < d.size() ? std::uint8_t(d[i]) : 0u);
            keyed.emplace_back(key, s);
        }
        std::sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
            if (a.first != b.first)
                return a.first < b.first;
            const int byDescription = entries[a.second].description.compare(entries[b.second].description);
            return byDescription != 0 ? byDescription < 0 : entries[a.second].id < entries[b.second].id;
        });
        order.resize(keyed.size());
        for (std::size_t i = 0; i < keyed.size(); ++i)
            order[i] = keyed[i].second;
    }

    // Lays the areas out in `order`: texts from `textsOf(slot)` when it gives some, else the product's
    // segments as they were. Ranks change, so the stock flags are worked out again.
    template <typename TextsOf> void layOut(const TextsOf& textsOf)
    {
        Area next[3];
        for (Area& area : next) {
            area.start.reserve(order.size() + 1);
            area.start.push_back(0);
        }
        next[0].bytes.reserve(search.bytes.size());
        next[1].bytes.reserve(raw.bytes.size());
        next[2].bytes.reserve(codes.bytes.size());
        const auto put = [](Area& area, std::string_view text) {
            area.bytes.append(text);
            area.bytes.push_back(kEndOfSegment);
            area.start.push_back(static_cast<std::uint32_t>(area.bytes.size()));
        };
        flags.assign(order.size(), 0);
        for (std::uint32_t rank = 0; rank < order.size(); ++rank) {
            Slot& slot = entries[order[rank]];
            if (const Texts* texts = textsOf(order[rank])) {
                put(next[0], texts->search);
                put(next[1], texts->raw);
                put(next[2], texts->codes);
            } else {
                put(next[0], search.segment(slot.rank));
                put(next[1], raw.segment(slot.rank));
                put(next[2], codes.segment(slot.rank));
            }
            flags[rank] = slot.flags;
        }
        for (std::uint32_t rank = 0; rank < order.size(); ++rank)
            entries[order[rank]].rank = rank;
        if (next[0].bytes.size() > std::numeric_limits<std::uint32_t>::max() / 2)
            throw db::DbError(SQLITE_TOOBIG, "catalogue too large for the search index");
        search = std::move(next[0]);
        raw = std::move(next[1]);
        codes = std::move(next[2]);
        search.index();
        raw.index();
        codes.index();
        stock.clear();
    }

    void indexInternalCode(std::uint32_t s)
    {
        if (entries[s].alive && entries[s].hasInternalCode)
            byInternalCode[entries[s].internalCode].push_back(s);
    }

    void unindexInternalCode(std::uint32_t s)
    {
        if (!entries[s].hasInternalCode)
            return;
        const auto it = byInternalCode.find(entries[s].internalCode);
        if (it == byInternalCode.end())
            return;
        std::erase(it->second, s);
        if (it->second.empty())
            byInternalCode.erase(it);
    }

    void loadProducts(sqlite3* handle)
    {
        entries.clear();
        slotOf.clear();
        byInternalCode.clear();
        std::vector<Texts> texts;
        {
            Statement statement(handle, kProducts);
            while (statement.step()) {
                std::string id(textAt(statement.get(), 0).value_or(std::string_view()));
                if (slotOf.contains(id))
                    continue;
                const auto s = static_cast<std::uint32_t>(entries.size());
                Slot& slot = entries.emplace_back();
                readProduct(statement.get(), slot, texts.emplace_back());
                slot.id = id;
                slotOf.emplace(std::move(id), s);
            }
        }
        {
            Statement statement(handle, kBarcodes);
            std::string product;
            while (statement.step()) {
                const auto owner = textAt(statement.get(), 0);
                const auto barcode = textAt(statement.get(), 1);
                if (!owner || !barcode)
                    continue;
                product.assign(*owner);
                if (const auto it = slotOf.find(product); it != slotOf.end())
                    addCode(texts[it->second], *barcode);
            }
        }
        for (std::uint32_t s = 0; s < entries.size(); ++s)
            indexInternalCode(s);
        sortOrder();
        layOut([&](std::uint32_t slot) { return &texts[slot]; });
        lots.assign(entries.size(), {});
        reloadLots = true;
        reloadProducts = false;
        dirtyProducts.clear();
    }

    void patchProducts(sqlite3* handle)
    {
        std::vector<std::string> ids(dirtyProducts.begin(), dirtyProducts.end());
        dirtyProducts.clear();
        std::unordered_map<std::uint32_t, Texts> texts;
        std::unordered_set<std::string> present;
        bool reorder = false;
        forIds(handle, kProducts, "id", ids, [&](sqlite3_stmt* row) {
            std::string id(textAt(row, 0).value_or(std::string_view()));
            if (!present.insert(id).second)
                return;
            std::uint32_t s;
            bool known = false;
            if (const auto it = slotOf.find(id); it != slotOf.end()) {
                s = it->second;
                known = entries[s].alive;
                unindexInternalCode(s);
            } else {
                s = static_cast<std::uint32_t>(entries.size());
                entries.emplace_back().id = id;
                slotOf.emplace(std::move(id), s);
                lots.emplace_back();
            }
            const std::string before = entries[s].description;
            readProduct(row, entries[s], texts[s]);
            if (!known || before != entries[s].description)
                reorder = true;
            indexInternalCode(s);
        });
        for (const auto& id : ids) {
            if (present.contains(id))
                continue;
            if (const auto s = liveSlot(id)) {
                unindexInternalCode(*s);
                entries[*s].alive = false;
                lots[*s].clear();
                reorder = true;
            }
        }
        forIds(handle, kBarcodes, "product_id", ids, [&](sqlite3_stmt* row) {
            const auto owner = textAt(row, 0);
            const auto barcode = textAt(row, 1);
            if (!owner || !barcode)
                return;
            if (const auto s = liveSlot(*owner); s && texts.contains(*s))
                addCode(texts[*s], *barcode);
        });

        // A price or an activation changes flags only; the texts and their lists stay as they are.
        bool sameTexts = !reorder;
        for (auto it = texts.begin(); sameTexts && it != texts.end(); ++it) {
            const std::uint32_t rank = entries[it->first].rank;
            sameTexts = it->second.search == search.segment(rank) && it->second.raw == raw.segment(rank)
                && it->second.codes == codes.segment(rank);
        }
        if (sameTexts) {
            for (const auto& [slot, unused] : texts)
                flags[entries[slot].rank] = entries[slot].flags;
        } else {
            if (reorder)
                sortOrder();
            layOut([&](std::uint32_t slot) {
                const auto it = texts.find(slot);
                return it == texts.end() ? nullptr : &it->second;
            });
        }
        // A product written again may have had its lots replaced by cascade as well.
        for (const auto& id : ids)
            note(dirtyLots, reloadLots, id.c_str());
    }

    // --- lots

    void readLot(sqlite3_stmt* row)
    {
        const auto product = textAt(row, 0);
        const auto s = product ? liveSlot(*product) : std::nullopt;
        if (!s)
            return;
        const auto branch = textAt(row, 1);
        const double expiry = sqlite3_column_type(row, 2) == SQLITE_NULL ? std::nan("") : sqlite3_column_double(row, 2);
        lots[*s].push_back({ branch ? branchIndex(*branch) : -3, expiry });
    }

    void loadLots(sqlite3* handle)
    {
        for (auto& list : lots)
            list.clear();
        Statement statement(handle, kLots);
        while (statement.step())
            readLot(statement.get());
        reloadLots = false;
        dirtyLots.clear();
        stock.clear();
    }

    void patchLots(sqlite3* handle)
    {
        std::vector<std::string> ids(dirtyLots.begin(), dirtyLots.end());
        dirtyLots.clear();
        std::vector<std::uint32_t> changed;
        for (const auto& id : ids) {
            if (const auto s = liveSlot(id)) {
                lots[*s].clear();
                changed.push_back(*s);
            }
        }
        forIds(handle, kLots, "l.product_id", ids, [&](sqlite3_stmt* row) { readLot(row); });
        // The flags of the other products still hold; only these are worked out again.
        for (auto& cache : stock)
            for (const std::uint32_t s : changed)
                cache.byRank[entries[s].rank] = inStock(cache, s);
    }

    void refresh(sqlite3* handle)
    {
        const qint64 data = pragmaValue(handle, "PRAGMA data_version");
        const qint64 schema = pragmaValue(handle, "PRAGMA schema_version");
        if (!loaded || data != dataVersion || schema != schemaVersion)
            markAll();
        dataVersion = data;
        schemaVersion = schema;
        loaded = false; // until this refresh has finished
        if (reloadProducts)
            loadProducts(handle);
        else if (!dirtyProducts.empty())
            patchProducts(handle);
        if (reloadLots)
            loadLots(handle);
        else if (!dirtyLots.empty())
            patchLots(handle);
        loaded = true;
    }

    // Whether product `s` has a usable lot in the cache's branch at the cache's instant; narrows the span
    // in which the cache holds to the expiries it met.
    std::uint8_t inStock(StockCache& cache, std::uint32_t s) const
    {
        std::uint8_t found = 0;
        const std::vector<Lot>& list = lots[s];
        const Lot* const end = list.data() + list.size();
        for (const Lot* lot = list.data(); lot < end; ++lot) {
            if (cache.branch != -1 && lot->branch != cache.branch)
                continue;
            if (std::isnan(lot->expiry)) {
                found = 1;
            } else if (lot->expiry > cache.computedAt) {
                found = 1;
                cache.validUntil = std::min(cache.validUntil, lot->expiry);
            } else {
                cache.validFrom = std::max(cache.validFrom, lot->expiry);
            }
        }
        return found;
    }

    // Which products (by rank) have a usable lot in the branch (-1: any) at `now`. Kept for as long as no
    // lot crosses its expiry.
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
        cache.byRank.assign(order.size(), 0);
        for (std::uint32_t rank = 0; rank < order.size(); ++rank)
            cache.byRank[rank] = inStock(cache, order[rank]);
        if (stock.size() >= kStockCaches)
            stock.erase(stock.begin());
        stock.push_back(std::move(cache));
        return stock.back().byRank;
    }
};

CatalogIndex::CatalogIndex()
    : m_state(new State)
{ }

CatalogIndex::~CatalogIndex()
{
    delete m_state;
}

CatalogIndex* CatalogIndex::of(db::Database& db)
{
    sqlite3* handle = db.handle();
    std::lock_guard lock(g_registryMutex);
    if (const auto it = g_registry.find(handle); it != g_registry.end())
        return it->second;

    // The connection owns the index: SQLite destroys it with the function when the connection closes (or
    // at once when registering fails).
    auto* index = new CatalogIndex;
    if (sqlite3_create_function_v2(handle, kTouchFunction, 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, index, touchedFromSql,
            nullptr, nullptr, destroyIndex)
        != SQLITE_OK) {
        qWarning().noquote() << "[catalogo] índice en memoria no disponible:" << sqlite3_errmsg(handle);
        return nullptr;
    }
    // All the triggers or none: a trigger left without its function would make every write fail.
    const std::string install = std::string("SAVEPOINT talmir_idx;") + kTriggers + "RELEASE talmir_idx;";
    char* error = nullptr;
    if (sqlite3_exec(handle, install.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        qWarning().noquote() << "[catalogo] índice en memoria no disponible:" << (error ? error : "");
        sqlite3_free(error);
        sqlite3_exec(handle, "ROLLBACK TO talmir_idx; RELEASE talmir_idx;", nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(handle, kTouchFunction, 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
        return nullptr;
    }
    g_registry.emplace(handle, index);
    return index;
}

void CatalogIndex::invalidate()
{
    m_state->markAll();
}

void CatalogIndex::touched(int kind, const char* productId)
{
    if (kind == 0)
        m_state->note(m_state->dirtyProducts, m_state->reloadProducts, productId);
    else
        m_state->note(m_state->dirtyLots, m_state->reloadLots, productId);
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

    int branch = -1;
    if (!branchId.isEmpty()) {
        const auto it = s.branches.find(branchId.toStdString());
        branch = it == s.branches.end() ? -4 : it->second; // a branch without lots
    }
    const auto& inStock = s.inStockByRank(branch, julianDayOf(now));
    const auto count = static_cast<std::uint32_t>(s.order.size());
    const auto cap = static_cast<std::size_t>(limit);

    // Ranks run in description order, so each group fills in the statement's order.
    std::vector<std::uint32_t> picked[4];
    for (auto& group : picked)
        group.reserve(std::min<std::size_t>(cap, count));
    Selection selection;
    const std::uint8_t* const flags = s.flags.data();
    const std::uint8_t* const stocked = inStock.data();
    if (text.isEmpty()) {
        for (std::uint32_t rank = 0; rank < count; ++rank) {
            const std::uint8_t f = flags[rank];
            if ((f & Active) && (f & HasPrice) && ((f & Service) || stocked[rank])) {
                ++selection.total;
                if (picked[0].size() < cap)
                    picked[0].push_back(rank);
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
            s.search.match(needle, matched);
        }
        s.raw.match(rawNeedle, matched);
        s.codes.match(rawNeedle, matched);
        const std::uint8_t* const hit = matched.data();
        const char* const searchBytes = s.search.bytes.data();
        const std::uint32_t* const searchStart = s.search.start.data();
        const std::uint32_t* const heads = s.search.heads.data();
        const std::size_t length = needle.size();
        // The first bytes of the search text decide "starts with" for most products without reading it.
        const std::uint32_t headMask = length >= 4 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (8 * length));
        const std::uint32_t needleHead = headOf(needle) & headMask;
        std::size_t room[4] = { cap, cap, cap, cap };
        for (std::uint32_t rank = 0; rank < count; ++rank) {
            if (!hit[rank] || !(flags[rank] & Active))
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
    }
    for (const auto& group : picked)
        for (const std::uint32_t rank : group)
            if (static_cast<std::size_t>(selection.ids.size()) < cap)
                selection.ids << QString::fromStdString(s.entries[s.order[rank]].id);
    return selection;
}

bool CatalogIndex::refreshed(db::Database& db)
{
    sqlite3* handle = db.handle();
    if (!sqlite3_get_autocommit(handle))
        return false;
    try {
        m_state->refresh(handle);
        return true;
    } catch (const db::DbError& error) {
        m_state->markAll();
        m_state->loaded = false;
        qWarning().noquote() << "[catalogo] no se pudo cargar el índice en memoria:" << error.what();
        return false;
    }
}

std::optional<QStringList> CatalogIndex::productsWithInternalCode(db::Database& db, const QString& code)
{
    if (!refreshed(db))
        return std::nullopt;
    QStringList ids;
    const QByteArray bytes = code.toUtf8();
    const auto& byCode = m_state->byInternalCode;
    if (const auto it = byCode.find(folded(std::string_view(bytes.constData(), bytes.size()))); it != byCode.end())
        for (const std::uint32_t slot : it->second)
            ids << QString::fromStdString(m_state->entries[slot].id);
    return ids;
}

void invalidateCatalogIndex(db::Database& db)
{
    sqlite3* handle = db.handle();
    std::lock_guard lock(g_registryMutex);
    if (const auto it = g_registry.find(handle); it != g_registry.end())
        it->second->invalidate();
}

} // namespace talmir::data
