// Text artifacts: a text file or a pasted text stored as an artifact row cut
// into numbered chunks, the listing of artifacts and the literal search over
// the chunks.
//
// A file's artifact is named after its stem, so the same file ingested again
// replaces its own artifact. Another file of the same stem (notes.txt in
// another folder, notes.md beside it) must not take that artifact over: it
// gets the stem with eight hex digits of its path's SHA-256 instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/documents/documents.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/documents_row_forms.hpp"
#include "app/records/workspace_forms.hpp"
#include "app/state/app_state.hpp"
#include "common/json.hpp"

namespace korvu {

namespace {

constexpr std::uint64_t kDefaultChunkChars = 512;
constexpr std::int64_t kDefaultArtifactLimit = 200;
constexpr std::int64_t kDefaultCorpusLimit = 32;

// The last component of a path with either separator; empty for a root or a
// parent-directory step, which have no file name.
std::string_view file_name_of(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto at = path.find_last_of("/\\");
    std::string_view name = at == std::string_view::npos ? path : path.substr(at + 1);
    if (name == ".." || name == ".") return {};
    return name;
}

std::string_view stem_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string stem_artifact_id(std::string_view path) {
    const std::string_view name = file_name_of(path);
    std::string id = "file_";
    id += name.empty() ? std::string_view("doc") : stem_of(name);
    for (char& c : id)
        if (c == ' ') c = '_';
    return id;
}

// Reads the whole file without blocking on anything but the disk: a FIFO or a
// device is refused before a read could wait on it.
Result<std::string> read_text_file(const std::string& path) {
    auto failed = [&](std::string_view reason) {
        return fail(fmt::format("Cannot read file '{}': {}", path, reason));
    };
    if (path.empty() || path.front() != '/') return failed("the path must be absolute");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed("not a regular file");
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(std::strerror(errno));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!utf8_well_formed(text)) return failed("stream did not contain valid UTF-8");
    return text;
}

Result<Json> ingest_file_as_artifact(Context& ctx, const Args& args) {
    auto path = KORVU_TRY(args.required<std::string>("filePath"));
    auto title = KORVU_TRY(args.optional<std::string>("title"));
    auto max_chars = KORVU_TRY(args.optional<records::Usize>("maxChunkChars"));
    const std::string text = KORVU_TRY(read_text_file(path));
    if (!title) {
        const std::string_view name = file_name_of(path);
        title = name.empty() ? std::string("Untitled") : std::string(name);
    }
    const bool markdown = path.size() >= 3 && path.ends_with(".md");
    const std::string mime = markdown ? "text/markdown" : "text/plain";
    // Cut before the lock: the knowledge base waits only for the writes.
    const auto chunks = unstructured_chunks_of(text, max_chars ? max_chars->value : kDefaultChunkChars);

    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(
        KORVU_TRY(ingest_file_artifact(**kb, stem_artifact_id(path), *title, mime, path, text, chunks)));
}

Result<Json> unstructured_ingest_text(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<UnstructuredIngestInput>("input"));
    const auto chunks =
        unstructured_chunks_of(in.body_text, in.max_chunk_chars ? in.max_chunk_chars->value : kDefaultChunkChars);
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(KORVU_TRY(ingest_unstructured_artifact(**kb, in.artifact_id, in.title, in.mime_type,
                                                                  in.source_uri, in.body_text, chunks)));
}

Result<Json> list_artifacts(Context& ctx, const Args& args) {
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(kDefaultArtifactLimit);
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(KORVU_TRY(list_unstructured_artifacts(**kb, limit)));
}

Result<Json> retrieve_unstructured_corpus(Context& ctx, const Args& args) {
    auto query = KORVU_TRY(args.required<std::string>("query"));
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(kDefaultCorpusLimit);
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(KORVU_TRY(search_unstructured_chunks(**kb, query, limit)));
}

}  // namespace

void register_document_commands(CommandTable& table) {
    table.add_async("ingest_file_as_artifact", ingest_file_as_artifact);
    table.add_async("unstructured_ingest_text", unstructured_ingest_text);
    table.add_async("list_unstructured_artifacts", list_artifacts);
    table.add_async("retrieve_unstructured_corpus", retrieve_unstructured_corpus);
}

}  // namespace korvu
