#pragma once

// While a pull writes hundreds of pages, the write-ahead log is copied back into pos.db by a worker
// thread on a connection of its own, instead of by whichever commit of the GUI thread crosses the
// log's threshold (a checkpoint of a large catalogue can take longer than a screen may freeze).
// Nothing is written through that connection but the checkpoint; the data goes through the
// till's own connection as always.

#include "db/database.h"

#include <QString>

namespace talmir::sync {

class WalOffload
{
public:
    // Takes the checkpoints of `db`'s connection while it lives (scopes may nest), and until the log
    // it leaves behind has been copied back.
    explicit WalOffload(db::Database& db);
    ~WalOffload();
    WalOffload(const WalOffload&) = delete;
    WalOffload& operator=(const WalOffload&) = delete;

private:
    db::Database& m_db;
};

} // namespace talmir::sync
