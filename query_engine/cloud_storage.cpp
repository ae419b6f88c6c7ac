/*
 * Copies objects of the bound bucket into a private folder and makes each copy, or each folder of
 * copies, a named table of an embedded DuckDB session. Registration takes a copy of the binding,
 * downloads, then creates the table; queries, schema reads and transactions go to the session
 * alone, so a later change in the bucket does not reach them. The store builders bind a store only
 * after it was made and its bucket name parsed as a URL. A separate one-off read fetches a single
 * Parquet object with a folder and session of its own.
 */
#include "query_engine/cloud_storage.hpp"
#include "query_engine/duckdb/unit_engine.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "common/error_messages.hpp"
#include "query_engine/local_files.hpp"
#include "query_engine/temp_file.hpp"

namespace korvu {
namespace {

// Bounds the supported objects one scope registers, and with them the downloads a single call
// makes.
constexpr std::size_t kMaxScopeObjects = 500;

// mkdtemp replaces the six X's in the string itself, so the returned text is the path of the
// folder it created, open to its owner only.
Result<std::string> private_dir(const char* prefix) {
    std::string templ = qe::temp_dir() + "/" + prefix + "XXXXXX";
    if (!mkdtemp(templ.data())) return fail(fmt::format("cannot create a private folder: {}", std::strerror(errno)));
    return templ;
}

}  // namespace

Result<std::shared_ptr<CloudStorageEngine>> CloudStorageEngine::create() {
    auto session = KORVU_TRY(duck::Session::open());
    auto dir = KORVU_TRY(private_dir("korvu-cloud-"));
    // The session has to be allowed to read the folder before a table over a file in it can work.
    session->allow_directory(dir);
    return std::shared_ptr<CloudStorageEngine>(new CloudStorageEngine(std::move(session), std::move(dir)));
}

CloudStorageEngine::~CloudStorageEngine() {
    // The engine lets go of its session before the files that session reads are deleted. The
    // error_code form of remove_all below reports a failed delete without throwing, which a
    // destructor must not do.
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void CloudStorageEngine::connect(std::shared_ptr<objstore::ObjectStore> store) {
    std::unique_lock lk(binding_mu_);
    // Braced initialisers run left to right, so kind and bucket are read before the pointer is
    // moved away.
    binding_ = CloudStoreBinding{store->kind(), store->bucket(), std::move(store)};
}

// Answers a copy: its shared pointer keeps the store alive for the caller even when connect
// replaces the binding meanwhile.
std::optional<CloudStoreBinding> CloudStorageEngine::binding() const {
    std::shared_lock lk(binding_mu_);
    return binding_;
}

Result<std::string> CloudStorageEngine::fetch_copy(objstore::ObjectStore& store, const std::string& key,
                                                   const std::string& ext, const std::string& folder) {
    // The local name comes from an atomic counter, not from the key, so two keys never share a
    // file and slashes in a key do not matter. The first csv copy is "0.csv".
    std::string path = fmt::format("{}/{}.{}", folder, next_file_++, ext);
    KORVU_TRY_VOID(store.get_to_file(key, path, object_cap_));
    return path;
}

Result<void> CloudStorageEngine::register_cloud_table(const std::string& name, const std::string& url,
                                                      const std::string& format) {
    std::string ext = format;
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "csv" && ext != "json" && ext != "jsonl" && ext != "parquet")
        return fail("Unsupported file format for cloud: " + format);
    bool prefix = url.ends_with('/');
    if (!prefix && !url.ends_with("." + ext))
        return fail(fmt::format("Invalid Input Error: file path '{}' does not end with the expected extension '.{}'", url, ext));
    auto parsed = parse_cloud_url(url);
    if (!parsed) return fail(parsed.error());
    // Only the bound bucket can serve a URL. The same key under another scheme or bucket would
    // name a different object, so it is refused before anything is downloaded.
    auto bound = binding();
    if (!bound || bound->scheme != parsed->kind || bound->bucket != parsed->bucket)
        return fail(fmt::format("No suitable object store found for {}", url));
    return register_key(*bound, name, parsed->path, ext, prefix);
}

Result<void> CloudStorageEngine::register_key(const CloudStoreBinding& bound, const std::string& name,
                                              const std::string& key, const std::string& ext, bool prefix) {
    std::string local;
    if (prefix) {
        // Each prefix registration gets a fresh folder, so the "*.ext" pattern below matches the
        // copies of this call and no others. A failed download returns before the table is
        // created.
        std::string folder = fmt::format("{}/{}", dir_, next_file_++);
        std::filesystem::create_directory(folder);
        auto objects = KORVU_TRY(bound.store->list(key));
        for (const auto& o : objects)
            if (o.key.ends_with("." + ext)) KORVU_TRY(fetch_copy(*bound.store, o.key, ext, folder));
        local = folder + "/*." + ext;
    } else {
        local = KORVU_TRY(fetch_copy(*bound.store, key, ext, dir_));
    }
    return qe::register_file_view(*session_, name, local, ext);
}

Result<std::vector<std::string>> CloudStorageEngine::register_scope(const std::string& scope_url) {
    std::optional<CloudStoreBinding> bound;
    {
        // The lock covers just the copy of the binding. Listing and downloading can take long and
        // run without it, so connect is not held up.
        std::shared_lock lk(binding_mu_);
        bound = binding_;
    }
    if (!bound) return fail("Cloud store is not connected yet");
    std::string prefix = split_cloud_url(scope_url);
    // An empty prefix stands for the whole bucket and has no path to check.
    if (!prefix.empty()) {
        auto p = parse_object_path(prefix);
        if (!p) return fail(msg::bucket_prefix(p.error().message()));
    }
    std::vector<std::pair<std::string, std::string>> candidates;
    // Unsupported objects do not count; no further page is read once 500 are held.
    auto listed = bound->store->list_each(prefix, [&](const objstore::ObjectMeta& o) {
        if (auto f = file_format_from_extension(o.key)) candidates.emplace_back(o.key, *f);
        return candidates.size() < kMaxScopeObjects;
    });
    if (!listed) return fail(msg::list_scope(listed.error().message()));
    if (candidates.empty())
        return fail(fmt::format("No supported files found under scope `{}`. Supported extensions: .csv, .json, .jsonl, .parquet.",
                                scope_url));
    // Shared by the whole loop, so that naming a later key can take the names already given into
    // account.
    std::set<std::string> used;
    std::vector<std::string> names;
    for (const auto& [key, format] : candidates) {
        std::string name = table_name_from_object_key(key, format, used);
        // The key comes from the listing: no URL round trip that '?' or '#' could cut.
        KORVU_TRY_VOID(register_key(*bound, name, key, format, false));
        names.push_back(name);
    }
    return names;
}

Result<QueryResult> CloudStorageEngine::execute_query(std::string_view sql) {
    // With this option unsigned columns come back as text such as "Unsupported type: UInt32". The
    // cancellable, capped and transaction calls pass the same option, so a query answers alike
    // whichever way it is run.
    return session_->run(sql, duck::ConvertOptions{.unsigned_as_unsupported = true});
}

Result<SchemaInfo> CloudStorageEngine::fetch_schema() { return session_->list_schema(); }

Result<QueryResult> CloudStorageEngine::execute_query_cancellable(std::string_view sql, CancelToken& token) {
    return session_->run(sql, duck::ConvertOptions{.unsigned_as_unsupported = true}, &token);
}

Result<SchemaInfo> CloudStorageEngine::fetch_schema_cancellable(CancelToken& token) {
    return session_->list_schema(&token);
}

Result<SchemaInfo> CloudStorageEngine::fetch_table_names_cancellable(CancelToken& token) {
    return session_->list_table_names(&token);
}

Result<CappedResultText> CloudStorageEngine::execute_capped(std::string_view sql, const ResultCaps& caps,
                                                            CancelToken& token) {
    return session_->run_capped(sql, caps, duck::ConvertOptions{.unsigned_as_unsupported = true}, &token);
}

Result<void> build_s3_store(CloudStorageEngine& engine, const std::string& bucket, const std::string& access_key_id,
                            const std::string& secret_access_key, const std::string& region) {
    auto store = objstore::make_s3_store({bucket, region, access_key_id, secret_access_key, std::nullopt});
    if (!store) return fail(msg::s3_object_store(store.error().message()));
    // Checked before connect, so a bad bucket name leaves the engine with the binding it had.
    if (auto u = parse_cloud_url("s3://" + bucket); !u) return fail(msg::invalid_s3_url(u.error().message()));
    engine.connect(std::move(*store));
    return {};
}

Result<void> build_gcs_store(CloudStorageEngine& engine, const std::string& bucket, const std::string& service_account_input) {
    auto store = objstore::make_gcs_store({bucket, service_account_input});
    if (!store) return fail(msg::gcs_object_store(store.error().message()));
    if (auto u = parse_cloud_url("gs://" + bucket); !u) return fail(msg::invalid_gcs_url(u.error().message()));
    engine.connect(std::move(*store));
    return {};
}

std::expected<QueryResult, OpenTableError> read_parquet_limited_cloud(const std::string& scheme, const std::string& bucket,
                                                                      std::shared_ptr<objstore::ObjectStore> store,
                                                                      std::uint64_t limit, const std::string& path) {
    using K = OpenTableError::Kind;
    auto store_error = [](std::string m) { return std::unexpected(OpenTableError{K::object_store, std::move(m)}); };
    if (auto root = parse_cloud_url(scheme + "://" + bucket + "/"); !root) {
        std::string m = root.error().message();
        // The prefix is 9 characters long: "bad url: no bucket" is passed on as "no bucket".
        if (m.starts_with("bad url: ")) m = m.substr(9);
        return std::unexpected(OpenTableError{K::invalid_uri, m});
    }
    // A limit of 0 becomes 1 and 250,000 becomes 100,000. It bounds the rows returned; the object
    // is still copied whole.
    std::uint64_t n = std::clamp<std::uint64_t>(limit, 1, 100000);
    std::string url = scheme + "://" + bucket + "/" + path;
    if (!url.ends_with(".parquet") && !url.ends_with('/'))
        return store_error(fmt::format("Invalid Input Error: file path '{}' does not end with '.parquet'", url));
    auto dir = private_dir("korvu-peek-");
    if (!dir) return store_error(dir.error().message());
    // Removes the folder on every return below. It is declared before the session and so destroyed
    // after it: the session closes first, then its file goes.
    struct Cleanup {
        std::string d;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    } cleanup{*dir};
    std::string local = *dir + "/object.parquet";
    if (auto got = store->get_to_file(path, local, objstore::kDefaultObjectCap); !got) return store_error(got.error().message());
    auto session = duck::Session::open();
    if (!session) return store_error(session.error().message());
    (*session)->allow_directory(*dir);
    auto r = (*session)->run(fmt::format("SELECT * FROM read_parquet({}) LIMIT {}", duck::quote_literal(local), n));
    if (!r) return store_error(r.error().message());
    return std::move(*r);
}

Result<StatementTally> CloudStorageEngine::execute_counted(std::string_view sql, CancelToken& token) {
    return session_->run_counted(sql, &token);
}

Result<std::shared_ptr<EngineTransaction>> CloudStorageEngine::begin_transaction() {
    // The engine hands over a shared owner of itself so that the transaction can keep it, and the
    // private copies, alive. shared_from_this needs an engine already held by a shared_ptr, as
    // create returns it.
    return duck::begin_unit_engine(session_, shared_from_this(), duck::ConvertOptions{.unsigned_as_unsupported = true});
}

}  // namespace korvu
