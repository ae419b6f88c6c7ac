#pragma once
// Loading a semantic workspace from disk and hashing it are file reads and
// digests over every entity, metric and dimension: blocking work. These tasks
// run it on a worker of the pool they are given and hand back a future the
// calling command waits on. Each task owns its inputs (path and digests are
// moved in) and shares nothing with the caller.
//
// The workspace index supplies the three operations the tasks chain, so the
// tasks fix only the order of the steps and what an error becomes: the display
// text of the failing step's error, with no cause kept.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace korvu {

//! A 32-byte digest of the workspace: catalog root or index meta.
using WorkspaceDigest = std::array<std::uint8_t, 32>;
//! What stands for a digest the caller does not have.
inline constexpr WorkspaceDigest kZeroWorkspaceDigest{};

//! The workspace index's operations that the tasks run, in this order.
template <class Layer, class Roots, class Report>
struct SemanticWorkspaceIndex {
    //! Reads the semantic-layer files under the workspace root.
    std::function<Result<Layer>(const std::string& root)> load_semantic_layer;
    //! The semantic root, workspace root and per-item hashes of a loaded layer.
    std::function<Result<Roots>(const Layer&, const WorkspaceDigest& catalog_root, const WorkspaceDigest& index_meta)>
        compute_workspace_roots;
    //! Findings about the layer; never fails.
    std::function<Report(const Layer&)> validate_semantic_layer;
};

//! A workspace as loaded: its layer, its roots (computed without catalog root
//! and index meta) and the validation findings, which are data, not errors.
template <class Layer, class Roots, class Report>
struct LoadedSemanticWorkspace {
    Layer layer;
    Roots roots;
    Report validation;
};

namespace detail {

inline Error display_only(const Error& e) { return Error(e.message()); }

// Runs `work` on `pool` and answers through a future. An exception thrown by
// the work reaches the waiting caller instead of being swallowed by the pool.
template <class Pool, class Work>
auto on_pool(Pool& pool, Work work) -> std::future<decltype(work())> {
    using Out = decltype(work());
    auto promise = std::make_shared<std::promise<Out>>();
    auto future = promise->get_future();
    pool.spawn([promise, work = std::move(work)]() mutable {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

}  // namespace detail

//! Loads the layer under `root`, computes its roots with zero digests and
//! validates it. Fails with the display text of the loader's or the root
//! computation's error.
template <class Layer, class Roots, class Report>
Result<LoadedSemanticWorkspace<Layer, Roots, Report>> load_semantic_workspace(
    const SemanticWorkspaceIndex<Layer, Roots, Report>& index, const std::string& root) {
    auto layer = index.load_semantic_layer(root);
    if (!layer) return fail(detail::display_only(layer.error()));
    auto roots = index.compute_workspace_roots(*layer, kZeroWorkspaceDigest, kZeroWorkspaceDigest);
    if (!roots) return fail(detail::display_only(roots.error()));
    Report report = index.validate_semantic_layer(*layer);
    return LoadedSemanticWorkspace<Layer, Roots, Report>{std::move(*layer), std::move(*roots), std::move(report)};
}

//! Loads the layer under `root` and computes its roots with the given digests.
template <class Layer, class Roots, class Report>
Result<Roots> recompute_workspace_roots(const SemanticWorkspaceIndex<Layer, Roots, Report>& index,
                                        const std::string& root, const WorkspaceDigest& catalog_root,
                                        const WorkspaceDigest& index_meta) {
    auto layer = index.load_semantic_layer(root);
    if (!layer) return fail(detail::display_only(layer.error()));
    auto roots = index.compute_workspace_roots(*layer, catalog_root, index_meta);
    if (!roots) return fail(detail::display_only(roots.error()));
    return std::move(*roots);
}

//! `load_semantic_workspace` on a worker of `pool` (anything with
//! `spawn(std::function<void()>)`, such as the application runtime).
template <class Pool, class Layer, class Roots, class Report>
std::future<Result<LoadedSemanticWorkspace<Layer, Roots, Report>>> load_semantic_workspace_task(
    Pool& pool, SemanticWorkspaceIndex<Layer, Roots, Report> index, std::string root) {
    return detail::on_pool(pool, [index = std::move(index), root = std::move(root)] {
        return load_semantic_workspace(index, root);
    });
}

//! `recompute_workspace_roots` on a worker of `pool`.
template <class Pool, class Layer, class Roots, class Report>
std::future<Result<Roots>> recompute_workspace_roots_task(Pool& pool, SemanticWorkspaceIndex<Layer, Roots, Report> index,
                                                          std::string root, WorkspaceDigest catalog_root,
                                                          WorkspaceDigest index_meta) {
    return detail::on_pool(pool, [index = std::move(index), root = std::move(root), catalog_root, index_meta] {
        return recompute_workspace_roots(index, root, catalog_root, index_meta);
    });
}

}  // namespace korvu
