// The catalogue through LMDB: a new environment per run in one file, no sync, each store and
// rewrite a write transaction of its own and each lookup a read transaction of its own (renewed,
// as LMDB recommends for many short reads), so that every operation stands alone as the
// engine's do. The open belongs to the store.
#include "bench/catalogue.h"

#include <cstdio>
#include <lmdb.h>

namespace bench {

namespace {

// The environment's flags: no sync, and the file written through its shared mapping, as the
// engine writes through its own (LMDB's faster mode here: stores 11.7 ms against 23.0 ms
// through its write calls, rewrites 14.2 against 27.9).
constexpr unsigned env_flags = MDB_NOSUBDIR | MDB_NOSYNC | MDB_WRITEMAP;
constexpr std::size_t map_size = std::size_t(1) << 30;

MDB_val as_val(const void *p, std::size_t n) {
    return MDB_val{n, const_cast<void *>(p)};
}

} // namespace

side_result run_lmdb(const catalogue_data &d) {
    std::remove("CAT.mdb");
    std::remove("CAT.mdb-lock");
    MDB_env *env = nullptr;
    MDB_txn *reader = nullptr;
    MDB_dbi dbi = 0;
    auto put = [&](const std::string &k, const char *v, unsigned flags) {
        MDB_txn *txn = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return false;
        MDB_val key = as_val(k.data(), k.size()), val = as_val(v, cat_recsize);
        if (mdb_put(txn, dbi, &key, &val, flags) != 0) {
            mdb_txn_abort(txn);
            return false;
        }
        return mdb_txn_commit(txn) == 0;
    };
    // One lookup in a read transaction of its own; MDB_NOTFOUND, 0 or another failure.
    auto get = [&](const std::string &k, MDB_val &val) {
        if (mdb_txn_renew(reader) != 0) return -1;
        MDB_val key = as_val(k.data(), k.size());
        return mdb_get(reader, dbi, &key, &val);
    };
    auto same = [](const MDB_val &v, const cat_record &want) {
        return v.mv_size == cat_recsize && std::memcmp(v.mv_data, want.data(), cat_recsize) == 0;
    };
    auto run = [&](phase p) {
        switch (p) {
        case store: {
            MDB_txn *txn = nullptr;
            if (mdb_env_create(&env) != 0 || mdb_env_set_mapsize(env, map_size) != 0 ||
                mdb_env_open(env, "CAT.mdb", env_flags, 0600) != 0 ||
                mdb_txn_begin(env, nullptr, 0, &txn) != 0)
                return false;
            if (mdb_dbi_open(txn, nullptr, 0, &dbi) != 0 || mdb_txn_commit(txn) != 0) return false;
            if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &reader) != 0) return false;
            mdb_txn_reset(reader);
            for (std::size_t i = 0; i < d.keys.size(); ++i)
                if (!put(d.keys[i], d.recs[i].data(), MDB_NOOVERWRITE)) return false;
            return true;
        }
        case fetch:
            for (std::size_t i : d.order) {
                MDB_val v{};
                bool ok = get(d.keys[i], v) == 0 && same(v, d.recs[i]);
                mdb_txn_reset(reader);
                if (!ok) return false;
            }
            return true;
        case absent:
            for (const std::string &k : d.absent) {
                MDB_val v{};
                bool ok = get(k, v) == MDB_NOTFOUND;
                mdb_txn_reset(reader);
                if (!ok) return false;
            }
            return true;
        case scan: {
            std::size_t n = 0;
            std::uint64_t sum = 0;
            MDB_cursor *cur = nullptr;
            if (mdb_txn_renew(reader) != 0 || mdb_cursor_open(reader, dbi, &cur) != 0) return false;
            MDB_val k{}, v{};
            for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0;
                 rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
                if (v.mv_size == cat_recsize) {
                    ++n;
                    sum += fingerprint(static_cast<const char *>(v.mv_data));
                }
            mdb_cursor_close(cur);
            mdb_txn_reset(reader);
            return n == d.keys.size() && sum == d.scan_sum;
        }
        case rewrite:
            for (std::size_t i : d.reorder) {
                MDB_val v{};
                cat_record buf{};
                bool ok = get(d.keys[i], v) == 0 && same(v, d.recs[i]);
                if (ok) std::memcpy(buf.data(), v.mv_data, cat_recsize);
                mdb_txn_reset(reader);
                if (!ok) return false;
                buf[cat_recsize - 1] = rewritten;
                if (!put(d.keys[i], buf.data(), 0)) return false;
            }
            return true;
        default:
            mdb_txn_abort(reader);
            reader = nullptr;
            mdb_env_close(env);
            env = nullptr;
            return true;
        }
    };
    side_result r = run_phases("LMDB", run);
    if (reader) mdb_txn_abort(reader);
    if (env) mdb_env_close(env);
    std::remove("CAT.mdb");
    std::remove("CAT.mdb-lock");
    return r;
}

} // namespace bench
