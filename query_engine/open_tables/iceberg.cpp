/*
 * Reads Iceberg metadata JSON into snapshots, and Avro manifest lists and manifests into plain
 * entries. The JSON side parses the text, rejects repeated members and then checks the snapshots
 * by hand. The Avro side runs through each_record, which opens the container in memory and calls a
 * visitor per record; the visitors fetch fields by name and convert them with typed helpers.
 * Alongside the libavro values travels the schema JSON from the file header, which supplies the
 * logical types. A failure anywhere returns an error and no partial list.
 */
#include "query_engine/open_tables/iceberg.hpp"

#include <avro.h>
#include <stdio.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace korvu::opentab {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Metadata JSON

// Finds a member given twice in one object, which would make a reader that
// keeps the last one and a reader that keeps the first disagree.
class DuplicateCheck : public nlohmann::json_sax<Json> {
public:
    // The first repeated member name; stays empty when there is none.
    std::optional<std::string> duplicate;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // One set per open object, so a name may return at another level: {"a":{"a":1}} passes,
        // {"a":1,"a":2} reports "a".
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!keys_.back().insert(k).second) {
            duplicate = k;
            // Returning false stops the parse, so the first repetition is the one reported.
            return false;
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Syntax errors are not recorded here, because the text has already been through the normal
    // parser before this check runs.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<std::set<std::string>> keys_;
};

// A missing key and an explicit null both mean no value. Text, booleans and fractions are errors
// that name the key; 1.0 counts as a fraction, since the parser stores it as a float.
Result<std::optional<std::int64_t>> optional_i64(const Json& snap, const char* key) {
    auto it = snap.find(key);
    if (it == snap.end() || it->is_null()) return std::optional<std::int64_t>{};
    if (it->is_number_integer()) return std::optional<std::int64_t>(it->get<std::int64_t>());
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return std::optional<std::int64_t>(static_cast<std::int64_t>(it->get<std::uint64_t>()));
    return fail(fmt::format("invalid type for `{}`: {}, expected i64", key, it->dump()));
}

// Reads the text in two passes, one for the values and one for repeated members, because the
// finished JSON value no longer shows that a member was given twice.
Result<std::vector<IcebergSnapshotEntry>> parse_metadata(std::string_view text) {
    // The lambda gives the early returns inside one common exit, where the context is added once.
    auto parsed = [&]() -> Result<Json> {
        auto value = KORVU_TRY(parse_outside_json(text));
        DuplicateCheck check;
        (void)Json::sax_parse(text, &check);
        if (check.duplicate) return fail(fmt::format("duplicate field `{}`", *check.duplicate));
        if (!value.is_object()) return fail(fmt::format("invalid type: {}, expected struct IcebergMetadataFile", value.type_name()));
        return value;
    }();
    if (!parsed) return fail(std::move(parsed.error()).context("parse iceberg metadata json"));
    std::vector<IcebergSnapshotEntry> out;
    bool missing_id = false;
    auto snaps = parsed->find("snapshots");
    // Metadata without snapshots, or with null in their place, belongs to a table that has none:
    // an empty list and no error.
    if (snaps == parsed->end() || snaps->is_null()) return out;
    auto read = [&]() -> Result<void> {
        if (!snaps->is_array()) return fail(fmt::format("invalid type for `snapshots`: {}, expected a sequence", snaps->type_name()));
        for (const auto& snap : *snaps) {
            if (!snap.is_object()) return fail(fmt::format("invalid type: {}, expected struct IcebergSnapshotMeta", snap.type_name()));
            IcebergSnapshotEntry e;
            auto id = KORVU_TRY(optional_i64(snap, "snapshot-id"));
            auto parent = KORVU_TRY(optional_i64(snap, "parent-snapshot-id"));
            e.snapshot.committed_at_ms = KORVU_TRY(optional_i64(snap, "timestamp-ms"));
            if (auto ml = snap.find("manifest-list"); ml != snap.end() && !ml->is_null()) {
                if (!ml->is_string()) return fail(fmt::format("invalid type for `manifest-list`: {}, expected a string", ml->dump()));
                e.manifest_list = ml->get<std::string>();
            }
            // Ids become decimal text, the form in which diff_iceberg_snapshots compares them. A
            // missing id is only noted here and reported after the loop.
            if (id) e.snapshot.snapshot_id = std::to_string(*id);
            else missing_id = true;
            if (parent) e.snapshot.parent_snapshot_id = std::to_string(*parent);
            out.push_back(std::move(e));
        }
        return {};
    }();
    if (!read) return fail(std::move(read.error()).context("parse iceberg metadata json"));
    // Checked once every snapshot has been read, so a wrong type anywhere is reported first.
    if (missing_id) return fail("iceberg snapshot missing snapshot_id");
    return out;
}

// ---------------------------------------------------------------------------
// Avro

// The writer schema as the file's header stores it: libavro drops
// "logicalType", which the error texts name, so the header is read here too.
std::optional<Json> header_schema(std::string_view bytes) {
    // The metadata map starts right behind the four magic bytes. From here on `at` never passes
    // the end of the input.
    std::size_t at = 4;
    if (bytes.size() < 4 || bytes.substr(0, 4) != std::string_view("Obj\x01", 4)) return std::nullopt;
    // Decodes Avro's variable-length zigzag integer: seven bits per byte, lowest first, the high
    // bit meaning that more follow. Byte 0x16 is 22, and 22 >> 1 gives 11; byte 0x01 gives 0 XOR
    // all ones, which is -1.
    auto read_long = [&](std::int64_t& out) {
        std::uint64_t v = 0;
        int shift = 0;
        // The shift limit allows ten bytes, enough for 64 bits; a longer run is refused, as a
        // larger shift would be undefined.
        while (at < bytes.size() && shift < 64) {
            const auto b = static_cast<unsigned char>(bytes[at++]);
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                out = static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
                return true;
            }
            shift += 7;
        }
        return false;
    };
    auto read_bytes = [&](std::string_view& out) {
        std::int64_t len = 0;
        // The length is compared with what is left instead of being added to `at`, so a huge
        // length cannot overflow the sum.
        if (!read_long(len) || len < 0 || static_cast<std::uint64_t>(len) > bytes.size() - at) return false;
        out = bytes.substr(at, static_cast<std::size_t>(len));
        at += static_cast<std::size_t>(len);
        return true;
    };
    for (;;) {
        std::int64_t count = 0;
        if (!read_long(count)) return std::nullopt;
        // A block with count zero closes the map, so the header holds no schema entry.
        if (count == 0) return std::nullopt;
        // A negative count means that the block's size in bytes follows. The size is read only to
        // get past it, and the count is used without its sign.
        if (count < 0) {
            std::int64_t block_bytes = 0;
            if (!read_long(block_bytes)) return std::nullopt;
            count = -count;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            std::string_view key, value;
            if (!read_bytes(key) || !read_bytes(value)) return std::nullopt;
            // The rest of the header is of no interest once the schema is found. Without a result
            // the records are still read, but their logical types are unknown.
            if (key == "avro.schema") {
                auto schema = parse_outside_json(value);
                if (!schema) return std::nullopt;
                return *schema;
            }
        }
    }
}

// The schema of field `name` of a record schema, unions looked through to the
// branch that is not null.
const Json* field_schema(const Json* record, std::string_view name) {
    // The type comes back as written, so a union is still a JSON array here; field() passes it on
    // to resolve_union, which picks the branch. The pointer leads into the caller's JSON and lives
    // as long as that does.
    if (!record || !record->is_object()) return nullptr;
    auto fields = record->find("fields");
    if (fields == record->end() || !fields->is_array()) return nullptr;
    for (const auto& f : *fields)
        if (f.is_object() && f.value("name", "") == name) {
            auto t = f.find("type");
            return t == f.end() ? nullptr : &*t;
        }
    return nullptr;
}

// Only a union is a JSON array; other schemas, null included, are returned unchanged.
const Json* branch_schema(const Json* schema, int branch) {
    if (schema && schema->is_array() && branch >= 0 && static_cast<std::size_t>(branch) < schema->size())
        return &(*schema)[static_cast<std::size_t>(branch)];
    return schema;
}

// The short name of a logical type, as {"type":"long","logicalType":"timestamp-micros"} gives
// "ts-us". Empty for a plain type and for a logical type not in the table, which is then treated
// like its base type.
std::string logical_kind(const Json* schema) {
    if (!schema || !schema->is_object()) return {};
    const std::string logical = schema->value("logicalType", "");
    if (logical.empty()) return {};
    const std::string base = schema->value("type", "");
    static const std::pair<const char*, const char*> names[] = {
        {"date", "date"},
        {"decimal", base == "bytes" || base == "fixed" ? "decimal" : "decimal"},
        {"big-decimal", "bigdecimal"},
        {"time-millis", "time-ms"},
        {"time-micros", "time-us"},
        {"timestamp-millis", "ts-ms"},
        {"timestamp-micros", "ts-us"},
        {"timestamp-nanos", "ts-ns"},
        {"local-timestamp-millis", "lts-ms"},
        {"local-timestamp-micros", "lts-us"},
        {"local-timestamp-nanos", "lts-ns"},
        {"duration", "duration"},
        {"uuid", "uuid"},
    };
    for (const auto& [l, n] : names)
        if (logical == l) return n;
    return {};
}

// An Avro value with the schema JSON that describes it (may be null).
struct Val {
    // A borrowed view: it is not released through this struct, and it holds only until the next
    // record is read.
    avro_value_t v;
    // Points into the schema JSON that each_record keeps for the length of its run.
    const Json* schema;
};

// Moves value and schema together, so that they keep describing the same thing: for
// ["null","long"] with branch 1 the result is the long value with the schema "long". If libavro
// reports an error the union itself is returned, and the typed readers refuse it.
Val resolve_union(Val x) {
    while (avro_value_get_type(&x.v) == AVRO_UNION) {
        int branch = 0;
        avro_value_t inner;
        if (avro_value_get_discriminant(&x.v, &branch) || avro_value_get_current_branch(&x.v, &inner)) break;
        x = Val{inner, branch_schema(x.schema, branch)};
    }
    return x;
}

// For error texts. The logical type goes first, so a timestamp is named "ts-us" and not "long".
std::string kind_name(const Val& x) {
    if (auto logical = logical_kind(x.schema); !logical.empty()) return logical;
    switch (avro_value_get_type(&x.v)) {
        case AVRO_NULL: return "null";
        case AVRO_BOOLEAN: return "boolean";
        case AVRO_INT32: return "int";
        case AVRO_INT64: return "long";
        case AVRO_FLOAT: return "float";
        case AVRO_DOUBLE: return "double";
        case AVRO_BYTES: return "bytes";
        case AVRO_STRING: return "string";
        case AVRO_FIXED: return "fixed";
        case AVRO_ENUM: return "enum";
        case AVRO_UNION: return "union";
        case AVRO_ARRAY: return "array";
        case AVRO_MAP: return "map";
        case AVRO_RECORD: return "record";
        default: return "unknown";
    }
}

// No value means that the record has no such field. A field that is present but null comes back as
// a null value, and callers treat the two differently.
std::optional<Val> field(const Val& record, const char* name) {
    avro_value_t out;
    if (avro_value_get_by_name(&record.v, name, &out, nullptr)) return std::nullopt;
    return resolve_union(Val{out, field_schema(record.schema, name)});
}

std::size_t field_count(const Val& record) {
    // Stays 0 if the call fails, which the readers below treat like a record without fields.
    std::size_t n = 0;
    avro_value_get_size(&record.v, &n);
    return n;
}

// An int or a long without a logical kind, widened; none for any other value.
std::optional<std::int64_t> plain_integer(const Val& x) {
    // A long that carries a timestamp or another logical type is no plain number, so it is refused
    // and not silently taken for a count or an id.
    if (!logical_kind(x.schema).empty()) return std::nullopt;
    const auto type = avro_value_get_type(&x.v);
    if (type == AVRO_INT32) {
        std::int32_t v = 0;
        avro_value_get_int(&x.v, &v);
        return v;
    }
    if (type == AVRO_INT64) {
        std::int64_t v = 0;
        avro_value_get_long(&x.v, &v);
        return v;
    }
    return std::nullopt;
}

// The stored width does not matter, only the value: a long 5 is accepted, a long 3000000000 is
// refused because it exceeds 2147483647.
Result<std::int32_t> avro_int(const Val& x, const char* name) {
    const auto v = plain_integer(x);
    if (!v) return fail(fmt::format("field {}: expected int, got {}", name, kind_name(x)));
    if (*v < INT32_MIN || *v > INT32_MAX) return fail(fmt::format("field {}: long {} does not fit i32", name, *v));
    return static_cast<std::int32_t>(*v);
}

// An int is accepted as well, since widening loses nothing.
Result<std::int64_t> avro_long(const Val& x, const char* name) {
    const auto v = plain_integer(x);
    if (!v) return fail(fmt::format("field {}: expected long, got {}", name, kind_name(x)));
    return *v;
}

Result<std::string> avro_string(const Val& x, const char* name) {
    const auto type = avro_value_get_type(&x.v);
    // A string with a logical type, such as a uuid, does not count as plain text and ends in the
    // error at the bottom.
    if (type == AVRO_STRING && logical_kind(x.schema).empty()) {
        const char* p = nullptr;
        std::size_t size = 0;
        avro_value_get_string(&x.v, &p, &size);
        return std::string(p, size ? size - 1 : 0);  // the size counts the closing NUL
    }
    // Text may also be stored as bytes or fixed. Avro promises no encoding for these, so the UTF-8
    // check is made here.
    if (type == AVRO_BYTES || type == AVRO_FIXED) {
        const void* p = nullptr;
        std::size_t size = 0;
        if (type == AVRO_BYTES) avro_value_get_bytes(&x.v, &p, &size);
        else avro_value_get_fixed(&x.v, &p, &size);
        std::string text(static_cast<const char*>(p), size);
        if (auto problem = utf8_problem(text))
            return fail(Error(*problem).context(fmt::format("field {}: invalid utf-8 in bytes", name)));
        return text;
    }
    return fail(fmt::format("field {}: expected string, got {}", name, kind_name(x)));
}

// An absent field and a null one both give no value, but a value of the wrong type is still an
// error.
Result<std::optional<std::int32_t>> optional_int(const Val& record, const char* name) {
    auto f = field(record, name);
    if (!f || avro_value_get_type(&f->v) == AVRO_NULL) return std::optional<std::int32_t>{};
    return std::optional<std::int32_t>(KORVU_TRY(avro_int(*f, name)));
}

// libavro keeps only the latest error text, so this has to be called before another libavro call
// can change it.
std::string avro_error() {
    const char* e = avro_strerror();
    return e && *e ? e : "unknown Avro error";
}

// Walks the records of an Avro container held in memory.
template <class Visit>
Result<void> each_record(std::string_view bytes, const char* open_context, const char* record_label, Visit&& visit) {
    // Has to outlive the loop, because the records handed to the visitor point into it.
    const auto schema_json = header_schema(bytes);
    // fmemopen wants a writable buffer even for reading on some libcs.
    std::string copy(bytes);
    // The stream reads straight from `copy`, which therefore must stay alive and unchanged until
    // the reader is closed. Empty input is caught first, since a zero-sized buffer is not accepted
    // everywhere.
    FILE* fp = copy.empty() ? nullptr : fmemopen(copy.data(), copy.size(), "rb");
    if (!fp) return fail(Error("not an Avro container file (empty)").context(open_context));
    avro_file_reader_t reader;
    // The reader owns the stream from here, and closes it on failure too.
    if (avro_file_reader_fp(fp, "manifest", 1, &reader)) return fail(Error(avro_error()).context(open_context));
    avro_schema_t schema = avro_file_reader_get_writer_schema(reader);
    avro_value_iface_t* iface = avro_generic_class_from_schema(schema);
    avro_value_t value;
    avro_generic_value_new(iface, &value);
    Result<void> out;
    // The one `value` is filled anew in each round, so a visitor must copy what it wants to keep.
    for (std::size_t n = 0;; ++n) {
        const int rc = avro_file_reader_read_value(reader, &value);
        // EOF is the regular end of the container; another non-zero code is a read error, reported
        // with the record's number counted from 0.
        if (rc == EOF) break;
        const std::string label = fmt::format("{}{}", record_label, n);
        if (rc != 0) {
            out = fail(Error(avro_error()).context(label));
            break;
        }
        // The top-level schema may itself be a union, so it is resolved before the record test.
        Val record = resolve_union(Val{value, schema_json ? &*schema_json : nullptr});
        if (avro_value_get_type(&record.v) != AVRO_RECORD) {
            out = fail(fmt::format("{}: expected record, got {}", label, kind_name(record)));
            break;
        }
        out = visit(record, n);
        // Leaves the loop instead of returning, so that the release calls below run after a
        // failure too.
        if (!out) break;
    }
    // These references and the reader are held by hand. An exit added between opening the reader
    // and this point would have to release them as well.
    avro_value_decref(&value);
    avro_value_iface_decref(iface);
    avro_schema_decref(schema);
    avro_file_reader_close(reader);
    return out;
}

}  // namespace

Result<std::vector<IcebergSnapshotEntry>> parse_iceberg_snapshot_entries(std::string_view text) {
    return parse_metadata(text);
}

// Keeps the snapshots and drops the manifest-list paths; callers that need the paths use
// parse_iceberg_snapshot_entries.
Result<std::vector<Snapshot>> parse_iceberg_metadata(std::string_view text) {
    auto entries = KORVU_TRY(parse_metadata(text));
    std::vector<Snapshot> out;
    for (auto& e : entries) out.push_back(std::move(e.snapshot));
    return out;
}

Result<std::vector<Snapshot>> list_iceberg_snapshots(const fs::path& metadata_file) {
    std::ifstream in(metadata_file, std::ios::binary);
    const std::string context = fmt::format("read iceberg metadata {}", metadata_file.string());
    if (!in) return fail(Error("cannot open file").context(context));
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    // Checked before parsing, so that the error carries the file name and speaks of the encoding,
    // not of JSON.
    if (auto problem = utf8_problem(text)) return fail(Error(*problem).context(context));
    return parse_iceberg_metadata(text);
}

// The result holds positions in `snapshots`, not file names. With the ids 10, 20, 30, from 10 and
// to 30, added_files is "metadata_diff_index:2" and removed_files is "metadata_diff_index:0".
Result<SnapshotDiff> diff_iceberg_snapshots(const std::vector<Snapshot>& snapshots, const std::string& from,
                                            const std::string& to) {
    // Gives the first match if an id occurs twice.
    auto position = [&](const std::string& id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < snapshots.size(); ++i)
            if (snapshots[i].snapshot_id == id) return i;
        return std::nullopt;
    };
    auto f = position(from);
    if (!f) return fail(fmt::format("unknown from snapshot {}", from));
    auto t = position(to);
    if (!t) return fail(fmt::format("unknown to snapshot {}", to));
    return SnapshotDiff{from, to, {fmt::format("metadata_diff_index:{}", *t)}, {fmt::format("metadata_diff_index:{}", *f)}};
}

// Only manifest_path is required. The other fields may be absent, in which case the entry keeps
// its defaults.
Result<std::vector<ManifestListEntry>> read_iceberg_manifest_list(std::string_view bytes) {
    std::vector<ManifestListEntry> out;
    KORVU_TRY(each_record(bytes, "open manifest-list avro reader", "manifest-list record #",
                          [&](const Val& record, std::size_t n) -> Result<void> {
        ManifestListEntry e;
        auto path = field(record, "manifest_path");
        if (!path || field_count(record) == 0) return fail(fmt::format("manifest-list record #{}: missing manifest_path", n));
        e.manifest_path = KORVU_TRY(avro_string(*path, "manifest_path"));
        // A null `content` is an error, as avro_int refuses it, while a missing field is accepted.
        if (auto c = field(record, "content")) e.content = KORVU_TRY(avro_int(*c, "content"));
        // Null is let through here: the snapshot id stays unset instead of failing the list.
        if (auto s = field(record, "added_snapshot_id"); s && avro_value_get_type(&s->v) != AVRO_NULL)
            e.added_snapshot_id = KORVU_TRY(avro_long(*s, "added_snapshot_id"));
        e.added_data_files_count = KORVU_TRY(optional_int(record, "added_data_files_count"));
        e.existing_data_files_count = KORVU_TRY(optional_int(record, "existing_data_files_count"));
        e.deleted_data_files_count = KORVU_TRY(optional_int(record, "deleted_data_files_count"));
        e.partition_spec_id = KORVU_TRY(optional_int(record, "partition_spec_id"));
        out.push_back(std::move(e));
        return {};
    }));
    return out;
}

// A manifest record holds the status itself and the file's details in a nested data_file record,
// so the fields are read from two levels.
Result<std::vector<ManifestEntry>> read_iceberg_manifest(std::string_view bytes) {
    std::vector<ManifestEntry> out;
    KORVU_TRY(each_record(bytes, "open manifest avro reader", "manifest record #",
                          [&](const Val& record, std::size_t n) -> Result<void> {
        ManifestEntry e;
        auto status = field(record, "status");
        if (!status || field_count(record) == 0) return fail(fmt::format("manifest record #{}: missing status", n));
        e.status = KORVU_TRY(avro_int(*status, "status"));
        // Without a data_file field the details are looked up in the record itself, so flat
        // records are read too. A data_file that is present but no record, null included, is an
        // error.
        Val data = record;
        if (auto df = field(record, "data_file")) {
            if (avro_value_get_type(&df->v) != AVRO_RECORD)
                return fail(fmt::format("data_file: expected record, got {}", kind_name(*df)));
            data = *df;
        }
        if (auto c = field(data, "content")) e.content = KORVU_TRY(avro_int(*c, "content"));
        // Tests only that the field exists. A null passes here and is then refused by the typed
        // reader, for example with "expected string, got null".
        auto required = [&](const char* name) -> Result<Val> {
            auto f = field(data, name);
            if (!f) return fail(fmt::format("manifest record #{}: missing {}", n, name));
            return *f;
        };
        // Read in a fixed order, so a record lacking several of these fields reports the first one
        // in this sequence.
        e.file_path = KORVU_TRY(avro_string(KORVU_TRY(required("file_path")), "file_path"));
        e.file_format = KORVU_TRY(avro_string(KORVU_TRY(required("file_format")), "file_format"));
        e.record_count = KORVU_TRY(avro_long(KORVU_TRY(required("record_count")), "record_count"));
        e.file_size_in_bytes = KORVU_TRY(avro_long(KORVU_TRY(required("file_size_in_bytes")), "file_size_in_bytes"));
        out.push_back(std::move(e));
        return {};
    }));
    return out;
}

}  // namespace korvu::opentab
